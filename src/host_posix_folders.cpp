#include "host_posix_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "host_posix_files.hpp"

namespace posix {

using host::Error;

std::string self(int fd) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return name;
}

void split(const std::string& name, std::string& folder, std::string& leaf) {
  std::size_t slash = name.rfind('/');
  folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  leaf = name.substr(folder.size());
}

bool owner_may_lead(uid_t link_owner, uid_t owner) {
  return link_owner == geteuid() || link_owner == owner;
}

namespace {

// Links within links, as the kernel follows them at most.
constexpr int MOST_LINKS = 40;
constexpr int FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A folder the runner may search but not read: enough to reach names in it.
constexpr int SEARCH_ONLY = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void close_fd(int fd) {
  if (fd >= 0)
    ::close(fd);
}

// The text of the link that `fd` (O_PATH, not following it) is.
bool link_text(int fd, std::string& text) {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = readlinkat(fd, "", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
    return false;
  text.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

// The mode given to every open, though unused, keeps the fortified build
// calling open itself.
//
// The file that `found` (O_PATH) finds, opened through it, so that no name is
// looked up again; where /proc is missing, by its name without following a
// link, and only where that is still the same regular file.
int reopen(int found, int folder, const std::string& leaf, int flags, const struct stat& st) {
  int fd = retry([&] { return ::open(self(found).c_str(), flags | O_CLOEXEC, 0); });
  if (fd >= 0 || errno != ENOENT)
    return fd;
  fd = retry([&] { return ::openat(folder, leaf.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0); });
  struct stat now;
  if (fd >= 0 && (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev ||
                  now.st_ino != st.st_ino)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

const Error OTHERS_LINK(Error::denied, host::Cause::others_link);

}  // namespace

At Folders::at(const std::string& name, Error& error) {
  At at;
  std::string folder_part;
  split(name, folder_part, at.leaf);
  if (at.leaf.empty() && !name.empty())
    at.leaf = ".";
  at.folder = folder(folder_part, error);
  return at;
}

int Folders::folder(const std::string& name, Error& error) {
  auto known = held_.find(name);
  if (known != held_.end())
    return known->second;
  int hops = 0;
  int fd = walk(AT_FDCWD, name, hops, error);
  if (fd >= 0)
    held_.emplace(name, fd);
  return fd;
}

// One part at a time from `from` (or from `/`), each part opened as a
// folder without following a link; a part that is a link is followed by
// the owner rule. Each folder goes once the next is open.
int Folders::walk(int from, const std::string& path, int& hops, Error& error) {
  const bool absolute = !path.empty() && path[0] == '/';
  // Where the walk stands: `from` itself until its first part, which the
  // walk does not own.
  int at = absolute ? retry([] { return ::open("/", FOLDER, 0); }) : from;
  bool owned = absolute;
  if (at < 0 && absolute) {
    error = failure();
    return -1;
  }
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".")
      continue;
    int next = retry([&] { return ::openat(at, part.c_str(), FOLDER, 0); });
    if (next < 0 && errno == EACCES)
      next = retry([&] { return ::openat(at, part.c_str(), SEARCH_ONLY, 0); });
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR))
      next = follow(at, part, hops, error);
    else if (next < 0)
      error = failure();
    if (owned)
      ::close(at);
    if (next < 0)
      return -1;
    at = next;
    owned = true;
  }
  if (owned)
    return at;
  // Nothing to walk: the folder it starts from, once more.
  int fd =
      at == AT_FDCWD ? retry([] { return ::open(".", FOLDER, 0); }) : fcntl(at, F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    error = failure();
  return fd;
}

// The folder a link in a folder's path leads to, where its owner may lead
// there.
int Folders::follow(int folder, const std::string& part, int& hops, Error& error) {
  int link =
      retry([&] { return ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
  struct stat st;
  std::string text;
  if (link < 0 || fstat(link, &st) != 0 || !S_ISLNK(st.st_mode) || !link_text(link, text)) {
    error = link < 0 ? failure() : Error(Error::not_found, host::Cause::not_a_directory);
    close_fd(link);
    return -1;
  }
  ::close(link);
  if (++hops > MOST_LINKS) {
    error = {Error::failed, host::Cause::too_many_links};
    return -1;
  }
  int target = walk(folder, text, hops, error);
  struct stat to;
  if (target >= 0 && (fstat(target, &to) != 0 || !owner_may_lead(st.st_uid, to.st_uid))) {
    ::close(target);
    error = OTHERS_LINK;
    return -1;
  }
  return target;
}

int Folders::open_file(const At& at, int flags, bool follow_links, Error& error,
                       std::string* reached, host::FileState* state) {
  if (reached)
    reached->clear();
  if (at.folder < 0)
    return -1;
  int folder = at.folder;
  int own_folder = -1;  // a folder a link led to, held here until the end
  std::string leaf = at.leaf;
  std::vector<uid_t> owners;
  int hops = 0;
  struct stat st;
  std::uint64_t attributes = 0;
  int found = -1;
  for (;;) {
    found =
        retry([&] { return ::openat(folder, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
    if (found < 0 || stat_at(found, "", AT_EMPTY_PATH, st, attributes) != 0) {
      error = failure();
      break;
    }
    if (!S_ISLNK(st.st_mode))
      break;
    std::string text, to_folder;
    if (!follow_links || !link_text(found, text) || ++hops > MOST_LINKS) {
      error = follow_links ? Error(Error::failed, host::Cause::too_many_links)
                           : Error(Error::not_found);
      break;
    }
    owners.push_back(st.st_uid);
    ::close(found);
    found = -1;
    split(text, to_folder, leaf);
    int next = walk(folder, to_folder, hops, error);
    close_fd(own_folder);
    own_folder = folder = next;
    if (next < 0)
      break;
  }
  int fd = -1;
  if (found >= 0 && !S_ISLNK(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) {
      error = {Error::not_found,
               S_ISDIR(st.st_mode) ? host::Cause::is_a_directory : host::Cause::not_regular};
    } else {
      bool allowed = true;
      for (uid_t owner : owners)
        allowed = allowed && owner_may_lead(owner, st.st_uid);
      if (!allowed)
        error = OTHERS_LINK;
      else if ((fd = reopen(found, folder, leaf, flags, st)) < 0)
        error = failure();
    }
  }
  close_fd(found);
  if (fd >= 0 && state)
    to_state(st, attributes, *state);
  if (fd >= 0 && reached && own_folder >= 0) {
    std::string name = hold(own_folder);
    own_folder = -1;
    if (name.empty()) {
      ::close(fd);
      error = Error::failed;
      return -1;
    }
    *reached = name + leaf;
  }
  close_fd(own_folder);
  return fd;
}

std::string Folders::dangling(const At& at) {
  if (at.folder < 0)
    return "";
  int folder = at.folder;
  int own_folder = -1;
  std::string leaf = at.leaf;
  int hops = 0;
  std::string result;
  Error error;
  for (;;) {
    int found =
        retry([&] { return ::openat(folder, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
    struct stat st;
    if (found < 0) {
      if (errno == ENOENT && hops > 0) {
        result = hold(own_folder);
        own_folder = -1;
        if (!result.empty())
          result += leaf;
      }
      break;
    }
    std::string text, to_folder;
    bool link = fstat(found, &st) == 0 && S_ISLNK(st.st_mode) && link_text(found, text);
    ::close(found);
    if (!link || ++hops > MOST_LINKS)
      break;
    split(text, to_folder, leaf);
    int next = walk(folder, to_folder, hops, error);
    struct stat to;
    if (next >= 0 && (fstat(next, &to) != 0 || !owner_may_lead(st.st_uid, to.st_uid))) {
      ::close(next);
      next = -1;
    }
    close_fd(own_folder);
    own_folder = folder = next;
    if (next < 0)
      break;
  }
  close_fd(own_folder);
  return result;
}

// A folder reached through a link is held under its full name; where that
// name is held already for another folder (it was swapped meanwhile), the
// two are not mixed up: none is given.
std::string Folders::hold(int fd) {
  std::string text;
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = readlink(self(fd).c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] != '/') {
    ::close(fd);
    return "";
  }
  std::string name(buffer.data(), static_cast<std::size_t>(length));
  if (name.back() != '/')
    name += '/';
  auto known = held_.find(name);
  if (known == held_.end()) {
    held_.emplace(name, fd);
    return name;
  }
  struct stat a, b;
  bool same = fstat(fd, &a) == 0 && fstat(known->second, &b) == 0 && a.st_dev == b.st_dev &&
              a.st_ino == b.st_ino;
  ::close(fd);
  return same ? name : "";
}

std::string Folders::full_name(const std::string& name) {
  Error error;
  int fd = folder(name, error);
  if (fd < 0)
    return "";
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = readlink(self(fd).c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] != '/')
    return "";
  std::string full(buffer.data(), static_cast<std::size_t>(length));
  return full.back() == '/' ? full : full + '/';
}

namespace {

// File systems that compare names byte for byte, unless a folder folds
// their case.
bool byte_names(int folder) {
  struct statfs fs;
  if (fstatfs(folder, &fs) != 0)
    return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      break;
    default:
      return false;
  }
  int flags = 0;
  if (ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0)
    return errno == ENOTTY || errno == EINVAL;
  return (flags & FS_CASEFOLD_FL) == 0;
}

std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// About the bytes a folder's size counts for each of its names.
constexpr std::int64_t BYTES_A_NAME = 24;
// A reading of the folder costs about one probe for this many names.
constexpr std::int64_t NAMES_A_MAP = 20;

}  // namespace

void Folders::look_in(const std::string& name) {
  Error error;
  int fd = folder(name, error);
  if (fd < 0)
    return;
  Listing& listing = listings_[fd];
  listing.fresh = false;
  ++listing.looks;
  if (listing.byte_names < 0)
    listing.byte_names = byte_names(fd) ? 1 : 0;
  struct statx now;
  if (listing.byte_names == 0 ||
      statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_CTIME | STATX_SIZE, &now) != 0)
    return;
  const std::int64_t modified = nanoseconds(now.stx_mtime);
  const std::int64_t changed = nanoseconds(now.stx_ctime);
  if (listing.read && listing.modified == modified && listing.changed == changed) {
    listing.fresh = true;
    return;
  }
  listing.read = false;
  listing.names.clear();
  if (static_cast<std::int64_t>(now.stx_size) / BYTES_A_NAME > NAMES_A_MAP * listing.looks)
    return;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!dir) {
    close_fd(copy);
    return;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir))
    listing.names.insert(entry->d_name);
  const bool whole = errno == 0;
  closedir(dir);
  // The times from before the reading: a change during it reads it again.
  listing.read = listing.fresh = whole;
  listing.modified = modified;
  listing.changed = changed;
}

bool Folders::absent(const At& at) const {
  auto listing = listings_.find(at.folder);
  return listing != listings_.end() && listing->second.fresh &&
         listing->second.names.count(at.leaf) == 0;
}

void Folders::changed() {
  for (auto& [fd, listing] : listings_)
    listing.fresh = false;
}

void Folders::release() {
  for (const auto& [name, fd] : held_)
    ::close(fd);
  held_.clear();
  listings_.clear();
}

}  // namespace posix
