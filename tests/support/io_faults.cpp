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
//                         appends a line to the map (waiting in its open
//                         while the run holds a lease), or saves it anew (a
//                         new file renamed over it)
//   VANTREL_FAULT_STICKY  with an errno: once the Nth call has failed, every
//                         later read from the same descriptor fails too, as
//                         on a disk whose sector stays bad
//   VANTREL_FAULT_LOG     a file that receives, at exit, one line for each
//                         call ("open e1m1.map -> 3", "read 3", ...)
//
// A failed close still releases the descriptor, as on Linux.
#include "io_faults.hpp"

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

namespace injection {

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

}  // namespace

void put_file(const char* name, int flags, const char* text) {
  int fd = real<int (*)(const char*, int, ...)>("open")(name, flags, 0644);
  real<ssize_t (*)(int, const void*, size_t)>("write")(fd, text, std::strlen(text));
  real<int (*)(int)>("close")(fd);
}

// An append that waits, as another program's open waits while the run
// holds a lease on the map: the file it opened, and what it will write.
int waiting_append = -1;
const char APPENDED[] = "appended by another program\r\n";

// What another program does to the map while the run goes on. An open for
// writing that meets the run's lease waits until the lease goes, and then
// writes the file it looked up before it waited.
void change_the_map() {
  if (fault_append) {
    int fd =
        real<int (*)(const char*, int, ...)>("open")("e1m1.map", O_WRONLY | O_APPEND | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) {
      waiting_append = real<int (*)(const char*, int, ...)>("open")("e1m1.map", O_PATH);
      return;
    }
    real<ssize_t (*)(int, const void*, size_t)>("write")(fd, APPENDED, std::strlen(APPENDED));
    real<int (*)(int)>("close")(fd);
  }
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
Fate count(const char* call, const char* what, int reads_from) {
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

Fate count(const char* call, int fd, int reads_from) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", fd);
  return count(call, number, reads_from);
}

void lease_gone() {
  if (waiting_append < 0)
    return;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", waiting_append);
  put_file(self, O_WRONLY | O_APPEND, APPENDED);
  real<int (*)(int)>("close")(waiting_append);
  waiting_append = -1;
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
  lease_gone();  // a run's leases go with it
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

}  // namespace injection
