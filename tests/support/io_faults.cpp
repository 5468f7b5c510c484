// Preloaded into the program by the fault tests (LD_PRELOAD). Every host call
// of the program passes through to the C library, except the Nth, which
// fails, comes up short or first raises a signal. Set in the environment:
//
//   VANTREL_FAULT_AT      N, counted from 1; unset or 0: no fault
//   VANTREL_FAULT         an errno name (EIO, ENOSPC, EACCES, EINTR) for a
//                         failure; "short": a read or write that moves only
//                         half its bytes; a signal name (SIGINT, SIGTERM,
//                         SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU,
//                         SIGXFSZ, SIGKILL, SIGSTOP): the signal is raised,
//                         then the call made (SIGKILL: never made; SIGSTOP:
//                         made once the run is continued)
//                         "append" or "save": before the call, another program
//                         appends a line to the map, or saves it anew (a new
//                         file renamed over it)
//   VANTREL_FAULT_STICKY  with an errno: once the Nth call has failed, every
//                         later read from the same descriptor fails too, as
//                         on a disk whose sector stays bad
//   VANTREL_FAULT_LOG     a file that receives, at exit, one line for each
//                         call ("open e1m1.map -> 3", "read 3", ...)
//
// A failed close still releases the descriptor, as on Linux.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long fault_at = 0;
int fault_errno = 0;
int fault_signal = 0;
bool fault_short = false;
bool fault_append = false;
bool fault_save = false;
bool sticky = false;
int stuck_fd = -1;  // reads from it fail, once a sticky fault has struck
long calls = 0;

char log_text[1 << 17];
std::size_t log_size = 0;
const char* log_name = nullptr;

template <typename Function>
Function real(const char* name) {
  static_assert(sizeof(Function) == sizeof(void*));
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

enum class Fate { Pass, Fail, Short };

void put_file(const char* name, int flags, const char* text) {
  int fd = real<int (*)(const char*, int, ...)>("open")(name, flags, 0644);
  real<ssize_t (*)(int, const void*, size_t)>("write")(fd, text, std::strlen(text));
  real<int (*)(int)>("close")(fd);
}

// What another program does to the map while the run goes on.
void change_the_map() {
  if (fault_append)
    put_file("e1m1.map", O_WRONLY | O_APPEND, "appended by another program\r\n");
  if (fault_save) {
    put_file("e1m1.map.saving", O_WRONLY | O_CREAT | O_TRUNC, "saved by another program\r\n");
    real<int (*)(const char*, const char*)>("rename")("e1m1.map.saving", "e1m1.map");
  }
}

void log_line(const char* text) {
  int n = std::snprintf(log_text + log_size, sizeof log_text - log_size, "%s", text);
  if (n > 0 && log_size + n < sizeof log_text)
    log_size += n;
}

// Counts a call; `reads_from` is the descriptor it reads, if any.
Fate count(const char* call, const char* what, int reads_from = -1) {
  ++calls;
  char line[600];
  std::snprintf(line, sizeof line, "\n%s %s", call, what);
  log_line(line);
  if (reads_from >= 0 && reads_from == stuck_fd)
    return Fate::Fail;
  if (calls != fault_at)
    return Fate::Pass;
  if (fault_signal) {
    raise(fault_signal);
    return Fate::Pass;
  }
  if (fault_append || fault_save) {
    change_the_map();
    return Fate::Pass;
  }
  if (sticky)
    stuck_fd = reads_from;
  return fault_short ? Fate::Short : Fate::Fail;
}

Fate count(const char* call, int fd, int reads_from = -1) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", fd);
  return count(call, number, reads_from);
}

// Adds the result of the call to its line.
int logged(int result) {
  char text[32];
  std::snprintf(text, sizeof text, " -> %d", result);
  log_line(text);
  return result;
}

