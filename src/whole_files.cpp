#include "whole_files.hpp"

#include <cstring>
#include <vector>

namespace whole_files {

using host::Error;
using host::FileState;

namespace {

host::Error size_of(int handle, std::int64_t& size) {
  FileState state;
  Error error = host::files().state(handle, state);
  size = state.size;
  return error;
}

bool read_whole(int handle, char* buffer, std::size_t size) {
  while (size > 0) {
    long got = host::files().read(handle, buffer, size);
    if (got <= 0)
      return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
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
  if (copied.bytes != size)
    return Error::failed;
  if (Error error = host::files().truncate_here(to); !host::ok(error))
    return error;
  return host::files().sync(to);
}

Same same_bytes(int a, int b) {
  std::int64_t size_a = 0, size_b = 0;
  if (!host::ok(size_of(a, size_a)) || !host::ok(size_of(b, size_b)))
    return Same::unknown;
  if (size_a != size_b)
    return Same::no;
  if (!host::ok(host::files().seek(a, 0)) || !host::ok(host::files().seek(b, 0)))
    return Same::unknown;
  constexpr std::size_t BLOCK = 1 << 16;
  std::vector<char> one(BLOCK), other(BLOCK);
  for (std::int64_t left = size_a; left > 0;) {
    std::size_t part =
        left < static_cast<std::int64_t>(BLOCK) ? static_cast<std::size_t>(left) : BLOCK;
    if (!read_whole(a, one.data(), part) || !read_whole(b, other.data(), part))
      return Same::unknown;
    if (std::memcmp(one.data(), other.data(), part) != 0)
      return Same::no;
    left -= static_cast<std::int64_t>(part);
  }
  return Same::yes;
}

}  // namespace whole_files
