#include "host_windows_folders.hpp"

#include <winioctl.h>

#include <cstddef>
#include <cstring>

#include "host_windows_files.hpp"
#include "host_windows_names.hpp"

namespace windows {

using host::Error;

namespace {

// Reparse points within reparse points, as many as the system follows.
constexpr int MOST_LINKS = 63;

// Others may still read the folder and make, rename and remove names in it;
// no one renames or removes the folder itself.
constexpr DWORD HELD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

const Error OTHERS_LINK(Error::denied, host::Cause::others_link);

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The length of a full name's root: "C:\", "\\server\share\", "\\?\C:\",
// "\\?\UNC\server\share\"; 0 for a name that is not full.
std::size_t root_length(const std::wstring& name) {
  auto past_parts = [&](std::size_t at, int parts) {
    for (; parts > 0; --parts) {
      std::size_t cut = name.find(L'\\', at);
      if (cut == std::wstring::npos)
        return name.size();
      at = cut + 1;
    }
    return at;
  };
  if (is_prefixed(name)) {
    bool unc = name.size() >= 8 && same_ignoring_case(name.data() + 4, 4, L"UNC\\", 4);
    return unc ? past_parts(8, 2) : past_parts(4, 1);
  }
  if (name.compare(0, 2, L"\\\\") == 0)
    return past_parts(2, 2);
  if (name.size() >= 3 && name[1] == L':' && name[2] == L'\\')
    return 3;
  return 0;
}

// How much of `name` is parts that `folder` begins with too, compared as
// the system compares names.
std::size_t shared_start(const std::wstring& name, const std::wstring& folder) {
  std::size_t shared = 0;
  for (std::size_t at = 0;;) {
    std::size_t end = name.find(L'\\', at);
    std::size_t folder_end = folder.find(L'\\', at);
    std::size_t part_end = end == std::wstring::npos ? name.size() : end;
    std::size_t folder_part_end = folder_end == std::wstring::npos ? folder.size() : folder_end;
    if (part_end != folder_part_end ||
        !same_ignoring_case(name.data() + at, part_end - at, folder.data() + at, part_end - at))
      return shared;
    shared = part_end;
    if (end == std::wstring::npos || folder_end == std::wstring::npos)
      return shared;
    at = end + 1;
  }
}

// Where the parts that the owner rule judges begin in the full name: a
// name that starts at the current folder is judged past the current
// folder's own name (the current folder is where the run stands, however
// it was reached); any other name from its root on.
std::size_t judged_start(const std::string& typed, const std::wstring& full) {
  bool from_here =
      typed.empty() || (!is_separator(typed[0]) && !(typed.size() >= 2 && typed[1] == ':'));
  if (!from_here)
    return 0;
  std::wstring name = plain(full);
  return shared_start(name, plain(full_name(L"."))) + (full.size() - name.size());
}

std::wstring joined(const std::wstring& folder, const std::wstring& part) {
  return folder.back() == L'\\' ? folder + part : folder + L'\\' + part;
}

// The folder a full name is in; a root for a name in a root.
std::wstring folder_of(const std::wstring& name) {
  std::size_t cut = name.rfind(L'\\');
  std::size_t root = root_length(name);
  return name.substr(0, cut == std::wstring::npos || cut < root ? root : cut);
}

// How often, and how many milliseconds apart, a folder that another
// program has open to rename or remove it is tried again: a scanner holds
// one so for a moment.
constexpr int HELD_TRIES = 10;
constexpr DWORD HELD_WAIT = 20;

// A folder, held where the runner may list or pass through it; where it
// may neither, only found. A link is opened itself unless `follow`.
HANDLE open_folder(const std::wstring& name, bool follow, Error& error) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 1;; ++tries) {
    for (DWORD access : {static_cast<DWORD>(FILE_GENERIC_READ | FILE_TRAVERSE),
                         static_cast<DWORD>(FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE),
                         static_cast<DWORD>(FILE_READ_ATTRIBUTES | SYNCHRONIZE)}) {
      h = CreateFileW(name.c_str(), access, HELD_SHARING, nullptr, OPEN_EXISTING, flags, nullptr);
      if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
        break;
    }
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        tries == HELD_TRIES)
      break;
    Sleep(HELD_WAIT);
  }
  if (h == INVALID_HANDLE_VALUE)
    error = failure();
  return h;
}

// A junction's and a symbolic link's reparse data (REPARSE_DATA_BUFFER,
// which the headers of user programs leave out): the offsets and lengths
// of the names, then a symbolic link's flags, then the names.
struct Reparse {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD target_offset;
  WORD target_length;
  WORD print_offset;
  WORD print_length;
};

// What a junction or a symbolic link stands for.
struct LinkTarget {
  DWORD tag = 0;
  std::wstring name;      // as the data gives it: "\??\C:\maps" for a full one
  bool relative = false;  // a symbolic link's, from the link's folder on
};

