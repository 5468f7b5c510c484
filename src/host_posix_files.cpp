#include "host_posix_files.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace posix {

namespace {

// The signals that end a run, and that may not end it in the midst of
// putting a file in place.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaddset(&set, sig);
  return set;
}

// Holds the ending signals while it lives, then restores the mask as it was.
class Held {
 public:
  Held() {
    sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~Held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  sigset_t before_;
};

// The names of new files, where a signal handler can reach them.
constexpr int SLOTS = 4;
char named[SLOTS][PATH_MAX + 64];
volatile sig_atomic_t slot_used[SLOTS];

void remember_name(const std::string& path) {
  for (int i = 0; i < SLOTS; ++i) {
    if (!slot_used[i] && path.size() < sizeof named[i]) {
      std::memcpy(named[i], path.c_str(), path.size() + 1);
      slot_used[i] = 1;
      return;
    }
  }
}

void forget_name(const std::string& path) {
  for (int i = 0; i < SLOTS; ++i)
    if (slot_used[i] && path == named[i])
      slot_used[i] = 0;
}

// Removes the named new files, then ends the run as the signal would have.
void on_ending_signal(int sig) {
  for (int i = 0; i < SLOTS; ++i)
    if (slot_used[i])
      unlink(named[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Signals that the run was started to ignore stay ignored.
void catch_ending_signals() {
  static bool caught = false;
  if (caught)
    return;
  caught = true;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_mask = ending_signals();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

bool sync_folder(const std::string& folder) {
  int fd = retry([&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0)
    return false;
  // A folder that cannot be synced at all (EINVAL) has nothing to bring out.
  bool synced = retry([=] { return fsync(fd); }) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

std::string unique_name(const std::string& folder, const std::string& base) {
  static unsigned counter = 0;
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%ld-%u.new", static_cast<long>(getpid()), ++counter);
  return folder + "." + base + tail;
}

bool carry_attributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0)
    return size == 0 || errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = flistxattr(from, names.data(), names.size());
  if (size < 0)
    return false;
  bool all = true;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    std::vector<char> value(length > 0 ? static_cast<std::size_t>(length) : 1);
    length = length < 0 ? length : fgetxattr(from, name, value.data(), value.size());
    all = all && length >= 0 && fsetxattr(to, name, value.data(), length, 0) == 0;
  }
  return all;
}

Copy copy_by_reading(int from, int to) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t got = retry([&] { return read(from, buffer.data(), buffer.size()); });
    if (got < 0)
      return Copy::ReadFailed;
    if (got == 0)
      return Copy::Done;
    if (!write_all(to, buffer.data(), static_cast<std::size_t>(got)))
      return Copy::WriteFailed;
  }
}

bool at_start(int fd) {
  return lseek(fd, 0, SEEK_CUR) == 0;
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = retry([=] { return ::write(fd, data, size); });
    if (put <= 0)
      return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool to_state(const struct stat& st, FileState& state) {
  state.regular = S_ISREG(st.st_mode);
  state.device = st.st_dev;
  state.number = st.st_ino;
  state.size = st.st_size;
  state.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  state.links = st.st_nlink;
  return true;
}

// As cp -p does: the owner where the process may give it, else the group
// alone; bits that would give more than the map gives are dropped.
bool carry_metadata(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0)
    return false;
  bool owner = fchown(to, st.st_uid, st.st_gid) == 0;
  bool group = owner || fchown(to, static_cast<uid_t>(-1), st.st_gid) == 0;
  mode_t mode = st.st_mode & 07777;
  if (!owner)
    mode &= ~S_ISUID;
  if (!group)
    mode &= ~(S_ISGID | S_IRWXG);
  bool bits = fchmod(to, mode) == 0;
  bool attributes = carry_attributes(from, to);
  return owner && group && bits && attributes;
}

// A clone shares the bytes where the file system can; otherwise the kernel
// copies them; otherwise they pass through here. A failure inside the
// kernel is met again by the plain copy from where it stopped, which tells
// a failed read from a failed write.
Copy copy(int from, int to) {
  if (at_start(from) && at_start(to) && ioctl(to, FICLONE, from) == 0)
    return lseek(to, 0, SEEK_END) >= 0 && lseek(from, 0, SEEK_END) >= 0 ? Copy::Done
                                                                        : Copy::WriteFailed;
  for (;;) {
    ssize_t moved = retry([=] { return copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0); });
    if (moved == 0)
      return Copy::Done;
    if (moved < 0)
      return copy_by_reading(from, to);
  }
}

void hold_signals(bool hold) {
  sigset_t set = ending_signals();
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int NewFiles::create(const char* beside) {
  catch_ending_signals();
  std::string name = beside;
  std::size_t cut = name.rfind('/') + 1;  // 0 when there is no folder part
  NewFile file{cut == 0 ? "./" : name.substr(0, cut), name.substr(cut), ""};
  int fd = retry([&] { return open(file.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0) {
    files_[fd] = file;
    return fd;
  }
  for (int attempt = 0; attempt < 100 && fd < 0 && (attempt == 0 || errno == EEXIST); ++attempt) {
    Held held;
    file.path = unique_name(file.folder, file.base);
    fd =
        retry([&] { return open(file.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd >= 0)
      remember_name(file.path);
  }
  if (fd >= 0)
    files_[fd] = file;
  return fd;
}

// A file made without a name is linked into its folder just before the
// rename; the name it gets then is one that nothing else has.
bool NewFiles::give_name(int fd, NewFile& file) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Held held;
    std::string path = unique_name(file.folder, file.base);
    int linked = linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT)  // no /proc: the privileged way
      linked = linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      file.path = path;
      remember_name(path);
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Renames the new file over `name`; on failure removes it.
static Put put_over(const std::string& path, const char* name) {
  if (rename(path.c_str(), name) == 0)
    return Put::Done;
  unlink(path.c_str());
  return Put::Failed;
}

// The new file and the one at `name` trade names in one step; what now
// has the new file's name is what stood at `name`, and goes. Where that
// was not the file as expected (another program saved or changed it just
// now), they trade back. Where the file system cannot trade, a plain rename.
Put NewFiles::exchange(NewFile& file, const char* name, const FileState& only_over) {
  const char* path = file.path.c_str();
  if (renameat2(AT_FDCWD, path, AT_FDCWD, name, RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return put_over(file.path, name);
    unlink(path);
    return Put::Failed;
  }
  struct stat st;
  FileState was;
  if (stat(path, &st) == 0 && to_state(st, was) && unchanged(only_over, was))
    return unlink(path) == 0 ? Put::Done : Put::Failed;  // failed: the old map stays, named
  // Had the trade back failed, the other program's file would keep the new
  // file's name, and stay.
  if (renameat2(AT_FDCWD, path, AT_FDCWD, name, RENAME_EXCHANGE) == 0)
    unlink(path);
  return Put::Changed;
}

Put NewFiles::replace(int fd, const char* name, const FileState* only_over) {
  auto found = files_.find(fd);
  if (found == files_.end())
    return Put::Failed;
  NewFile& file = found->second;
  if (file.path.empty() && !give_name(fd, file))
    return Put::Failed;
  Put put;
  {
    Held held;
    put = only_over ? exchange(file, name, *only_over) : put_over(file.path, name);
    forget_name(file.path);
  }
  std::string folder = file.folder;
  files_.erase(found);
  return put == Put::Done && !sync_folder(folder) ? Put::Failed : put;
}

void NewFiles::discard(int fd) {
  auto found = files_.find(fd);
  if (found == files_.end())
    return;
  if (!found->second.path.empty()) {
    Held held;
    unlink(found->second.path.c_str());
    forget_name(found->second.path);
  }
  files_.erase(found);
}

}  // namespace posix
