/*
 * Copies and compares files through handles the caller has already opened, and closes none of
 * them. The overwrite reports a failed host call as an Error, while the comparisons turn it into
 * false, so false can mean unreadable as well as different. Overwriting moves the handles'
 * positions; comparing contents reads at explicit offsets.
 */
#include "whole_files.hpp"

#include <cstring>
#include <vector>

namespace whole_files {

using host::Error;
using host::FileState;

namespace {

constexpr std::size_t PART = 1 << 16;

host::Error size_of(int handle, std::int64_t& size) {
  FileState state;
  Error error = host::files().state(handle, state);
  size = state.size;
  return error;
}

}  // namespace

host::Error write_over(int to, int from) {
  std::int64_t size = 0;
  if (Error error = size_of(from, size); !host::ok(error))
    return error;
  for (int handle : {to, from})
    if (Error error = host::files().seek(handle, 0); !host::ok(error))
      return error;
  host::Copied copied = host::files().copy(from, to);
  if (!host::ok(copied.error))
    return copied.error;
  // A byte count other than the size taken at the start fails here, before the cut and the sync,
  // when the target's old bytes may already be overwritten.
  if (copied.bytes != size)
    return Error::failed;
  if (Error error = host::files().truncate_here(to); !host::ok(error))
    return error;
  return host::files().sync(to);
}

bool same_file(int a, int b) {
  FileState one, other;
  return host::ok(host::files().state(a, one)) && host::ok(host::files().state(b, other)) &&
         host::same_file(one, other);
}

bool starts(int whole, int part, bool whole_only) {
  std::int64_t whole_size = 0, part_size = 0;
  if (!host::ok(size_of(whole, whole_size)) || !host::ok(size_of(part, part_size)) ||
      part_size > whole_size || (whole_only && part_size != whole_size))
    return false;
  std::vector<char> a(PART), b(PART);
  // The offset moves by what arrived, so a short read is carried on from; an empty part skips the
  // loop and matches.
  for (std::int64_t at = 0; at < part_size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(PART, part_size - at));
    long got_a = host::files().read_at(whole, at, a.data(), want);
    long got_b = host::files().read_at(part, at, b.data(), want);
    if (got_a <= 0 || got_a != got_b || std::memcmp(a.data(), b.data(), got_a) != 0)
      return false;
    at += got_a;
  }
  return true;
}

bool copy_of(int file, int original) {
  return same_file(file, original) || starts(original, file, true);
}

}  // namespace whole_files
