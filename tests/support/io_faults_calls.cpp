// The calls the fault library interposes: each is counted, and the one the
// fault is set at fails, comes up short or meets a signal (io_faults.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "io_faults.hpp"

using injection::count;
using injection::failed;
using injection::Fate;
using injection::logged;
using injection::open_as;
using injection::pass_or_fail;
using injection::read_part;
using injection::real;

namespace {

// fcntl and fcntl64, logged alike with their descriptor and command.
int fcntl_as(const char* name, int fd, int command, void* argument) {
  // Room for two ints of up to 11 characters each, the space and the ending NUL: 24 bytes at most.
  char what[32];
  std::snprintf(what, sizeof what, "%d %d", fd, command);
  // The count is an argument here, so it is made, and any signal raised or change to the map done,
  // before pass_or_fail reaches the real call.
  int result =
      pass_or_fail<int (*)(int, int, void*)>(name, count("fcntl", what), fd, command, argument);
  // The lease type travels in the pointer's place, so it is compared as a number. This comes after
  // the real call, because the append that waits can open the map for writing only once the lease
  // is gone. With no append waiting, lease_gone does nothing.
  if (command == F_SETLEASE && reinterpret_cast<long>(argument) == F_UNLCK)
    injection::lease_gone();
  return result;
}

}  // namespace

extern "C" {

// The whole body of an open function, its return included. It relies on the parameters being named
// path and flags, and takes the directory as its second argument. The function's own name becomes
// a string, so that the real function of the same name is looked up. The mode is left unread in
// args: open_as takes it out only where the flags say that the caller passed one.
#define OPEN_WITH(function, ...)                               \
  va_list args;                                                \
  va_start(args, flags);                                       \
  int fd = open_as(#function, __VA_ARGS__, path, flags, args); \
  va_end(args);                                                \
  return fd;

// AT_FDCWD together with a name that does not begin with "openat" tells open_as to make the real
// call without a directory.
int open(const char* path, int flags, ...) {
  OPEN_WITH(open, AT_FDCWD)
}
int open64(const char* path, int flags, ...) {
  OPEN_WITH(open64, AT_FDCWD)
}
// A caller may itself pass AT_FDCWD as dir. The name still begins with "openat", so open_as keeps
// the form with a directory.
int openat(int dir, const char* path, int flags, ...) {
  OPEN_WITH(openat, dir)
}
int openat64(int dir, const char* path, int flags, ...){OPEN_WITH(openat64, dir)}

// A short read is made in full first and then half undone: of 100 bytes got, 50 are reported and
// the descriptor is moved back by 50, so the next read finds the rest. Where it cannot seek, as on
// a pipe, the whole read is reported, for the other half would be lost.
ssize_t read(int fd, void* buffer, size_t size) {
  return read_part(fd, buffer, size);
}

ssize_t write(int fd, const void* data, size_t size) {
  Fate fate = count("write", fd);
  if (fate == Fate::Fail)
    return failed();
  // Halved before the real call, so the file holds just what the result says: of 4097 bytes, 2048
  // are written. A single byte stays, since half of it would be a write of nothing.
  if (fate == Fate::Short && size >= 2)
    size /= 2;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t size,
                        unsigned flags) {
  char what[32];
  std::snprintf(what, sizeof what, "%d %d", from, to);
  // The source is given as the descriptor read from, so once a sticky fault has struck it, copying
  // from it fails as reading does.
  Fate fate = count("copy_file_range", what, from);
  if (fate == Fate::Fail)
    return failed();
  if (fate == Fate::Short && size >= 2)
    size = 4096;  // the kernel may move less than asked at any time
  return real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range")(
      from, from_at, to, to_at, size, flags);
}

// One pointer is taken and handed on whatever the request, as the requests themselves say whether
// they use it.
int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  return pass_or_fail<int (*)(int, unsigned long, void*)>("ioctl", count("ioctl", fd), fd, request,
                                                          argument);
}

