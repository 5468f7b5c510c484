// The host on POSIX systems: file descriptors are the handles.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host.hpp"
#include "host_posix_files.hpp"
#include "host_posix_signals.hpp"

namespace {

using host::Error;
using posix::checked;
using posix::failure;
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

// A group of maps is bounded by the memory its runs hold too.
constexpr std::size_t MOST_MAPS_AT_ONCE = 500;

int number_at(const char*& p) {
  int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    n = n * 10 + (*p - '0');
  return n;
}

bool syncfs_tells_errors() {
  struct utsname system;
  if (uname(&system) != 0)
    return false;
  const char* release = system.release;
  int major = number_at(release);
  int minor = *release == '.' ? number_at(++release) : 0;
  return major > 5 || (major == 5 && minor >= 8);
}

const char* here(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}

// A descriptor that is a regular file, else closed; `st` its state.
int regular_only(int fd, Error& error, struct stat& st) {
  if (fd < 0) {
    error = failure();
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = {Error::not_found,
             S_ISDIR(st.st_mode) ? host::Cause::is_a_directory : host::Cause::not_regular};
    return -1;
  }
  return fd;
}

// Renames without replacing, where the system has no call for it: a link
// takes no name that is taken; where there are no links, a look first.
Error rename_if_free(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Error::none;
  if (failure() != Error::unsupported)
    return failure();
  if (::link(from.c_str(), to.c_str()) == 0)
    return checked(unlink(from.c_str()));
  if (errno != EPERM && errno != EOPNOTSUPP)
    return failure();
  struct stat st;
  if (lstat(to.c_str(), &st) == 0)
    return Error::exists;
  return checked(::rename(from.c_str(), to.c_str()));
}

class PosixHost : public host::Host {
 public:
  PosixHost() {
    posix::catch_ending_signals();
    keep_standard_numbers();
  }

  // Files.

  long read(int handle, char* buffer, std::size_t size, Error& error) override {
    long got = static_cast<long>(retry([=] { return ::read(handle, buffer, size); }));
    if (got < 0)
      error = failure();
    return got;
  }

  long read_at(int handle, std::int64_t offset, char* buffer, std::size_t size) override {
    return static_cast<long>(
        retry([=] { return ::pread(handle, buffer, size, static_cast<off_t>(offset)); }));
  }

  Error write(int handle, const char* data, std::size_t size) override {
    if (handle < 3 && started_closed[handle])
      return Error::failed;
    return posix::write_all(handle, data, size);
  }

  Error seek(int handle, std::int64_t offset) override {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == offset ? Error() : failure();
  }

  Error truncate_here(int handle) override {
    off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here < 0)
      return failure();
    return checked(retry([=] { return ftruncate(handle, here); }));
  }

  Error sync(int handle) override {
    return checked(retry([=] { return ::fsync(handle); }));
  }