__attribute__((constructor)) void start() {
  const char* at = std::getenv("VANTREL_FAULT_AT");
  const char* fault = std::getenv("VANTREL_FAULT");
  log_name = std::getenv("VANTREL_FAULT_LOG");
  fault_at = at ? std::atol(at) : 0;
  sticky = std::getenv("VANTREL_FAULT_STICKY") != nullptr;
  if (!fault)
    return;
  const struct {
    const char* name;
    int value;
  } errnos[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EINTR", EINTR}},
    signals[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                 {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM},
                 {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ}, {"SIGKILL", SIGKILL},
                 {"SIGSTOP", SIGSTOP}};
  for (const auto& e : errnos)
    if (std::strcmp(fault, e.name) == 0)
      fault_errno = e.value;
  for (const auto& s : signals)
    if (std::strcmp(fault, s.name) == 0)
      fault_signal = s.value;
  fault_short = std::strcmp(fault, "short") == 0;
  fault_append = std::strcmp(fault, "append") == 0;
  fault_save = std::strcmp(fault, "save") == 0;
  if (!fault_errno && !fault_short && !fault_signal && !fault_append && !fault_save)
    fault_at = 0;
}

__attribute__((destructor)) void finish() {
  if (!log_name)
    return;
  int fd =
      real<int (*)(const char*, int, ...)>("open")(log_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return;
  log_line("\n");
  real<ssize_t (*)(int, const void*, size_t)>("write")(fd, log_text + 1, log_size - 1);
  real<int (*)(int)>("close")(fd);
}

int failed() {
  errno = fault_errno;
  return -1;
}

const char* kind_of(int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE)
    return " (new)";
  return flags & O_DIRECTORY ? " (folder)" : "";
}

int open_as(const char* name, int dir, const char* path, int flags, va_list args) {
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  char what[520];
  std::snprintf(what, sizeof what, "%s%s", path, kind_of(flags));
  if (count("open", what) != Fate::Pass)
    return logged(failed());
  if (dir == AT_FDCWD && std::strncmp(name, "openat", 6) != 0)
    return logged(real<int (*)(const char*, int, ...)>(name)(path, flags, mode));
  return logged(real<int (*)(int, const char*, int, ...)>(name)(dir, path, flags, mode));
}

ssize_t read_part(int fd, void* buffer, size_t size) {
  Fate fate = count("read", fd, fd);
  if (fate == Fate::Fail)
    return failed();
  ssize_t got = real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
  if (fate == Fate::Short && got >= 2) {
    ssize_t kept = got / 2;
    if (real<off_t (*)(int, off_t, int)>("lseek")(fd, kept - got, SEEK_CUR) >= 0)
      return kept;
  }
  return got;
}

// A call that only fails or passes: the fault stands in for its result.
template <typename Function, typename... Args>
auto pass_or_fail(const char* name, Fate fate, Args... args) {
  if (fate == Fate::Fail)
    return static_cast<decltype(real<Function>(name)(args...))>(failed());
  return real<Function>(name)(args...);
}

}  // namespace