bool read_target(HANDLE h, LinkTarget& target) {
  std::vector<LONGLONG> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(LONGLONG));
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)), &got, nullptr) ||
      got < sizeof(Reparse))
    return false;
  const auto* point = reinterpret_cast<const Reparse*>(buffer.data());
  std::size_t names = sizeof(Reparse);
  ULONG flags = 0;
  if (point->tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < names + sizeof flags)
      return false;
    std::memcpy(&flags, reinterpret_cast<const char*>(buffer.data()) + names, sizeof flags);
    names += sizeof flags;
  } else if (point->tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  if (names + point->target_offset + point->target_length > got)
    return false;
  const char* name = reinterpret_cast<const char*>(buffer.data()) + names + point->target_offset;
  target.tag = point->tag;
  target.name.resize(point->target_length / sizeof(WCHAR));
  std::memcpy(target.name.data(), name, target.name.size() * sizeof(WCHAR));
  target.relative = flags & SYMLINK_FLAG_RELATIVE;
  return true;
}

// A volume mounted on a folder: a junction to a volume's own name, as a
// Unix mount point is, and nobody's link.
bool is_mounted_volume(HANDLE h) {
  LinkTarget target;
  return read_target(h, target) && target.tag == IO_REPARSE_TAG_MOUNT_POINT &&
         target.name.compare(0, 11, L"\\??\\Volume{") == 0;
}

// A junction or a symbolic link: a reparse point that stands for another
// name. Other reparse points (a file kept in the cloud, a deduplicated
// one, a volume mounted there) are the folder itself.
bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(tag.ReparseTag) && !is_mounted_volume(h);
}

// The name's own entry, a link itself rather than what it leads to, with
// access to its owner where the runner has that: a link's owner may be
// read where its folder may not be listed (as "C:\Documents and Settings").
HANDLE open_entry(const std::wstring& name) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, flags,
                    nullptr);
  return h;
}

bool link_owner(const std::wstring& name, Owner& owner) {
  HANDLE h = open_entry(name);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool known = owner_of(h, owner);
  CloseHandle(h);
  return known;
}

// The full name that the link at the full name `link` stands for, without
// "." and ".." parts, as the calls take it; empty where it is no name on a
// drive or a server's share.
std::wstring target_of(const std::wstring& link, const LinkTarget& target) {
  std::wstring name = target.name;
  if (target.relative) {
    const std::wstring folder = folder_of(link);
    name = !name.empty() && name[0] == L'\\'
               ? folder.substr(0, root_length(folder)) + name.substr(1)
               : joined(folder, name);
  } else if (name.compare(0, 4, L"\\??\\") == 0) {
    name[1] = L'\\';  // \??\C:\maps is \\?\C:\maps
  } else {
    return L"";
  }
  const std::wstring full = full_name(plain(name));
  if (full.empty() || is_prefixed(full) || root_length(full) == 0)
    return L"";
  std::wstring called = as_called(full);
  const std::size_t root = root_length(called);
  while (called.size() > root && called.back() == L'\\')
    called.pop_back();
  return called;
}

}  // namespace

// The name that path() gave made full, without a separator at its end but
// a root's.
Error Folders::full(const std::string& name, std::wstring& wide, std::size_t& judged_from) {
  std::wstring full = absolute(wide);
  std::size_t root = root_length(full);
  if (full.empty() || root == 0)
    return {Error::not_found, host::Cause::no_such_file};
  while (full.size() > root && full.back() == L'\\')
    full.pop_back();
  judged_from = judged_start(name, full);
  wide = full;
  return Error::none;
}

Error Folders::reach(const std::string& name, std::wstring& wide) {
  if (Error error = path(name, wide); error != Error::none || is_device(wide))
    return error;
  // A name that was given with the prefix keeps it: it is not to be made
  // plain by the system's rules.
  std::wstring given;
  const bool prefixed = utf16(name, given) && is_prefixed(given);
  std::size_t judged_from = 0;
  if (Error error = full(name, wide, judged_from); error != Error::none)
    return error;
  int hops = 0;
  if (Error error = by_held(wide, judged_from, hops); error != Error::none)
    return error;
  if (!prefixed)
    wide = as_called(wide);
  return Error::none;
}

// The full name by its folder's held name, the folder walked and held; a
// root by its own held name.
Error Folders::by_held(std::wstring& wide, std::size_t judged_from, int& hops) {
  const bool is_root = wide.size() <= root_length(wide);
  Error error;
  long at = walk(is_root ? wide : folder_of(wide), judged_from, hops, error);
  if (at < 0)
    return error;
  wide = is_root ? held_[at].name : joined(held_[at].name, wide.substr(wide.rfind(L'\\') + 1));
  return Error::none;
}

// Each link's target is judged from its root on: the parts of a link's
// own text are no folder the run stands in.
Error Folders::follow(std::wstring& wide, std::vector<Owner>& owners) {
  if (is_device(wide))
    return Error::none;
  for (int hops = 0;;) {
    HANDLE h = open_entry(wide);
    if (h == INVALID_HANDLE_VALUE)
      return Error::none;  // the map's own open says why
    const bool link = is_link(h);
    LinkTarget target;
    Owner owner;  // empty where unknown, which no owner may be
    const bool read = link && read_target(h, target);
    if (link)
      owner_of(h, owner);
    CloseHandle(h);
    if (!link)
      return Error::none;
    std::wstring name = read ? target_of(wide, target) : L"";
    if (name.empty())
      return Error::failed;
    if (is_device(name))
      return {Error::not_found, host::Cause::not_regular};
    if (++hops > MOST_LINKS)
      return {Error::failed, host::Cause::too_many_links};
    owners.push_back(owner);
    if (Error error = by_held(name, 0, hops); error != Error::none)
      return error;
    wide = as_called(name);
  }
}

