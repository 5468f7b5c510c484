#include "host_windows_entries.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

#include "host_windows_files.hpp"
#include "host_windows_names.hpp"

namespace windows {

using host::Error;

namespace {

// The classes FileDispositionInfoEx and FileRenameInfoEx, which this
// toolchain's headers declare only for a version that _WIN32_WINNT never
// reaches.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// No access to the data is asked for, so a file that others hold open
// without sharing is still seen; backup semantics open folders too.
HANDLE open_attributes(const std::wstring& name, DWORD flags = 0) {
  return CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

std::wstring final_name_of(const std::wstring& name) {
  HANDLE h = open_attributes(name);
  if (h == INVALID_HANDLE_VALUE)
    return L"";
  std::wstring final = final_name(h);
  CloseHandle(h);
  return final;
}

// Where the system shows no reparse point for a symbolic link (wine shows
// the file it leads to), the name is a link when the file's final name is
// not the name itself in its folder's final name. Where it cannot tell,
// it is no link.
bool leads_elsewhere(const std::wstring& name, const std::wstring& final) {
  std::wstring full = absolute(name);
  std::size_t cut = full.find_last_of(L'\\');
  if (final.empty() || cut == std::wstring::npos)
    return false;
  std::wstring folder = final_name_of(full.substr(0, cut + 1));
  if (folder.empty())
    return false;
  if (folder.back() != L'\\')
    folder += L'\\';
  if (same_ignoring_case(folder + full.substr(cut + 1), final))
    return false;
  // An 8.3 short name of the file itself.
  std::wstring long_form(final.size() + MAX_PATH, L'\0');
  DWORD got =
      GetLongPathNameW(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
  long_form.resize(got < long_form.size() ? got : 0);
  std::size_t long_cut = long_form.find_last_of(L'\\');
  return long_cut == std::wstring::npos ||
         !same_ignoring_case(folder + long_form.substr(long_cut + 1), final);
}

// Whether the name's last part is an 8.3 short name of a file whose own
// (long) name is another.
bool is_short_alias(const std::wstring& name) {
  std::wstring full = absolute(name);
  std::size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos)
    return false;
  std::wstring long_form(full.size() + MAX_PATH, L'\0');
  DWORD got =
      GetLongPathNameW(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
  if (got == 0 || got >= long_form.size())
    return false;
  long_form.resize(got);
  std::size_t long_cut = long_form.find_last_of(L'\\');
  std::wstring own = long_form.substr(long_cut == std::wstring::npos ? 0 : long_cut + 1);
  return !same_ignoring_case(full.substr(cut + 1), own);
}

// Two names in the folder that differ only in case, one of them this
// one: a folder that tells case (a case-sensitive folder, wine on a Linux
// file system) may hold both, and each call takes either for the name.
bool has_case_twin(const std::wstring& name) {
  std::wstring full = absolute(name);
  std::size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= full.size())
    return false;
  const std::wstring last = full.substr(cut + 1);
  std::wstring pattern = full;
  pattern.back() = L'?';
  WIN32_FIND_DATAW entry;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  int alike = 0;
  do
    alike += same_ignoring_case(last, entry.cFileName);
  while (alike < 2 && FindNextFileW(find, &entry));
  FindClose(find);
  return alike > 1;
}

host::Kind kind_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return host::Kind::other;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      IsReparseTagNameSurrogate(tag.ReparseTag))
    return host::Kind::link;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return host::Kind::folder;
  return GetFileType(h) == FILE_TYPE_DISK ? host::Kind::regular : host::Kind::other;
}

Error state_of_wide(const std::wstring& name, host::FileState& st) {
  if (is_device(name))
    return Error::not_found;
  HANDLE h = open_attributes(name);
  if (h == INVALID_HANDLE_VALUE)
    return failure();
  bool known = state(h, st);
  DWORD why = GetLastError();
  CloseHandle(h);
  return known ? Error(Error::none) : failure(why);
}

// The file takes the name through its own handle, with POSIX semantics:
// a file that had the name may still be open elsewhere (Windows 10 1607
// and later, on NTFS).
bool rename_by_handle(const std::wstring& from, const std::wstring& to, bool replace) {
  std::wstring target = full_name(to);
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (target.empty() || h == INVALID_HANDLE_VALUE) {
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    return false;
  }
  const std::size_t at = offsetof(FILE_RENAME_INFO, FileName);
  const std::size_t size = at + (target.size() + 1) * sizeof(WCHAR);
  std::vector<LONGLONG> buffer(size / sizeof(LONGLONG) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags =
      FILE_RENAME_FLAG_POSIX_SEMANTICS | (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::memcpy(reinterpret_cast<char*>(buffer.data()) + at, target.c_str(),
              (target.size() + 1) * sizeof(WCHAR));
  bool renamed = SetFileInformationByHandle(h, RENAME_INFO_EX, info, static_cast<DWORD>(size)) != 0;
  CloseHandle(h);
  return renamed;
}

// The name goes at once, though the run or another program holds the file
// open (Windows 10 1607 and later, on NTFS).
bool remove_at_once(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  FILE_DISPOSITION_INFO_EX info{FILE_DISPOSITION_FLAG_DELETE |
                                FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  bool removed = SetFileInformationByHandle(h, DISPOSITION_INFO_EX, &info, sizeof info) != 0;
  CloseHandle(h);
  return removed;
}

// Devices are refused by name, before anything opens them: opening some
// (a serial port) may wait.
bool is_disk_name(const std::wstring& wide, Error& error) {
  if (is_device(wide)) {
    error = {Error::not_found, host::Cause::not_regular};
    return false;
  }
  return true;
}

// What an open of a disk file came to: where it failed, why (a folder is
// refused its opening as a file, access denied); a handle of anything but
// a disk file is refused; the others are remembered with their access.
HANDLE opened(HANDLE h, DWORD why, const std::wstring& wide, DWORD access, Error& error) {
  if (h == INVALID_HANDLE_VALUE) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    error = folder ? Error(Error::not_found, host::Cause::is_a_directory) : failure(why);
    return h;
  }
  if (!is_disk_file(h)) {
    CloseHandle(h);
    error = {Error::not_found, host::Cause::not_regular};
    return INVALID_HANDLE_VALUE;
  }
  remember(h, absolute(wide), access);
  return h;
}

// Whether each link that led to the open file has an owner who may lead
// there, and the name, which Folders::follow made one that is no link,
// still leads to the file. A name that is a link by now, or leads
// elsewhere, was changed meanwhile.
Error led_by_owners(const std::wstring& name, const std::vector<Owner>& owners, HANDLE file) {
  for (const Owner& owner : owners)
    if (!may_lead(owner, file))
      return {Error::denied, host::Cause::others_link};
  HANDLE at = open_attributes(name, FILE_FLAG_OPEN_REPARSE_POINT);
  if (at == INVALID_HANDLE_VALUE)
    return Error::busy;
  host::FileState named, opened;
  const bool same = kind_of(at) != host::Kind::link && state(at, named) && state(file, opened) &&
                    host::same_file(named, opened);
  CloseHandle(at);
  return same ? Error(Error::none) : Error(Error::busy);
}

}  // namespace

HANDLE open_disk_file(const std::wstring& wide, Error& error) {
  if (!is_disk_name(wide, error))
    return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return opened(h, GetLastError(), wide, GENERIC_READ, error);
}

namespace {

// How often, and how many milliseconds apart, a map that another program
// shares with no writer is tried again: another run holds it unlocked for
// a moment after its open, and before its end.
constexpr int HELD_TRIES = 10;
constexpr DWORD HELD_WAIT = 20;

// Whether another run holds the lock of the map that the run could not
// open; false where the lock is free, or where the map cannot be opened
// even sharing everything.
bool locked_by_a_run(const std::wstring& wide) {
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool free = lock(h);
  if (free)
    unlock(h);
  CloseHandle(h);
  return !free;
}

// With less access where the run may not have more; it then changes
// nothing. Shared for reading and removing only.
HANDLE open_with_most_access(const std::wstring& wide, DWORD& access) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (DWORD asked : {GENERIC_READ | GENERIC_WRITE | DELETE, GENERIC_READ | DELETE,
                      static_cast<DWORD>(GENERIC_READ)}) {
    h = CreateFileW(wide.c_str(), asked, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    access = asked;
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
      break;
  }
  return h;
}

}  // namespace

HANDLE open_map_file(const std::wstring& wide, Error& error) {
  if (!is_disk_name(wide, error))
    return INVALID_HANDLE_VALUE;
  DWORD access = 0;
  HANDLE h = open_with_most_access(wide, access);
  for (int tries = 1; h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
       ++tries) {
    if (locked_by_a_run(wide)) {
      error = Error::busy;
      return h;
    }
    if (tries == HELD_TRIES) {
      error = {Error::busy, host::Cause::in_use};
      return h;
    }
    Sleep(HELD_WAIT);
    h = open_with_most_access(wide, access);
  }
  return opened(h, GetLastError(), wide, access, error);
}

HANDLE open_map(const std::wstring& name, const std::vector<Owner>& owners, bool to_change,
                Error& error) {
  HANDLE h = to_change ? open_map_file(name, error) : open_disk_file(name, error);
  if (h == INVALID_HANDLE_VALUE)
    return h;
  if ((error = led_by_owners(name, owners, h)) != Error::none) {
    forget(h);
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  return h;
}

HANDLE open_own_file(const std::wstring& wide, Error& error) {
  if (is_device(wide)) {
    error = Error::not_found;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = failure();
  } else if (kind_of(h) != host::Kind::regular) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    error = Error::not_found;
  } else {
    remember(h, absolute(wide));
  }
  return h;
}

Error state_of(const std::wstring& wide, host::FileState& st) {
  return state_of_wide(wide, st);
}

Error entry(const std::wstring& wide, host::Entry& entry) {
  entry = host::Entry{};
  if (is_device(wide)) {
    entry.kind = host::Kind::other;
    return Error::none;
  }
  HANDLE h = open_attributes(wide, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE)
    return is_missing(GetLastError()) ? Error(Error::none) : failure();
  entry.kind = kind_of(h);
  CloseHandle(h);
  entry.leads_to_file = state_of_wide(wide, entry.file) == Error::none;
  if ((entry.kind == host::Kind::regular || entry.kind == host::Kind::folder) &&
      leads_elsewhere(wide, final_name_of(wide)))
    entry.kind = host::Kind::link;
  entry.alias = entry.kind != host::Kind::link && is_short_alias(wide);
  return Error::none;
}

// Where the system cannot give the final name, the full one: the name
// itself, which leads to the same file.
std::string resolve(const std::wstring& wide) {
  host::FileState st;
  if (state_of_wide(wide, st) != Error::none)
    return "";
  std::wstring final = final_name_of(wide);
  return utf8(final.empty() ? full_name(wide) : final);
}

// A read-only file may not be written; the attribute means nothing for a
// folder.
Error may_write(const std::wstring& wide) {
  if (is_device(wide))
    return {Error::denied, host::Cause::not_regular};
  if (has_case_twin(wide))
    return {Error::denied, host::Cause::case_twin};
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return failure();
  bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (!folder && (attributes & FILE_ATTRIBUTE_READONLY))
    return {Error::denied, host::Cause::permission_denied};
  DWORD access = 0;
  if (!folder && held_by_run(absolute(wide), access))
    return access & GENERIC_WRITE ? Error(Error::none)
                                  : Error(Error::denied, host::Cause::permission_denied);
  HANDLE h = CreateFileW(wide.c_str(), folder ? FILE_ADD_FILE : GENERIC_WRITE, SHARE_ALL, nullptr,
                         OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return failure();
  CloseHandle(h);
  return Error::none;
}

bool exists(const std::string& name) {
  std::wstring wide;
  return path(name, wide) == Error::none &&
         GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Access to its owner and its access control list, so that it can carry
// the map's; where the folder's access does not grant them, without.
HANDLE create(const std::wstring& wide, Error& error) {
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(wide.c_str(), access | WRITE_DAC | WRITE_OWNER, share, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(wide.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  if (h == INVALID_HANDLE_VALUE)
    error = failure();
  else
    remember(h, absolute(wide));
  return h;
}

// The new name must lead to the file itself, not to one that took the
// source's name meanwhile.
Error link(HANDLE h, const std::wstring& wide) {
  std::wstring source = name_of(h);
  if (source.empty())
    return Error::unsupported;
  if (!CreateHardLinkW(wide.c_str(), source.c_str(), nullptr))
    return failure();
  host::FileState linked, own;
  if (state_of_wide(wide, linked) == Error::none && state(h, own) && host::same_file(linked, own))
    return Error::none;
  remove(wide);
  return Error::failed;
}

// A name whose file is moved away is not given up where another file's
// name differs from it only in case (wine on a file system that tells
// case): every call would take that file for it at once.
//
// A plain move is refused (ERROR_ACCESS_DENIED) where another program
// holds the file at `to` open; the move by handle is not. There is no
// folder to bring onto the disk afterwards: MOVEFILE_WRITE_THROUGH has the
// move made on the disk before the call returns.
Error rename(const std::wstring& source, const std::wstring& target, bool replace) {
  if (has_case_twin(source))
    return {Error::denied, host::Cause::case_twin};
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  bool moved = MoveFileExW(source.c_str(), target.c_str(), flags);
  DWORD why = GetLastError();
  moved = moved || (why == ERROR_ACCESS_DENIED && rename_by_handle(source, target, replace));
  if (!moved)
    return failure(why);
  renamed(absolute(source), absolute(target));
  return Error::none;
}

// Where the name cannot go at once, it goes when the last handle on the
// file is closed, by the end of the run at the latest.
Error remove(const std::wstring& wide) {
  if (remove_at_once(wide) || DeleteFileW(wide.c_str()))
    return Error::none;
  return failure();
}

}  // namespace windows