extern "C" {

#define OPEN_WITH(function, ...)                               \
  va_list args;                                                \
  va_start(args, flags);                                       \
  int fd = open_as(#function, __VA_ARGS__, path, flags, args); \
  va_end(args);                                                \
  return fd;

int open(const char* path, int flags, ...) {
  OPEN_WITH(open, AT_FDCWD)
}
int open64(const char* path, int flags, ...) {
  OPEN_WITH(open64, AT_FDCWD)
}
int openat(int dir, const char* path, int flags, ...) {
  OPEN_WITH(openat, dir)
}
int openat64(int dir, const char* path, int flags, ...){OPEN_WITH(openat64, dir)}

ssize_t read(int fd, void* buffer, size_t size) {
  return read_part(fd, buffer, size);
}

ssize_t write(int fd, const void* data, size_t size) {
  Fate fate = count("write", fd);
  if (fate == Fate::Fail)
    return failed();
  if (fate == Fate::Short && size >= 2)
    size /= 2;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t size,
                        unsigned flags) {
  char what[32];
  std::snprintf(what, sizeof what, "%d %d", from, to);
  Fate fate = count("copy_file_range", what, from);
  if (fate == Fate::Fail)
    return failed();
  if (fate == Fate::Short && size >= 2)
    size = 4096;  // the kernel may move less than asked at any time
  return real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range")(
      from, from_at, to, to_at, size, flags);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  return pass_or_fail<int (*)(int, unsigned long, void*)>("ioctl", count("ioctl", fd), fd, request,
                                                          argument);
}

int close(int fd) {
  Fate fate = count("close", fd);
  int result = real<int (*)(int)>("close")(fd);
  return fate == Fate::Fail ? failed() : result;
}

int fstat(int fd, struct stat* st) {
  return pass_or_fail<int (*)(int, struct stat*)>("fstat", count("fstat", fd), fd, st);
}
int fstat64(int fd, struct stat64* st) {
  return pass_or_fail<int (*)(int, struct stat64*)>("fstat64", count("fstat", fd), fd, st);
}
int stat(const char* path, struct stat* st) {
  return pass_or_fail<int (*)(const char*, struct stat*)>("stat", count("stat", path), path, st);
}
int stat64(const char* path, struct stat64* st) {
  return pass_or_fail<int (*)(const char*, struct stat64*)>("stat64", count("stat", path), path,
                                                            st);
}
int lstat(const char* path, struct stat* st) {
  return pass_or_fail<int (*)(const char*, struct stat*)>("lstat", count("lstat", path), path, st);
}
int lstat64(const char* path, struct stat64* st) {
  return pass_or_fail<int (*)(const char*, struct stat64*)>("lstat64", count("lstat", path), path,
                                                            st);
}
int faccessat(int dir, const char* path, int mode, int flags) {
  return pass_or_fail<int (*)(int, const char*, int, int)>("faccessat", count("faccessat", path),
                                                           dir, path, mode, flags);
}
char* realpath(const char* path, char* resolved) {
  if (count("realpath", path) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<char* (*)(const char*, char*)>("realpath")(path, resolved);
}

int flock(int fd, int operation) {
  return pass_or_fail<int (*)(int, int)>("flock", count("flock", fd), fd, operation);
}
int ftruncate(int fd, off_t size) {
  return pass_or_fail<int (*)(int, off_t)>("ftruncate", count("ftruncate", fd), fd, size);
}
int ftruncate64(int fd, off64_t size) {
  return pass_or_fail<int (*)(int, off64_t)>("ftruncate64", count("ftruncate", fd), fd, size);
}
off_t lseek(int fd, off_t offset, int whence) {
  return pass_or_fail<off_t (*)(int, off_t, int)>("lseek", count("lseek", fd), fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  return pass_or_fail<off64_t (*)(int, off64_t, int)>("lseek64", count("lseek", fd), fd, offset,
                                                      whence);
}
int fsync(int fd) {
  return pass_or_fail<int (*)(int)>("fsync", count("fsync", fd), fd);
}
int fchown(int fd, uid_t owner, gid_t group) {
  return pass_or_fail<int (*)(int, uid_t, gid_t)>("fchown", count("fchown", fd), fd, owner, group);
}
int fchmod(int fd, mode_t mode) {
  return pass_or_fail<int (*)(int, mode_t)>("fchmod", count("fchmod", fd), fd, mode);
}
ssize_t flistxattr(int fd, char* list, size_t size) {
  return pass_or_fail<ssize_t (*)(int, char*, size_t)>("flistxattr", count("flistxattr", fd), fd,
                                                       list, size);
}
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  return pass_or_fail<ssize_t (*)(int, const char*, void*, size_t)>(
      "fgetxattr", count("fgetxattr", fd), fd, name, value, size);
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return pass_or_fail<int (*)(int, const char*, const void*, size_t, int)>(
      "fsetxattr", count("fsetxattr", fd), fd, name, value, size, flags);
}
int futimens(int fd, const struct timespec times[2]) {
  return pass_or_fail<int (*)(int, const struct timespec*)>("futimens", count("futimens", fd), fd,
                                                            times);
}
int fremovexattr(int fd, const char* name) {
  return pass_or_fail<int (*)(int, const char*)>("fremovexattr", count("fremovexattr", fd), fd,
                                                 name);
}
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  char what[32];
  std::snprintf(what, sizeof what, "%d %d", fd, command);
  return pass_or_fail<int (*)(int, int, void*)>("fcntl", count("fcntl", what), fd, command,
                                                argument);
}
int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  char what[32];
  std::snprintf(what, sizeof what, "%d %d", fd, command);
  return pass_or_fail<int (*)(int, int, void*)>("fcntl64", count("fcntl", what), fd, command,
                                                argument);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return pass_or_fail<int (*)(int, const char*, int, const char*, int)>(
      "linkat", count("linkat", to), from_dir, from, to_dir, to, flags);
}
int rename(const char* from, const char* to) {
  char what[1040];
  std::snprintf(what, sizeof what, "%s %s", from, to);
  return pass_or_fail<int (*)(const char*, const char*)>("rename", count("rename", what), from, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  char what[1040];
  std::snprintf(what, sizeof what, "%s %s", from, to);
  return pass_or_fail<int (*)(int, const char*, int, const char*, unsigned)>(
      "renameat2", count("renameat2", what), from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
  return pass_or_fail<int (*)(const char*)>("unlink", count("unlink", path), path);
}

int isatty(int fd) {
  if (count("isatty", fd) == Fate::Fail) {
    failed();
    return 0;
  }
  return real<int (*)(int)>("isatty")(fd);
}

// The fortified entry points a hardened program calls in place of read and
// realpath, where it knows the size of the buffer; past that size the C
// library ends the program, as it would have. Then the calls on folders.
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (count("pread", fd, fd) == Fate::Fail)
    return failed();
  return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  if (count("pread", fd, fd) == Fate::Fail)
    return failed();
  return real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buffer, size, offset);
}
int link(const char* from, const char* to) {
  return pass_or_fail<int (*)(const char*, const char*)>("link", count("link", to), from, to);
}
long pathconf(const char* path, int name) {
  return pass_or_fail<long (*)(const char*, int)>("pathconf", count("pathconf", path), path, name);
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
  if (size > buffer_size)
    return real<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk")(fd, buffer, size,
                                                                       buffer_size);
  return read_part(fd, buffer, size);
}
char* __realpath_chk(const char* path, char* resolved, size_t resolved_size) {
  if (count("realpath", path) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<char* (*)(const char*, char*, size_t)>("__realpath_chk")(path, resolved,
                                                                       resolved_size);
}

DIR* opendir(const char* path) {
  if (count("opendir", path) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<DIR* (*)(const char*)>("opendir")(path);
}
dirent* readdir(DIR* dir) {
  if (count("readdir", dirfd(dir)) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<dirent* (*)(DIR*)>("readdir")(dir);
}
dirent64* readdir64(DIR* dir) {
  if (count("readdir", dirfd(dir)) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<dirent64* (*)(DIR*)>("readdir64")(dir);
}
int closedir(DIR* dir) {
  Fate fate = count("closedir", dirfd(dir));
  int result = real<int (*)(DIR*)>("closedir")(dir);
  return fate == Fate::Fail ? failed() : result;
}
}
