/*
 * Overwrites one open file with the bytes of another, reporting success only after the byte count
 * has been checked and the target cut to length and synced.
 */
#include "whole_files.hpp"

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
  // Copying without an error is not enough: the count must match the size taken beforehand.
  if (copied.bytes != size)
    return Error::failed;
  if (Error error = host::files().truncate_here(to); !host::ok(error))
    return error;
  return host::files().sync(to);
}

}  // namespace whole_files