Error Folders::folder(const std::string& name, std::wstring& wide) {
  const std::string folder = name.empty() ? "." : name;
  if (Error error = path(folder, wide); error != Error::none)
    return error;
  if (is_device(wide))
    return {Error::not_found, host::Cause::not_a_directory};
  std::size_t judged_from = 0;
  if (Error error = full(folder, wide, judged_from); error != Error::none)
    return error;
  Error error;
  int hops = 0;
  long at = walk(wide, judged_from, hops, error);
  if (at < 0)
    return error;
  wide = as_called(held_[at].name);
  return Error::none;
}

void Folders::release() {
  for (const Held& folder : held_)
    CloseHandle(folder.handle);
  held_.clear();
  reached_.clear();
}

// From the root on, each part held once its folder is; a part that a name
// reached before is not opened again.
long Folders::walk(const std::wstring& name, std::size_t judged_from, int& hops, Error& error) {
  const std::size_t root = root_length(name);
  if (root == 0) {
    error = Error::failed;
    return -1;
  }
  std::wstring root_name = name.substr(0, root);
  if (root_name.back() != L'\\')
    root_name += L'\\';
  long at = -1;
  if (auto known = reached_.find(root_name); known != reached_.end()) {
    at = known->second;
  } else {
    HANDLE h = open_folder(root_name, true, error);
    if (h == INVALID_HANDLE_VALUE || (at = settle(h, root_name, -1, hops, error)) < 0)
      return -1;
    reached_.emplace(root_name, at);
  }
  for (std::size_t start = root; start < name.size();) {
    std::size_t end = name.find(L'\\', start);
    if (end == std::wstring::npos)
      end = name.size();
    const std::wstring so_far = name.substr(0, end);
    if (end > start) {
      if (auto known = reached_.find(so_far); known != reached_.end()) {
        at = known->second;
      } else {
        at = step(at, name.substr(start, end - start), end > judged_from, hops, error);
        if (at < 0)
          return -1;
        reached_.emplace(so_far, at);
      }
    }
    start = end + 1;
  }
  return at;
}

// One part in the held folder `parent`: a link is followed where its owner
// may lead there, or where it is not judged.
long Folders::step(long parent, const std::wstring& part, bool judged, int& hops, Error& error) {
  const std::wstring name = joined(held_[parent].name, part);
  HANDLE h = open_folder(name, false, error);
  if (h == INVALID_HANDLE_VALUE)
    return -1;
  if (!is_link(h))
    return settle(h, name, parent, hops, error);
  CloseHandle(h);
  if (++hops > MOST_LINKS) {
    error = {Error::failed, host::Cause::too_many_links};
    return -1;
  }
  Owner owner;
  bool owner_known = link_owner(name, owner);
  HANDLE target = open_folder(name, true, error);
  if (target == INVALID_HANDLE_VALUE)
    return -1;
  if (judged && !(owner_known && may_lead(owner, target))) {
    CloseHandle(target);
    error = OTHERS_LINK;
    return -1;
  }
  return settle(target, name, parent, hops, error);
}

// The folder open as `h`, reached by `name`, held unless it is held
// already. Where its own full name is not in the folder it was reached
// from (a link led elsewhere; a link the system does not show as one, as
// wine shows none; a drive that SUBST made), the parts of that name are
// held too, and later names go by it.
long Folders::settle(HANDLE h, const std::wstring& name, long parent, int& hops, Error& error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    error = failure();
    CloseHandle(h);
    return -1;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    error = {Error::not_found, host::Cause::not_a_directory};
    return -1;
  }
  const std::uint64_t number =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const std::wstring own = final_name(h);
  long at = -1;
  for (std::size_t i = 0; i < held_.size() && at < 0; ++i)
    if (held_[i].volume == info.dwVolumeSerialNumber && held_[i].number == number)
      at = static_cast<long>(i);
  if (at >= 0) {
    CloseHandle(h);
  } else {
    held_.push_back({h, info.dwVolumeSerialNumber, number, own.empty() ? name : own});
    at = static_cast<long>(held_.size() - 1);
    reached_.emplace(held_[at].name, at);
  }
  const bool in_place = parent < 0
                            ? root_length(own) >= own.size()
                            : same_ignoring_case(plain(folder_of(own)), plain(held_[parent].name));
  if (own.empty() || in_place)
    return at;
  if (++hops > MOST_LINKS) {
    error = {Error::failed, host::Cause::too_many_links};
    return -1;
  }
  long again = walk(own, 0, hops, error);
  if (again >= 0 && again != at)
    error = Error::busy;  // it was moved meanwhile
  return again == at ? at : -1;
}

}  // namespace windows
