// The POSIX host's own parts: new files beside others, whole-file copies,
// owners and attributes carried over, and the signals that end a run.
#ifndef VANTREL_HOST_POSIX_FILES_HPP
#define VANTREL_HOST_POSIX_FILES_HPP

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <string>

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

bool write_all(int fd, const char* data, std::size_t size);

inline bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool to_state(const struct stat& st, FileState& state);
bool carry_metadata(int from, int to);
Copy copy(int from, int to);
void hold_signals(bool hold);

// New files, made without a name where the system allows it (O_TMPFILE),
// so that not even a killed run leaves one behind; named for as short a
// time as it takes to put them in place. A signal that ends the run
// removes the one that has a name.
class NewFiles {
 public:
  int create(const char* beside);
  Put replace(int fd, const char* name, const FileState* only_over);
  void discard(int fd);

 private:
  struct NewFile {
    std::string folder;  // with its last '/'
    std::string base;    // the name it was made beside, without its folder
    std::string path;    // its own name; empty while it has none
  };
  bool give_name(int fd, NewFile& file);
  Put exchange(NewFile& file, const char* name, const FileState& only_over);
  std::map<int, NewFile> files_;
};

}  // namespace posix

#endif
