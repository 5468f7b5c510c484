// Preloaded into the program by the fault tests (LD_PRELOAD). Every host call
// of the text streams passes through to the C library, except the Nth, which
// fails or comes up short. Set in the environment:
//
//   VANTREL_FAULT_AT   N, counted from 1; unset or 0: no fault
//   VANTREL_FAULT      an errno name (EIO, ENOSPC, EACCES, EINTR) for a failure,
//                      or "short": a read or write that moves only half its bytes
//   VANTREL_FAULT_LOG  a file that receives, at exit, one line for each call
//                      ("open e1m1.map", "read 3", ...)
//
// A failed close still releases the descriptor, as on Linux.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Calls are numbered from 1, so a fault_at of 0 matches none of them.
long fault_at = 0;
int fault_errno = 0;
bool fault_short = false;
long calls = 0;

// Lines gather in memory until exit, so that logging makes no writes in the middle of the run.
char log_text[1 << 16];
std::size_t log_size = 0;
const char* log_name = nullptr;

template <typename Function>
Function real(const char* name) {
  // RTLD_NEXT looks past this library to the next definition of the name; a plain call to `read`
  // here would come back to the wrapper.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

enum class Fate { Pass, Fail, Short };

// Numbers and logs a call before it is carried out, and settles its fate. All kinds share one
// count: with N at 3, the run open, fstat, read has its fault in the read.
Fate count(const char* call, const char* what) {
  ++calls;
  // snprintf returns the length the whole line needs. A line that does not fit leaves log_size
  // alone, so the next one overwrites its cut-off start.
  int n = std::snprintf(log_text + log_size, sizeof log_text - log_size, "%s %s\n", call, what);
  if (n > 0 && log_size + n < sizeof log_text)
    log_size += n;
  if (calls != fault_at)
    return Fate::Pass;
  return fault_short ? Fate::Short : Fate::Fail;
}

Fate count(const char* call, int fd) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", fd);
  return count(call, number);
}

__attribute__((constructor)) void start() {
  const char* at = std::getenv("VANTREL_FAULT_AT");
  const char* fault = std::getenv("VANTREL_FAULT");
  log_name = std::getenv("VANTREL_FAULT_LOG");
  fault_at = at ? std::atol(at) : 0;
  if (!fault)
    return;
  const struct {
    const char* name;
    int value;
  } errnos[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EINTR", EINTR}};
  for (const auto& e : errnos)
    if (std::strcmp(fault, e.name) == 0)
      fault_errno = e.value;
  fault_short = std::strcmp(fault, "short") == 0;
  // A name that is neither in the table nor "short" turns the fault off, rather than failing a
  // call with errno 0.
  if (!fault_errno && !fault_short)
    fault_at = 0;
}

__attribute__((destructor)) void finish() {
  if (!log_name)
    return;
  // The log goes out through the real functions, so its own calls are neither counted nor made to
  // fail.
  int fd =
      real<int (*)(const char*, int, ...)>("open")(log_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return;
  real<ssize_t (*)(int, const void*, size_t)>("write")(fd, log_text, log_size);
  real<int (*)(int)>("close")(fd);
}

int failed() {
  errno = fault_errno;
  return -1;
}

// Serves both opens: `name` selects the real function, while the log says "open" for either. The
// fate is settled first, so an open made to fail creates or truncates nothing.
int open_as(const char* name, const char* path, int flags, va_list args) {
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  if (count("open", path) != Fate::Pass)
    return failed();
  return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

ssize_t read_part(int fd, void* buffer, size_t size) {
  Fate fate = count("read", fd);
  if (fate == Fate::Fail)
    return failed();
  ssize_t got = real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
  // Gives back the second half by moving the offset: of 5 bytes read, 2 are kept and lseek goes
  // back 3, so the next read delivers the rest. Where seeking fails, as on a pipe, the full count
  // is returned, or bytes would be lost. Results of 0 or 1 cannot be halved.
  if (fate == Fate::Short && got >= 2) {
    ssize_t kept = got / 2;
    if (real<off_t (*)(int, off_t, int)>("lseek")(fd, kept - got, SEEK_CUR) >= 0)
      return kept;
  }
  return got;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_as("open", path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_as("open64", path, flags, args);
  va_end(args);
  return fd;
}

ssize_t read(int fd, void* buffer, size_t size) {
  return read_part(fd, buffer, size);
}

ssize_t write(int fd, const void* data, size_t size) {
  Fate fate = count("write", fd);
  if (fate == Fate::Fail)
    return failed();
  // Halved before the real call, so the file receives just the bytes reported: 2 of 5. A single
  // byte goes through whole, since a count of 0 would show no progress.
  if (fate == Fate::Short && size >= 2)
    size /= 2;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

int close(int fd) {
  Fate fate = count("close", fd);
  int result = real<int (*)(int)>("close")(fd);
  return fate == Fate::Fail ? failed() : result;
}

// As in `close`, only Fail matters here and in the calls below; a "short" fault that lands on one
// of them lets it through unchanged.
int fstat(int fd, struct stat* st) {
  if (count("fstat", fd) == Fate::Fail)
    return failed();
  return real<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (count("fstat", fd) == Fate::Fail)
    return failed();
  return real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

int ftruncate(int fd, off_t size) {
  if (count("ftruncate", fd) == Fate::Fail)
    return failed();
  return real<int (*)(int, off_t)>("ftruncate")(fd, size);
}

int ftruncate64(int fd, off64_t size) {
  if (count("ftruncate", fd) == Fate::Fail)
    return failed();
  return real<int (*)(int, off64_t)>("ftruncate64")(fd, size);
}

off_t lseek(int fd, off_t offset, int whence) {
  // A failed seek never reaches the real call, so the offset stays where it was.
  if (count("lseek", fd) == Fate::Fail)
    return failed();
  return real<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  if (count("lseek", fd) == Fate::Fail)
    return failed();
  return real<off64_t (*)(int, off64_t, int)>("lseek64")(fd, offset, whence);
}

int fsync(int fd) {
  if (count("fsync", fd) == Fate::Fail)
    return failed();
  return real<int (*)(int)>("fsync")(fd);
}

int isatty(int fd) {
  if (count("isatty", fd) == Fate::Fail) {
    failed();
    // isatty reports failure as 0; the -1 from `failed` would read as a terminal, so only its
    // errno is used.
    return 0;
  }
  return real<int (*)(int)>("isatty")(fd);
}
}