  // Until Linux 5.8, syncfs did not tell of a file that could not be
  // written back; ext4, xfs and btrfs keep such an error for it since.
  Error sync_file_system(int handle) override {
    static const bool tells_errors = syncfs_tells_errors();
    struct statfs fs;
    if (!tells_errors || fstatfs(handle, &fs) != 0)
      return Error::unsupported;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
        return checked(retry([=] { return ::syncfs(handle); }));
      default:
        return Error::unsupported;
    }
  }

  // A close interrupted by a signal has still released the descriptor.
  Error close(int handle) override {
    if (handle == opened_.fd)
      opened_.fd = -1;
    return ::close(handle) == 0 || errno == EINTR ? Error(Error::none) : failure();
  }

  bool is_console(int handle) override { return ::isatty(handle) == 1; }

  // A map's state is first asked as it is opened: the open's own is that.
  Error state(int handle, host::FileState& state) override {
    struct stat st;
    if (handle == opened_.fd)
      st = opened_.st;
    else if (fstat(handle, &st) != 0)
      return failure();
    opened_.fd = -1;
    posix::to_state(st, state);
    return Error::none;
  }

  Error lock(int handle) override {
    return checked(retry([=] { return flock(handle, LOCK_EX | LOCK_NB); }));
  }

  Error carry_metadata(int from, const host::FileState& from_state, int to) override {
    return posix::carry_metadata(from, from_state, to);
  }

  Error carry_times(int from, int to) override { return posix::carry_times(from, to); }

  host::Copied copy(int from, int to) override { return posix::copy(from, to); }

  // A write lease: another process that opens the file is held in its open
  // until the lease goes, and the lease tells that it waits. It can be had
  // only by the file's owner (or a process allowed to take leases), and
  // only while no other process has the file open. The signal that tells
  // of a waiting opener is not needed, since the run asks: it is SIGURG,
  // which no run holds and whose default is to be ignored, not SIGIO,
  // which would end the run once it is let through.
  Error guard_writes(int handle, bool& guarded) override {
    guarded = fcntl(handle, F_SETSIG, SIGURG) == 0 && fcntl(handle, F_SETLEASE, F_WRLCK) == 0;
    return Error::none;
  }

  // A read lease: a program that opens the file for writing waits in its
  // open until the lease goes, and the lease tells that it waits. It cannot
  // be had while a program has the file open for writing (EAGAIN), nor by
  // a process that neither owns the file nor may take leases (EACCES).
  Error watch_writers(int handle) override {
    if (fcntl(handle, F_SETSIG, SIGURG) != 0)
      return Error::unsupported;
    if (fcntl(handle, F_SETLEASE, F_RDLCK) == 0)
      return Error::none;
    return errno == EAGAIN ? Error::busy : Error::unsupported;
  }

  // An opener for reading only waits too, but needs no more than the
  // rewrite's end: a write lease broken by a reader goes down to a read
  // lease, by a writer to none.
  bool writer_waits(int handle) override { return fcntl(handle, F_GETLEASE) == F_UNLCK; }

  void end_guard(int handle) override { fcntl(handle, F_SETLEASE, F_UNLCK); }

  // Through the handle itself where /proc shows it, so no name is looked up.
  int reopen(int handle, const char* name, bool writing, Error& error) override {
    const int flags = (writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
    // The mode, though unused, keeps the fortified build calling open itself.
    int fd = retry([&] { return ::open(self, flags, 0); });
    if (fd < 0 && errno == ENOENT)
      fd = retry([&] { return ::open(name, flags, 0); });
    if (fd < 0) {
      error = failure();
      return -1;
    }
    struct stat was, is;
    if (fstat(handle, &was) != 0 || fstat(fd, &is) != 0 || was.st_dev != is.st_dev ||
        was.st_ino != is.st_ino) {
      ::close(fd);
      error = Error::busy;
      return -1;
    }
    return fd;
  }

  bool is_named(int handle, const std::string& name) override {
    struct stat by_handle, by_name;
    return fstat(handle, &by_handle) == 0 && stat(name.c_str(), &by_name) == 0 &&
           by_handle.st_dev == by_name.st_dev && by_handle.st_ino == by_name.st_ino;
  }

  Error read_mark(int handle, std::string& mark) override { return posix::read_mark(handle, mark); }
  Error write_mark(int handle, const std::string& mark) override {
    return posix::write_mark(handle, mark);
  }
  Error remove_mark(int handle) override { return posix::remove_mark(handle); }

  // Names.

  int open_read(const char* name, Error& error) override {
    int fd = retry([=] { return ::open(name, O_RDONLY | O_CLOEXEC); });
    struct stat st;
    if (fd < 0) {
      error = failure();
      return -1;
    }
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      error = {Error::not_found, host::Cause::is_a_directory};
      return -1;
    }
    return fd;
  }

  // Without O_NONBLOCK, opening a FIFO would wait for a writer. Read only,
  // so that opening it breaks no lease that another run holds on it. The
  // name is opened as it stands first, without following a link; only
  // where it is one (ELOOP) are the links on the way followed here, one by
  // one, so that each owner is known, and the file they end at opened
  // without following another.
  int open_map(const char* name, bool, Error& error) override {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    opened_as_named_.clear();
    std::vector<uid_t> owners;
    int fd = retry([&] { return ::open(name, flags); });
    const bool as_named = fd >= 0 || errno != ELOOP;
    if (!as_named) {
      std::string path = posix::follow_links(name, owners);
      fd = retry([&] { return ::open(path.c_str(), flags); });
    }
    struct stat st;
    if ((fd = regular_only(fd, error, st)) < 0)
      return -1;
    for (uid_t owner : owners) {
      if (owner != geteuid() && owner != st.st_uid) {
        ::close(fd);
        error = {Error::denied, host::Cause::permission_denied};
        return -1;
      }
    }
    opened_ = {fd, st};
    if (as_named)
      opened_as_named_ = name;
    return fd;
  }

  // A map opened by its own name, no link on the way: the file's name in
  // its folder, whatever links lead to the folder.
  std::string map_target(const char* name) override {
    return opened_as_named_ == name ? std::string() : resolve(name);
  }

  int open_no_follow(const char* name, Error& error) override {
    int fd = retry(
        [=] { return ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW); });
    if (fd < 0 && errno == ELOOP) {
      error = Error::not_found;
      return -1;
    }
    struct stat st;
    return regular_only(fd, error, st);
  }

  std::string dangling_target(const char* name) override {
    std::vector<uid_t> owners;
    std::string path = posix::follow_links(name, owners);
    struct stat st;
    return !owners.empty() && lstat(path.c_str(), &st) != 0 && errno == ENOENT ? path : "";
  }

  Error state_of(const char* name, host::FileState& state) override {
    struct stat st;
    if (stat(name, &st) != 0)
      return failure();
    posix::to_state(st, state);
    return Error::none;
  }

  Error entry(const char* name, host::Entry& entry) override {
    struct stat at, to;
    entry = host::Entry{};
    if (lstat(name, &at) != 0)
      return errno == ENOENT ? Error(Error::none) : failure();
    entry.kind = S_ISREG(at.st_mode)   ? host::Kind::regular
                 : S_ISDIR(at.st_mode) ? host::Kind::folder
                 : S_ISLNK(at.st_mode) ? host::Kind::link
                                       : host::Kind::other;
    entry.leads_to_file = stat(name, &to) == 0;
    if (entry.leads_to_file)
      posix::to_state(to, entry.file);
    return Error::none;
  }

  std::string resolve(const char* name) override {
    char* path = realpath(name, nullptr);
    std::string resolved = path ? path : "";
    std::free(path);
    return resolved;
  }

  Error may_write(const char* name) override {
    return checked(faccessat(AT_FDCWD, name, W_OK, AT_EACCESS));
  }

  // Asked once for each folder of a run: a folder of many maps asks it for
  // every hidden name of every map.
  std::size_t longest_name(const std::string& folder) override {
    auto known = longest_.find(folder);
    if (known != longest_.end())
      return known->second;
    long longest = pathconf(here(folder), _PC_NAME_MAX);
    std::size_t found = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    if (longest_.size() < 64)
      longest_.emplace(folder, found);
    return found;
  }

  // Made without a name where the file system allows it (O_TMPFILE), so
  // that not even a killed run leaves it behind.
  int create(const std::string& folder, const std::string& hidden, bool& named,
             Error& error) override {
    int fd = retry([&] { return ::open(here(folder), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    named = fd < 0;
    if (named)
      fd = retry([&] {
        return ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      });
    if (fd < 0)
      error = failure();
    return fd;
  }

  Error link(int handle, const std::string& name) override {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Error::none;
    if (errno != ENOENT)
      return failure();
    // No /proc: the way that needs privilege.
    return checked(linkat(handle, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH));
  }

  Error rename(const std::string& from, const std::string& to, bool replace) override {
    if (!replace)
      return rename_if_free(from, to);
    return checked(::rename(from.c_str(), to.c_str()));
  }

  Error exchange(const std::string& a, const std::string& b) override {
    return checked(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
  }

  Error remove(const std::string& name) override { return checked(unlink(name.c_str())); }

  Error sync_folder(const std::string& folder) override {
    int fd = retry([&] { return ::open(here(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
      return failure();
    // A folder that cannot be synced at all (EINVAL) has nothing to bring out.
    Error synced =
        retry([=] { return ::fsync(fd); }) == 0 || errno == EINVAL ? Error(Error::none) : failure();
    ::close(fd);
    return synced;
  }

  bool exists(const char* name) override {
    struct stat st;
    return lstat(name, &st) == 0;
  }

  bool list_folder(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = opendir(here(folder));
    if (!dir)
      return false;
    while (const dirent* entry = readdir(dir))
      names.push_back(entry->d_name);
    closedir(dir);
    return true;
  }

  bool is_separator(char c) override { return c == '/'; }

  // Linux names are bytes: a name is itself in any case but its own.
  std::size_t length_of(const std::string& name) override { return name.size(); }
  std::uint32_t folded(std::uint32_t code) override { return code; }

  // The process.

  std::vector<std::string> command_words(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  std::string long_name(const std::string& name) override { return name; }

  bool console_lines_in_crlf() override { return false; }
  std::string shown_name(const std::string& name, int) override { return name; }

  void hold() override { posix::hold_signals(); }
  void release() override { posix::release_signals(); }
  void remove_on_signal(const std::string& name) override { posix::remove_on_signal(name); }
  void keep_on_signal(const std::string& name) override { posix::keep_on_signal(name); }
  void write_on_signal(const std::deque<host::Text>* texts) override {
    posix::write_on_signal(texts);
  }

  // Room for the standard handles, the streams of the map being read, and
  // what the libraries may open.
  std::size_t maps_at_once() override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      return MOST_MAPS_AT_ONCE;
    std::size_t handles = static_cast<std::size_t>(limit.rlim_cur);
    std::size_t maps = handles > 64 ? (handles - 64) / 2 : 1;
    return maps < MOST_MAPS_AT_ONCE ? maps : MOST_MAPS_AT_ONCE;
  }

  // A terminal is no window that closes with the run: a run never waits.
  host::Console standard_console() override { return {}; }
  void wait_for_key(const std::string&) override {}

 private:
  std::map<std::string, std::size_t> longest_;  // of the names in each folder asked
  struct {
    int fd = -1;
    struct stat st;
  } opened_;                     // the map just opened, and its state then
  std::string opened_as_named_;  // the name of that map, where no link led to it
};

}  // namespace

namespace host {

Host& system() {
  static PosixHost host;
  return host;
}

}  // namespace host
