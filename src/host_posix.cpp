// The host on POSIX systems: file descriptors are the handles.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host.hpp"
#include "host_posix_files.hpp"

namespace {

using posix::retry;

// Standard input, output and error, when the run began without them. The
// numbers are kept taken, so no file the run opens can become standard
// output, and writes to them fail as they would have.
bool started_closed[3];

void keep_standard_numbers() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      started_closed[fd] = true;
      if (open("/dev/null", O_RDWR) != fd)
        std::abort();
    }
  }
}

class PosixHost : public Host {
 public:
  PosixHost() { keep_standard_numbers(); }

  int open_read(const char* name) override {
    int fd = retry([=] { return ::open(name, O_RDONLY | O_CLOEXEC); });
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int open_regular(const char* name) override {
    int fd = retry([=] { return ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int open_in_place(const char* name) override {
    return retry([=] { return ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  }

  long read(int handle, char* buffer, std::size_t size) override {
    return static_cast<long>(retry([=] { return ::read(handle, buffer, size); }));
  }

  bool write(int handle, const char* data, std::size_t size) override {
    if (handle < 3 && started_closed[handle])
      return false;
    return posix::write_all(handle, data, size);
  }

  bool seek(int handle, std::int64_t offset) override {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == offset;
  }

  bool truncate_here(int handle) override {
    off_t here = ::lseek(handle, 0, SEEK_CUR);
    return here >= 0 && retry([=] { return ftruncate(handle, here); }) == 0;
  }

  bool sync(int handle) override {
    return retry([=] { return ::fsync(handle); }) == 0;
  }

  // A close interrupted by a signal has still released the descriptor.
  bool close(int handle) override { return ::close(handle) == 0 || errno == EINTR; }

  bool is_console(int handle) override { return ::isatty(handle) == 1; }

  bool state(int handle, FileState& state) override {
    struct stat st;
    return fstat(handle, &st) == 0 && posix::to_state(st, state);
  }

  bool state_of(const char* name, FileState& state) override {
    struct stat st;
    return stat(name, &st) == 0 && posix::to_state(st, state);
  }

  std::string resolve(const char* name) override {
    char* path = realpath(name, nullptr);
    std::string resolved = path ? path : "";
    std::free(path);
    return resolved;
  }

  bool lock(int handle) override {
    return retry([=] { return flock(handle, LOCK_EX | LOCK_NB); }) == 0;
  }

  bool may_write(const char* name) override {
    return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
  }

  bool may_replace(const char* name, int keep) override {
    struct stat at, kept;
    if (lstat(name, &at) != 0)
      return errno == ENOENT;
    if (fstat(keep, &kept) != 0)
      return false;
    if (S_ISLNK(at.st_mode)) {
      struct stat to;
      return stat(name, &to) != 0 || !posix::same(to, kept);
    }
    return S_ISREG(at.st_mode) && !posix::same(at, kept) && may_write(name);
  }

  int create_beside(const char* name) override { return new_files.create(name); }

  bool carry_metadata(int from, int to) override { return posix::carry_metadata(from, to); }

  Copy copy(int from, int to) override { return posix::copy(from, to); }

  Put replace(int handle, const char* name, const FileState* only_over) override {
    return new_files.replace(handle, name, only_over);
  }

  void discard(int handle) override { new_files.discard(handle); }

  void hold_signals(bool hold) override { posix::hold_signals(hold); }

  bool exists(const char* name) override {
    struct stat st;
    return lstat(name, &st) == 0;
  }

  bool list_folder(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
      return false;
    while (const dirent* entry = readdir(dir))
      names.push_back(entry->d_name);
    closedir(dir);
    return true;
  }

  bool is_separator(char c) override { return c == '/'; }

 private:
  posix::NewFiles new_files;
};

}  // namespace

Host& system_host() {
  static PosixHost host;
  return host;
}
