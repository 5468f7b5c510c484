// The POSIX host's own parts: failures by kind, whole writes and copies,
// and the owner, permissions and attributes a new file carries.
#ifndef VANTREL_HOST_POSIX_FILES_HPP
#define VANTREL_HOST_POSIX_FILES_HPP

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host.hpp"

namespace posix {

// Repeats a call that a signal interrupted before it did anything.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do
    result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// The kind of the failure in errno.
host::Error failure();
// none when the call returned 0 or more, else the kind of its failure.
inline host::Error checked(long result) {
  return result >= 0 ? host::Error(host::Error::none) : failure();
}

host::Error write_all(int fd, const char* data, std::size_t size);
// fstatat by statx, which tells a file's flags too (append-only,
// immutable); `attributes` gets them, as statx gives them.
int stat_at(int dir, const char* path, int flags, struct stat& st, std::uint64_t& attributes);
void to_state(const struct stat& st, std::uint64_t attributes, host::FileState& state);
host::Error carry_metadata(int from, const host::FileState& from_state, int to);
host::Error carry_times(int from, int to);
host::Copied copy(int from, int to);
host::Error read_mark(int fd, std::string& mark);
host::Error write_mark(int fd, const std::string& mark);
host::Error remove_mark(int fd);

}  // namespace posix

#endif
