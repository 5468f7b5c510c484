// The host on POSIX systems: file descriptors are the handles.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host.hpp"

namespace {

// Repeats a call that a signal interrupted before it did anything.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do
    result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

class PosixHost : public Host {
 public:
  int open_read(const char* name) override {
    int fd = retry([=] { return ::open(name, O_RDONLY | O_CLOEXEC); });
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Opens without truncating first, so that a name which leads back to the
  // file being read (a link) is refused before a byte of it is lost.
  int open_write(const char* name, int not_same_as) override {
    int fd = retry([=] { return ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); });
    if (fd < 0)
      return -1;
    struct stat st;
    bool usable = fstat(fd, &st) == 0 && !(not_same_as >= 0 && same_file(fd, not_same_as)) &&
                  (!S_ISREG(st.st_mode) || retry([=] { return ftruncate(fd, 0); }) == 0);
    if (!usable) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  long read(int handle, char* buffer, std::size_t size) override {
    return static_cast<long>(retry([=] { return ::read(handle, buffer, size); }));
  }

  bool write(int handle, const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t put = retry([=] { return ::write(handle, data, size); });
      if (put <= 0)
        return false;
      data += put;
      size -= static_cast<std::size_t>(put);
    }
    return true;
  }

  bool seek(int handle, std::int64_t offset) override {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == offset;
  }

  bool sync(int handle) override {
    return retry([=] { return ::fsync(handle); }) == 0;
  }

  // A close interrupted by a signal has still released the descriptor.
  bool close(int handle) override { return ::close(handle) == 0 || errno == EINTR; }

  bool is_console(int handle) override { return ::isatty(handle) == 1; }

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
};

}  // namespace

Host& system_host() {
  static PosixHost host;
  return host;
}
