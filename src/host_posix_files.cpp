#include "host_posix_files.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace posix {

using host::Error;

namespace {

constexpr char ACCESS_ACL[] = "system.posix_acl_access";
// The mark of a rewrite in place, which stays with the map's own file.
constexpr char MARK[] = "user.vantrel.rewrite";

// A time of the file system: seconds and nanoseconds.
using Time = decltype(stat::st_mtim);

std::int64_t nanoseconds(const Time& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The names of the file's extended attributes, each ending in a NUL.
bool attribute_names(int fd, std::vector<char>& names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0)
      return errno == ENOTSUP;
    names.resize(static_cast<std::size_t>(size));
    if (size == 0)
      return true;
    size = flistxattr(fd, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE)  // they grew meanwhile: again
      return false;
  }
}

bool carry_attribute(int from, int to, const char* name) {
  ssize_t length = fgetxattr(from, name, nullptr, 0);
  if (length < 0)
    return false;
  std::vector<char> value(static_cast<std::size_t>(length) + 1);
  length = fgetxattr(from, name, value.data(), value.size());
  return length >= 0 && fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) == 0;
}

// Every attribute of `from`, the access control list among them where
// `with_acl`; an access control list that `to` got from its folder, and
// `from` does not have, goes.
bool carry_attributes(int from, int to, bool with_acl) {
  std::vector<char> names;
  if (!attribute_names(from, names))
    return false;
  bool all = true;
  bool has_acl = false;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (std::strcmp(name, MARK) == 0)
      continue;
    bool acl = std::strcmp(name, ACCESS_ACL) == 0;
    has_acl = has_acl || acl;
    if (!acl || with_acl)
      all = carry_attribute(from, to, name) && all;
  }
  if ((!has_acl || !with_acl) && fremovexattr(to, ACCESS_ACL) != 0 && errno != ENODATA &&
      errno != ENOTSUP)
    all = false;
  return all;
}

Error copy_by_reading(int from, int to, host::Copied& copied) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t got = retry([&] { return read(from, buffer.data(), buffer.size()); });
    if (got <= 0) {
      copied.in_reading = got < 0;
      return got < 0 ? failure() : Error(Error::none);
    }
    if (Error error = write_all(to, buffer.data(), static_cast<std::size_t>(got));
        error != Error::none)
      return error;
    copied.bytes += got;
  }
}

bool at_start(int fd) {
  return lseek(fd, 0, SEEK_CUR) == 0;
}

}  // namespace

Error failure() {
  using host::Cause;
  switch (errno) {
    case ENOENT:
      return {Error::not_found, Cause::no_such_file};
    case ENOTDIR:
      return {Error::not_found, Cause::not_a_directory};
    case ENXIO:  // a socket, or a device without its driver
    case ENODEV:
      return {Error::not_found, Cause::not_regular};
    case EEXIST:
    case ENOTEMPTY:
      return Error::exists;
    case EACCES:
      return {Error::denied, Cause::permission_denied};
    case EPERM:
      return {Error::denied, Cause::not_permitted};
    case EROFS:
      return {Error::denied, Cause::read_only};
    case EISDIR:
      return {Error::denied, Cause::is_a_directory};
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return Error::busy;
    case ENOSPC:
      return {Error::no_space, Cause::no_space};
    case EDQUOT:
      return {Error::no_space, Cause::quota_exceeded};
    case EFBIG:
      return {Error::no_space, Cause::too_large};
    case ENAMETOOLONG:
      return {Error::too_long, Cause::name_too_long};
    case EXDEV:
      return Error::cross_device;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case EMLINK:
      return Error::unsupported;
    case ELOOP:
      return {Error::failed, Cause::too_many_links};
    case EIO:
      return {Error::failed, Cause::io_error};
    case EMFILE:
    case ENFILE:
      return {Error::failed, Cause::too_many_files};
    default:
      return Error::failed;
  }
}

Error write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = retry([=] { return ::write(fd, data, size); });
    if (put < 0)
      return failure();
    if (put == 0)
      return Error::no_space;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return Error::none;
}

