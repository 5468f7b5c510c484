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
#include "host_posix_folders.hpp"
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

// A map is opened for reading only, and never waits (a FIFO is no map).
constexpr int MAP_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;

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

// Renames without replacing, where the system has no call for it: a link
// takes no name that is taken; where there are no links, a look first.
Error rename_if_free(const posix::At& from, const posix::At& to) {
  const char* a = from.leaf.c_str();
  const char* b = to.leaf.c_str();
  if (renameat2(from.folder, a, to.folder, b, RENAME_NOREPLACE) == 0)
    return Error::none;
  if (failure() != Error::unsupported)
    return failure();
  if (linkat(from.folder, a, to.folder, b, 0) == 0)
    return checked(unlinkat(from.folder, a, 0));
  if (errno != EPERM && errno != EOPNOTSUPP)
    return failure();
  struct stat st;
  if (fstatat(to.folder, b, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return Error::exists;
  return checked(renameat(from.folder, a, to.folder, b));
}

host::Kind kind_of_mode(mode_t mode) {
  return S_ISREG(mode)   ? host::Kind::regular
         : S_ISDIR(mode) ? host::Kind::folder
         : S_ISLNK(mode) ? host::Kind::link
                         : host::Kind::other;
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
    if (handle == opened_.fd) {
      state = opened_.state;
      opened_.fd = -1;
      return Error::none;
    }
    struct stat st;
    std::uint64_t attributes = 0;
    if (posix::stat_at(handle, "", AT_EMPTY_PATH, st, attributes) != 0)
      return failure();
    posix::to_state(st, attributes, state);
    return Error::none;
  }

  // Any program may take such a lock, not only a run.
  Error lock(int handle) override {
    Error error = checked(retry([=] { return flock(handle, LOCK_EX | LOCK_NB); }));
    return error == Error::busy ? Error(Error::busy, host::Cause::lock_held) : error;
  }

  bool copies_up(int handle) override {
    constexpr long OVERLAY = 0x794c7630;
    struct statfs fs;
    return fstatfs(handle, &fs) == 0 && fs.f_type == OVERLAY;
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
    // The mode, though unused, keeps the fortified build calling open itself.
    int fd = retry([&] { return ::open(posix::self(handle).c_str(), flags, 0); });
    if (fd < 0 && errno != ENOENT) {
      error = failure();
      return -1;
    }
    if (fd < 0 && (fd = folders_.open_file(folders_.at(name, error), flags, true, error)) < 0)
      return -1;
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
    return fstat(handle, &by_handle) == 0 && host::ok(stat_at(name.c_str(), by_name, 0)) &&
           by_handle.st_dev == by_name.st_dev && by_handle.st_ino == by_name.st_ino;
  }

  bool owned_alike(int handle, int map) override {
    struct stat file, of_map;
    return fstat(handle, &file) == 0 && fstat(map, &of_map) == 0 &&
           posix::owner_may_lead(file.st_uid, of_map.st_uid);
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

  // Without O_NONBLOCK, opening a FIFO would wait for a writer (none is
  // opened: only a regular file is). Read only, so that opening it breaks
  // no lease that another run holds on it. Links on the way are followed
  // by the owner rule, one by one, each found through its folder's handle.
  int open_map(const char* name, bool, Error& error) override {
    posix::At at = folders_.at(name, error);
    int fd = folders_.open_file(at, MAP_FLAGS, true, error, &target_, &opened_.state);
    // A lease another process holds: a run rewriting the map, or not.
    if (fd < 0 && error == Error::busy)
      error.cause = host::Cause::lock_held;
    opened_.fd = fd;
    opened_name_ = name;
    return fd;
  }

  // Where a link led to the map just opened: the file's name by its
  // folder's full name, that folder held. A map opened by another name
  // first (one an ended run set aside) is followed from its own name now.
  std::string map_target(const char* name) override {
    if (opened_name_ == name)
      return target_;
    Error error;
    std::string reached;
    int fd = folders_.open_file(folders_.at(name, error), MAP_FLAGS, true, error, &reached);
    if (fd >= 0)
      ::close(fd);
    return reached;
  }

  int open_no_follow(const char* name, Error& error) override {
    posix::At at = folders_.at(name, error);
    if (folders_.absent(at)) {
      error = {Error::not_found, host::Cause::no_such_file};
      return -1;
    }
    return folders_.open_file(at, MAP_FLAGS, false, error);
  }

  std::string dangling_target(const char* name) override {
    Error error;
    return folders_.dangling(folders_.at(name, error));
  }

  Error state_of(const char* name, host::FileState& state) override {
    struct stat st;
    std::uint64_t attributes = 0;
    if (Error error = stat_at(name, st, 0, &attributes); !host::ok(error))
      return error;
    posix::to_state(st, attributes, state);
    return Error::none;
  }

  Error entry(const char* name, host::Entry& entry) override {
    struct stat at, to;
    entry = host::Entry{};
    Error error;
    if (folders_.absent(folders_.at(name, error)))
      return Error::none;
    std::uint64_t attributes = 0;
    if (Error error = stat_at(name, at, AT_SYMLINK_NOFOLLOW, &attributes); !host::ok(error))
      return error == Error::not_found && error.cause == host::Cause::no_such_file
                 ? Error(Error::none)
                 : error;
    entry.kind = kind_of_mode(at.st_mode);
    // A name that is no link leads to the file it names.
    entry.leads_to_file = !S_ISLNK(at.st_mode) || host::ok(stat_at(name, to, 0, &attributes));
    if (!S_ISLNK(at.st_mode))
      to = at;
    if (entry.leads_to_file)
      posix::to_state(to, attributes, entry.file);
    return Error::none;
  }

  // By the handle of the folder it is in: no path is looked up again.
  std::string resolve(const char* name) override {
    std::string folder, leaf;
    posix::split(name, folder, leaf);
    if (leaf == "." || leaf.empty())
      return folders_.full_name(folder);
    std::string full = folders_.full_name(folder);
    return full.empty() ? "" : full + leaf;
  }

  Error may_write(const char* name) override {
    Error error;
    posix::At at = folders_.at(name, error);
    if (at.folder < 0)
      return error;
    return checked(faccessat(at.folder, at.leaf.c_str(), W_OK, AT_EACCESS));
  }

  // Asked once for each folder of a run: a folder of many maps asks it for
  // every hidden name of every map.
  std::size_t longest_name(const std::string& folder) override {
    auto known = longest_.find(folder);
    if (known != longest_.end())
      return known->second;
    Error error;
    int fd = folders_.folder(folder, error);
    long longest = fd >= 0 ? fpathconf(fd, _PC_NAME_MAX) : -1;
    std::size_t found = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    if (longest_.size() < 64)
      longest_.emplace(folder, found);
    return found;
  }

  // Made without a name where the file system allows it (O_TMPFILE), so
  // that not even a killed run leaves it behind.
  int create(const std::string& folder, const std::string& hidden, bool& named,
             Error& error) override {
    int in = folders_.folder(folder, error);
    if (in < 0)
      return -1;
    int fd = retry([&] { return ::openat(in, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    named = fd < 0;
    if (named) {
      folders_.changed();
      posix::At at = folders_.at(hidden, error);
      fd = retry([&] {
        return ::openat(at.folder, at.leaf.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
      });
    }
    if (fd < 0)
      error = failure();
    return fd;
  }

  Error link(int handle, const std::string& name) override {
    folders_.changed();
    Error error;
    posix::At at = folders_.at(name, error);
    if (at.folder < 0)
      return error;
    if (linkat(AT_FDCWD, posix::self(handle).c_str(), at.folder, at.leaf.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
      return Error::none;
    if (errno != ENOENT)
      return failure();
    // No /proc: the way that needs privilege.
    return checked(linkat(handle, "", at.folder, at.leaf.c_str(), AT_EMPTY_PATH));
  }

  Error rename(const std::string& from, const std::string& to, bool replace) override {
    folders_.changed();
    Error error;
    posix::At a = folders_.at(from, error), b = folders_.at(to, error);
    if (a.folder < 0 || b.folder < 0)
      return error;
    if (!replace)
      return rename_if_free(a, b);
    return checked(renameat(a.folder, a.leaf.c_str(), b.folder, b.leaf.c_str()));
  }

  Error exchange(const std::string& one, const std::string& other) override {
    folders_.changed();
    Error error;
    posix::At a = folders_.at(one, error), b = folders_.at(other, error);
    if (a.folder < 0 || b.folder < 0)
      return error;
    return checked(renameat2(a.folder, a.leaf.c_str(), b.folder, b.leaf.c_str(), RENAME_EXCHANGE));
  }

  Error remove(const std::string& name) override {
    folders_.changed();
    Error error;
    posix::At at = folders_.at(name, error);
    if (at.folder < 0)
      return error;
    return checked(unlinkat(at.folder, at.leaf.c_str(), 0));
  }

  // A folder that cannot be synced at all (EINVAL) has nothing to bring out.
  Error sync_folder(const std::string& folder) override {
    Error error;
    int fd = folders_.folder(folder, error);
    if (fd < 0)
      return error;
    return retry([=] { return ::fsync(fd); }) == 0 || errno == EINVAL ? Error(Error::none)
                                                                      : failure();
  }

  bool names_in(const std::string& folder, std::vector<std::string>& names) override {
    Error error;
    int held = folders_.folder(folder, error);
    int fd = held >= 0 ? fcntl(held, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0)
        ::close(fd);
      return false;
    }
    while (const dirent* entry = readdir(dir))
      names.push_back(entry->d_name);
    closedir(dir);
    return true;
  }

  void look_in(const std::string& folder) override { folders_.look_in(folder); }

  void release_folders() override {
    posix::forget_syncs();
    folders_.release();
    longest_.clear();
  }

  bool exists(const char* name) override {
    struct stat st;
    return lstat(name, &st) == 0;
  }

  host::Kind kind_of(const char* name) override {
    struct stat st;
    return lstat(name, &st) == 0 ? kind_of_mode(st.st_mode) : host::Kind::none;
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
  // On a terminal, a name shows no control characters; to a pipe or a
  // file it is its bytes, which scripts rely on.
  std::string shown_name(const std::string& name, int handle) override {
    return terminal(handle) ? host::without_controls(name) : name;
  }

  void hold() override { posix::hold_signals(); }
  void release() override { posix::release_signals(); }
  void remove_on_signal(const std::string& name) override {
    Error error;
    posix::At at = folders_.at(name, error);
    posix::remove_on_signal(name, at.folder, at.leaf, false);
  }
  void remove_after_sync_on_signal(const std::string& name) override {
    Error error;
    posix::At at = folders_.at(name, error);
    posix::remove_on_signal(name, at.folder, at.leaf, true);
  }
  void keep_on_signal(const std::string& name) override { posix::keep_on_signal(name); }
  void write_on_signal(const std::deque<host::Text>* texts) override {
    posix::write_on_signal(texts);
  }
  void restore_on_signal(const std::string& hidden, const std::string& name, bool traded) override {
    Error error;
    posix::At a = folders_.at(hidden, error), b = folders_.at(name, error);
    if (a.folder == b.folder)
      posix::restore_on_signal(hidden, a.folder, a.leaf, b.leaf, traded);
  }
  void keep_parked_on_signal(const std::string& hidden) override {
    posix::keep_parked_on_signal(hidden);
  }
  void sync_on_signal(const std::string& folder) override {
    Error error;
    int fd = folders_.folder(folder, error);
    if (fd >= 0)
      posix::sync_on_signal(fd);
  }

  // Four handles a map at most: the map, its new file, its folder and the
  // folder a link led to; and room for the standard handles, the streams of
  // the map being read, and what the libraries may open.
  std::size_t maps_at_once() override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      return MOST_MAPS_AT_ONCE;
    std::size_t handles = static_cast<std::size_t>(limit.rlim_cur);
    std::size_t maps = handles >= 68 ? (handles - 64) / 4 : 1;
    return maps < MOST_MAPS_AT_ONCE ? maps : MOST_MAPS_AT_ONCE;
  }

  // A terminal is no window that closes with the run: a run never waits.
  host::Console standard_console() override { return {}; }
  void wait_for_key(const std::string&) override {}

 private:
  // The state of a name, by its folder's handle; `flags` as fstatat's.
  Error stat_at(const char* name, struct stat& st, int flags, std::uint64_t* attributes = nullptr) {
    Error error;
    posix::At at = folders_.at(name, error);
    if (at.folder < 0)
      return error;
    std::uint64_t ignored = 0;
    return checked(
        posix::stat_at(at.folder, at.leaf.c_str(), flags, st, attributes ? *attributes : ignored));
  }

  // Whether standard output or error (handle 1 or 2) is a terminal, asked
  // once each.
  bool terminal(int handle) {
    if (handle != 1 && handle != 2)
      return false;
    if (terminal_[handle] < 0)
      terminal_[handle] = ::isatty(handle) == 1 ? 1 : 0;
    return terminal_[handle] == 1;
  }

  int terminal_[3] = {-1, -1, -1};
  posix::Folders folders_;
  std::map<std::string, std::size_t> longest_;  // of the names in each folder asked
  struct {
    int fd = -1;
    host::FileState state;
  } opened_;                 // the map just opened, and its state then
  std::string opened_name_;  // its name
  std::string target_;       // where a link led to that map: the file's full name
};

}  // namespace

namespace host {

Host& system() {
  static PosixHost host;
  return host;
}

}  // namespace host