int close(int fd) {
  // The descriptor is closed for real whatever the fate. The failure is set only afterwards, so
  // that the real close cannot change the errno the program is to see.
  Fate fate = count("close", fd);
  int result = real<int (*)(int)>("close")(fd);
  return fate == Fate::Fail ? failed() : result;
}

// This and the 64-bit form are counted under one name, as are the other such pairs below, so the
// log reads alike whichever of the two the program was built to call. The real function is still
// looked up by its exact name, since the two may fill different structures.
int fstat(int fd, struct stat* st) {
  return pass_or_fail<int (*)(int, struct stat*)>("fstat", count("fstat", fd), fd, st);
}
int fstat64(int fd, struct stat64* st) {
  return pass_or_fail<int (*)(int, struct stat64*)>("fstat64", count("fstat", fd), fd, st);
}
// When the fault strikes, the real call is not made and st keeps what it held. The same goes for
// the other calls here that hand back their result through a pointer.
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
// A failure is a null pointer here, so failed() is called only for the errno it sets and its -1 is
// dropped.
char* realpath(const char* path, char* resolved) {
  if (count("realpath", path) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<char* (*)(const char*, char*)>("realpath")(path, resolved);
}

// A fault means that the lock is neither taken nor released, as the real call is skipped. "short"
// has no meaning for such a call: pass_or_fail lets it through.
int flock(int fd, int operation) {
  return pass_or_fail<int (*)(int, int)>("flock", count("flock", fd), fd, operation);
}
int ftruncate(int fd, off_t size) {
  return pass_or_fail<int (*)(int, off_t)>("ftruncate", count("ftruncate", fd), fd, size);
}
int ftruncate64(int fd, off64_t size) {
  return pass_or_fail<int (*)(int, off64_t)>("ftruncate64", count("ftruncate", fd), fd, size);
}
// Only the program's own seeks are counted. The one with which read_part takes back half a read
// goes straight to the C library, so it does not shift the numbering of the calls.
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
int syncfs(int fd) {
  return pass_or_fail<int (*)(int)>("syncfs", count("syncfs", fd), fd);
}
int fstatfs(int fd, struct statfs* fs) {
  return pass_or_fail<int (*)(int, struct statfs*)>("fstatfs", count("fstatfs", fd), fd, fs);
}
int fstatfs64(int fd, struct statfs64* fs) {
  return pass_or_fail<int (*)(int, struct statfs64*)>("fstatfs64", count("fstatfs", fd), fd, fs);
}
int fchown(int fd, uid_t owner, gid_t group) {
  return pass_or_fail<int (*)(int, uid_t, gid_t)>("fchown", count("fchown", fd), fd, owner, group);
}
int fchmod(int fd, mode_t mode) {
  return pass_or_fail<int (*)(int, mode_t)>("fchmod", count("fchmod", fd), fd, mode);
}
// A program that first asks for the size and then for the list makes two calls, and each has its
// own number to set a fault at.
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
// The times of a file, as stat has them.
using Time = decltype(stat::st_mtim);

int futimens(int fd, const Time times[2]) {
  return pass_or_fail<int (*)(int, const Time*)>("futimens", count("futimens", fd), fd, times);
}
int fremovexattr(int fd, const char* name) {
  return pass_or_fail<int (*)(int, const char*)>("fremovexattr", count("fremovexattr", fd), fd,
                                                 name);
}
// Commands that take an int or nothing come through here too: one pointer-sized argument is read
// and passed on in every case. The log shows the command as a number, so F_GETFD on descriptor 3
// reads "fcntl 3 1".
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntl_as("fcntl", fd, command, argument);
}
int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return fcntl_as("fcntl64", fd, command, argument);
}
ssize_t readlink(const char* path, char* buffer, size_t size) {
  return pass_or_fail<ssize_t (*)(const char*, char*, size_t)>("readlink", count("readlink", path),
                                                               path, buffer, size);
}
// Logged by the new name alone, as link is; the source and the flags do not appear.
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return pass_or_fail<int (*)(int, const char*, int, const char*, int)>(
      "linkat", count("linkat", to), from_dir, from, to_dir, to, flags);
}
int rename(const char* from, const char* to) {
  // Long names are cut in the log only, here or in the 600 bytes of the line that count builds.
  // The real call gets them whole.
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
// Logged as unlink whatever the flags, so the removal of a folder through this call reads the
// same.
int unlinkat(int dir, const char* path, int flags) {
  return pass_or_fail<int (*)(int, const char*, int)>("unlinkat", count("unlink", path), dir, path,
                                                      flags);
}
// Shares the name "rename" in the log, while renameat2 keeps its own.
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  char what[1040];
  std::snprintf(what, sizeof what, "%s %s", from, to);
  return pass_or_fail<int (*)(int, const char*, int, const char*)>(
      "renameat", count("rename", what), from_dir, from, to_dir, to);
}
ssize_t readlinkat(int dir, const char* path, char* buffer, size_t size) {
  return pass_or_fail<ssize_t (*)(int, const char*, char*, size_t)>(
      "readlinkat", count("readlink", path), dir, path, buffer, size);
}
// The flag decides which of the two older calls this one stands for, and the log names that one.
int fstatat(int dir, const char* path, struct stat* st, int flags) {
  return pass_or_fail<int (*)(int, const char*, struct stat*, int)>(
      "fstatat", count(flags & AT_SYMLINK_NOFOLLOW ? "lstat" : "stat", path), dir, path, st, flags);
}
int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  return pass_or_fail<int (*)(int, const char*, struct stat64*, int)>(
      "fstatat64", count(flags & AT_SYMLINK_NOFOLLOW ? "lstat" : "stat", path), dir, path, st,
      flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  // With AT_EMPTY_PATH the call is taken to ask about the descriptor in dir, so it is logged by
  // number: "fstat 5". Otherwise it is logged by path, as "lstat" where links are not followed and
  // as "stat" where they are.
  Fate fate = flags & AT_EMPTY_PATH ? count("fstat", dir)
                                    : count(flags & AT_SYMLINK_NOFOLLOW ? "lstat" : "stat", path);
  return pass_or_fail<int (*)(int, const char*, int, unsigned, struct statx*)>(
      "statx", fate, dir, path, flags, mask, st);
}
// -1 can also mean that there is no limit, and only errno tells that from a failure, so the errno
// that failed() sets matters here.
long fpathconf(int fd, int name) {
  return pass_or_fail<long (*)(int, int)>("fpathconf", count("pathconf", fd), fd, name);
}

// The failure is 0, not -1: a caller would take any other value to mean a terminal.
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
  // The descriptor counts as read from, so a sticky fault holds for reads at an offset too. A
  // "short" fault leaves this call whole, as only Fail is looked at.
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
  // This way past the count is taken only where the C library ends the program. Any other call
  // goes on as a plain read, with the same name in the log and the same short reads.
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
  // The size of the buffer is left for the C library to check.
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
// On a fault the real call is not made, so the descriptor stays open and still belongs to the
// caller.
DIR* fdopendir(int fd) {
  if (count("opendir", fd) == Fate::Fail) {
    failed();
    return nullptr;
  }
  return real<DIR* (*)(int)>("fdopendir")(fd);
}
// Null means both the end of the folder and a failure. A caller tells them apart by clearing errno
// before the call and looking at it after, so failed() must set it.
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
  // The descriptor is asked for first, since dir is gone after the real call. As with close, the
  // folder is closed even when a failure is reported.
  Fate fate = count("closedir", dirfd(dir));
  int result = real<int (*)(DIR*)>("closedir")(dir);
  return fate == Fate::Fail ? failed() : result;
}
}