int stat_at(int dir, const char* path, int flags, struct stat& st, std::uint64_t& attributes) {
  struct statx x;
  if (statx(dir, path, flags, STATX_BASIC_STATS, &x) != 0)
    return -1;
  st = {};
  st.st_mode = x.stx_mode;
  st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st.st_ino = x.stx_ino;
  st.st_size = static_cast<off_t>(x.stx_size);
  st.st_nlink = x.stx_nlink;
  st.st_uid = x.stx_uid;
  st.st_gid = x.stx_gid;
  st.st_mtim = {static_cast<time_t>(x.stx_mtime.tv_sec), x.stx_mtime.tv_nsec};
  st.st_ctim = {static_cast<time_t>(x.stx_ctime.tv_sec), x.stx_ctime.tv_nsec};
  attributes = x.stx_attributes & x.stx_attributes_mask;
  return 0;
}

void to_state(const struct stat& st, std::uint64_t attributes, host::FileState& state) {
  state.append_only = (attributes & STATX_ATTR_APPEND) != 0;
  state.immutable = (attributes & STATX_ATTR_IMMUTABLE) != 0;
  state.regular = S_ISREG(st.st_mode);
  state.device = st.st_dev;
  state.number = st.st_ino;
  state.size = st.st_size;
  state.modified = nanoseconds(st.st_mtim);
  state.changed = nanoseconds(st.st_ctim);
  state.links = st.st_nlink;
  state.owner = st.st_uid;
  state.group = st.st_gid;
  state.mode = st.st_mode & 07777;
}

// As cp -p does, after the data, so that no write takes away the set-id
// bits or the capabilities: the owner where the process may give it, else
// the group alone, then the attributes and the access control list, then
// the permission bits. Where the group cannot be given, the group class
// gets no more than others get, and no access control list is carried.
// Carried is what ends up the same: a file system without owners or
// permission bits of its own files (FAT) gives both files the same ones.
Error carry_metadata(int from, const host::FileState& state, int to) {
  const uid_t uid = state.owner;
  const gid_t gid = state.group;
  bool owner = fchown(to, uid, gid) == 0;
  bool group = owner || fchown(to, static_cast<uid_t>(-1), gid) == 0;
  bool attributes = carry_attributes(from, to, group);
  mode_t mode = state.mode;
  if (!owner)
    mode &= ~S_ISUID;
  if (!group)
    mode = (mode & ~(S_ISGID | S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
  fchmod(to, mode);
  struct stat now;
  bool same = fstat(to, &now) == 0 && now.st_uid == uid && now.st_gid == gid &&
              (now.st_mode & 07777) == state.mode;
  return same && attributes ? Error(Error::none) : Error(Error::denied);
}

Error carry_times(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0)
    return failure();
  const Time times[2] = {st.st_atim, st.st_mtim};
  return futimens(to, times) == 0 ? Error(Error::none) : failure();
}

// A clone shares the bytes where the file system can; otherwise the kernel
// copies them; otherwise they pass through here. A failure inside the
// kernel is met again by the plain copy from where it stopped, which tells
// a failed read from a failed write.
host::Copied copy(int from, int to) {
  host::Copied copied;
  struct stat st;
  if (at_start(from) && at_start(to) && fstat(from, &st) == 0 && ioctl(to, FICLONE, from) == 0) {
    copied.bytes = st.st_size;
    if (lseek(to, st.st_size, SEEK_SET) < 0 || lseek(from, st.st_size, SEEK_SET) < 0)
      copied.error = failure();
    return copied;
  }
  for (;;) {
    ssize_t moved = retry([=] { return copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0); });
    if (moved == 0)
      return copied;
    if (moved < 0)
      break;
    copied.bytes += moved;
  }
  copied.error = copy_by_reading(from, to, copied);
  return copied;
}

Error read_mark(int fd, std::string& mark) {
  for (;;) {
    ssize_t size = fgetxattr(fd, MARK, nullptr, 0);
    if (size < 0)
      return errno == ENODATA ? Error(Error::not_found) : failure();
    mark.resize(static_cast<std::size_t>(size));
    size = fgetxattr(fd, MARK, mark.data(), mark.size());
    if (size >= 0) {
      mark.resize(static_cast<std::size_t>(size));
      return Error::none;
    }
    if (errno != ERANGE)  // it grew meanwhile: again
      return errno == ENODATA ? Error(Error::not_found) : failure();
  }
}

Error write_mark(int fd, const std::string& mark) {
  return fsetxattr(fd, MARK, mark.data(), mark.size(), 0) == 0 ? Error(Error::none) : failure();
}

Error remove_mark(int fd) {
  return fremovexattr(fd, MARK) == 0 || errno == ENODATA ? Error(Error::none) : failure();
}

}  // namespace posix
