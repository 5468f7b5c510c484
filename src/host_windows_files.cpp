#include "host_windows_files.hpp"

#include <aclapi.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_windows_names.hpp"

namespace windows {

using host::Error;

namespace {

// FILETIME counts 100 ns from 1601; FileState counts nanoseconds from 1970
// (so that 64 bits hold them until the year 2262).
constexpr std::int64_t TICKS_1601_TO_1970 = 116444736000000000;

// Read and write in parts of at most this many bytes.
constexpr DWORD PART = 1u << 30;

std::int64_t nanoseconds(std::uint64_t ticks) {
  return (static_cast<std::int64_t>(ticks) - TICKS_1601_TO_1970) * 100;
}

std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The stream that marks a rewrite in place.
constexpr wchar_t MARK[] = L":vantrel.rewrite";

// Named data streams beside the file's own data ("e1m1.map:notes"), which
// a new file would not have; the mark of a rewrite is not the map's own.
// A file system without streams, or that cannot list them, has none as far
// as the run can tell.
bool has_named_streams(HANDLE h) {
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the entries
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  if (!GetFileInformationByHandleEx(h, FileStreamInfo, buffer.data(), size))
    return GetLastError() == ERROR_MORE_DATA;
  const char* bytes = reinterpret_cast<const char*>(buffer.data());
  for (DWORD at = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(bytes + at);
    std::wstring name(entry->StreamName, entry->StreamNameLength / sizeof(WCHAR));
    if (name != L"::$DATA" && name != std::wstring(MARK) + L":$DATA")
      return true;
    if (entry->NextEntryOffset == 0)
      return false;
    at += entry->NextEntryOffset;
  }
}

// The attributes that say how the file is to be treated; never read-only,
// which would keep the run from replacing it next time.
bool carry_attributes(HANDLE from, HANDLE to) {
  constexpr DWORD CARRIED = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  BY_HANDLE_FILE_INFORMATION source, target;
  if (!GetFileInformationByHandle(from, &source) || !GetFileInformationByHandle(to, &target))
    return false;
  DWORD wanted = source.dwFileAttributes & CARRIED;
  if ((target.dwFileAttributes & CARRIED) == wanted)
    return true;
  FILE_BASIC_INFO basic{};  // times of zero are left as they are
  basic.FileAttributes = wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A file's owner and access control list, as the system gives them.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  bool protected_dacl = false;  // takes nothing from its folder
  PSECURITY_DESCRIPTOR descriptor = nullptr;

  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (descriptor)
      LocalFree(descriptor);
  }

  bool read(HANDLE h) {
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, what, &owner, nullptr, &dacl, nullptr, &descriptor) !=
        ERROR_SUCCESS)
      return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    protected_dacl = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                     (control & SE_DACL_PROTECTED);
    return true;
  }

  // A list with no entry from the folder (wine makes every list so) is
  // set as protected: set otherwise, it would gain the folder's entries.
  bool inherits() const {
    if (protected_dacl || !dacl)
      return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* entry = nullptr;
      if (GetAce(dacl, i, reinterpret_cast<void**>(&entry)) && (entry->AceFlags & INHERITED_ACE))
        return true;
    }
    return false;
  }
};

// Wine keeps a file's access as its Unix permission bits, and turns any
// owner or access list set on a file into bits of its own (rwxrwxr-x for
// a list that gives only the owner access): under wine none is set, and a
// map whose access a new file does not have already is rewritten in place.
bool sets_access_as_given() {
  static const bool as_given =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
  return as_given;
}

bool same_owner(PSID a, PSID b) {
  return a && b ? EqualSid(a, b) != 0 : a == b;
}

// The same entries in the same order.
bool same_entries(PACL a, PACL b) {
  if (!a || !b)
    return a == b;
  ACL_SIZE_INFORMATION size_a, size_b;
  if (!GetAclInformation(a, &size_a, sizeof size_a, AclSizeInformation) ||
      !GetAclInformation(b, &size_b, sizeof size_b, AclSizeInformation))
    return false;
  return size_a.AceCount == size_b.AceCount && size_a.AclBytesInUse == size_b.AclBytesInUse &&
         std::memcmp(a + 1, b + 1, size_a.AclBytesInUse - sizeof(ACL)) == 0;
}

// The owner and the access control list, each only where it differs (a
// file made in the map's folder mostly has both already), and each where
// the process may give it.
bool carry_security(HANDLE from, HANDLE to) {
  Security source, target;
  if (!source.read(from) || !target.read(to))
    return false;
  bool owner = same_owner(source.owner, target.owner);
  bool dacl = same_entries(source.dacl, target.dacl) && source.inherits() == target.inherits();
  if (!sets_access_as_given())
    return owner && dacl;
  owner = owner || SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, source.owner,
                                   nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  const SECURITY_INFORMATION how = source.inherits() ? UNPROTECTED_DACL_SECURITY_INFORMATION
                                                     : PROTECTED_DACL_SECURITY_INFORMATION;
  dacl = dacl || SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | how, nullptr,
                                 nullptr, source.dacl, nullptr) == ERROR_SUCCESS;
  return owner && dacl;
}

// The SID's own bytes, which are alike for alike SIDs.
Owner bytes_of(PSID sid) {
  if (!sid || !IsValidSid(sid))
    return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return Owner(bytes, bytes + GetLengthSid(sid));
}

Owner token_owner(HANDLE token, TOKEN_INFORMATION_CLASS which) {
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<LONGLONG> buffer(size / sizeof(LONGLONG) + 1);  // aligned for the SID in it
  if (size == 0 || !GetTokenInformation(token, which, buffer.data(), size, &size))
    return {};
  return bytes_of(which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

// The runner's user and the owner its files get, read once from its token.
struct Runner {
  Owner user;
  Owner owner;
};

const Runner& runner() {
  static const Runner known = [] {
    Runner found;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      found.user = token_owner(token, TokenUser);
      found.owner = token_owner(token, TokenOwner);
      CloseHandle(token);
    }
    return found;
  }();
  return known;
}

// What the run knows of its own open files: the name it opened or made
// each by, and the volume it lies on, which cannot change while it is
// open (wine's own answer is out of date once the file was renamed by
// name: a volume 0, the old name).
struct Known {
  std::wstring name;
  std::uint64_t device;
  DWORD access;
};

std::map<HANDLE, Known>& known() {
  static std::map<HANDLE, Known> files;
  return files;
}

bool leads_to(const std::wstring& name, const host::FileState& file) {
  if (name.empty())
    return false;
  HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  host::FileState st;
  bool same = state(h, st) && host::same_file(st, file);
  CloseHandle(h);
  return same;
}

Error copy_part(HANDLE from, HANDLE to, std::vector<char>& buffer, host::Copied& copied,
                bool& done) {
  DWORD got = 0;
  if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    done = true;
    if (GetLastError() == ERROR_BROKEN_PIPE)
      return Error::none;
    copied.in_reading = true;
    return failure();
  }
  done = got == 0;
  if (done)
    return Error::none;
  if (Error error = write_all(to, buffer.data(), got); error != Error::none) {
    done = true;
    return error;
  }
  copied.bytes += got;
  return Error::none;
}

}  // namespace

Error write_all(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD part = size > PART ? PART : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(h, data, part, &put, nullptr))
      return failure();
    if (put == 0)
      return Error::no_space;
    data += put;
    size -= put;
  }
  return Error::none;
}

bool state(HANDLE h, host::FileState& state) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info))
    return false;
  state.regular =
      GetFileType(h) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  state.device = info.dwVolumeSerialNumber;
  state.number = joined(info.nFileIndexHigh, info.nFileIndexLow);
  state.size = static_cast<std::int64_t>(joined(info.nFileSizeHigh, info.nFileSizeLow));
  state.modified =
      nanoseconds(joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  state.links = info.nNumberOfLinks;
  if (auto file = known().find(h); file != known().end())
    state.device = file->second.device;
  FILE_BASIC_INFO basic;
  state.changed = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                      ? nanoseconds(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart))
                      : state.modified;
  return true;
}

bool is_disk_file(HANDLE h) {
  host::FileState st;
  return state(h, st) && st.regular;
}

void remember(HANDLE h, const std::wstring& name, DWORD access) {
  forget(h);
  host::FileState st;
  if (state(h, st))
    known()[h] = Known{name, st.device, access};
}

BOOL lock(HANDLE h) {
  return LockFile(h, 0, 0x40000000, 1, 0);
}

void unlock(HANDLE h) {
  UnlockFile(h, 0, 0x40000000, 1, 0);
}

bool opened_for_writing(HANDLE h) {
  auto file = known().find(h);
  return file != known().end() && (file->second.access & GENERIC_WRITE);
}

bool held_by_run(const std::wstring& full, DWORD& access) {
  for (const auto& file : known())
    if (file.second.name == full) {
      access = file.second.access;
      return true;
    }
  return false;
}

bool is_named(HANDLE h, const std::wstring& wide) {
  host::FileState own, named;
  if (!state(h, own))
    return false;
  HANDLE other = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE)
    return false;
  bool same = state(other, named) && host::same_file(own, named);
  wchar_t system[MAX_PATH + 1] = {};
  bool places = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, system,
                                              MAX_PATH + 1) &&
                (std::wstring(system).rfind(L"FAT", 0) == 0 || std::wstring(system) == L"exFAT");
  if (!same && places) {
    std::wstring mine = final_name(h), theirs = final_name(other);
    same = !mine.empty() && same_ignoring_case(mine, theirs);
  }
  CloseHandle(other);
  return same;
}

void forget(HANDLE h) {
  known().erase(h);
}

void known_as(HANDLE h, const std::wstring& name) {
  if (auto file = known().find(h); file != known().end())
    file->second.name = name;
}

void renamed(const std::wstring& from, const std::wstring& to) {
  for (auto& [h, file] : known())
    if (same_ignoring_case(file.name, from))
      file.name = to;
}

std::wstring name_of(HANDLE h) {
  host::FileState own;
  if (!state(h, own))
    return L"";
  std::wstring final = final_name(h);
  if (leads_to(final, own))
    return final;
  auto file = known().find(h);
  return file != known().end() && leads_to(file->second.name, own) ? file->second.name : L"";
}

HANDLE reopen(HANDLE h, DWORD access, DWORD share, Error& error) {
  std::wstring name = name_of(h);
  if (name.empty()) {
    error = Error::unsupported;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE again = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (again == INVALID_HANDLE_VALUE) {
    error = failure();
    return again;
  }
  host::FileState was, is;
  if (!state(h, was) || !state(again, is) || !host::same_file(was, is)) {
    CloseHandle(again);
    error = Error::busy;
    return INVALID_HANDLE_VALUE;
  }
  return again;
}

// FlushFileBuffers needs a handle with write access; the map is held for
// reading, so its bytes, which other programs wrote, go out through a
// handle of its own.
Error sync(HANDLE h) {
  if (FlushFileBuffers(h))
    return Error::none;
  if (GetLastError() != ERROR_ACCESS_DENIED)
    return failure();
  Error error = Error::none;
  HANDLE writing = reopen(h, GENERIC_WRITE, SHARE_ALL, error);
  if (writing == INVALID_HANDLE_VALUE)
    return error;
  bool flushed = FlushFileBuffers(writing) != 0;
  DWORD why = GetLastError();
  CloseHandle(writing);
  return flushed ? Error(Error::none) : failure(why);
}

bool keeps_named_streams(HANDLE h) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_NAMED_STREAMS);
}

// The mark's stream of the file, by a name that leads to it now.
static std::wstring mark_of(HANDLE h) {
  std::wstring name = name_of(h);
  return name.empty() ? name : name + MARK;
}

// The same, where the file system keeps named streams.
static Error mark_stream(HANDLE h, std::wstring& stream) {
  if (!keeps_named_streams(h))
    return Error::unsupported;
  stream = mark_of(h);
  return stream.empty() ? Error(Error::unsupported) : Error(Error::none);
}

Error read_mark(HANDLE h, std::string& mark) {
  std::wstring stream;
  if (Error error = mark_stream(h, stream); error != Error::none)
    return error;
  HANDLE in = CreateFileW(stream.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    DWORD why = GetLastError();
    return why == ERROR_FILE_NOT_FOUND ? Error(Error::not_found) : failure(why);
  }
  mark.clear();
  char buffer[4096];
  DWORD got = 0;
  bool read = true;
  while ((read = ReadFile(in, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0)
    mark.append(buffer, got);
  CloseHandle(in);
  return read ? Error(Error::none) : Error(Error::failed);
}

Error write_mark(HANDLE h, const std::string& mark) {
  std::wstring stream;
  if (Error error = mark_stream(h, stream); error != Error::none)
    return error;
  HANDLE out = CreateFileW(stream.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE)
    return failure();
  Error error = write_all(out, mark.data(), mark.size());
  if (error == Error::none && !FlushFileBuffers(out))
    error = failure();
  CloseHandle(out);
  return error;
}

Error remove_mark(HANDLE h) {
  std::wstring stream = mark_of(h);
  if (stream.empty() || DeleteFileW(stream.c_str()))
    return Error::none;
  DWORD why = GetLastError();
  return why == ERROR_FILE_NOT_FOUND ? Error(Error::none) : failure(why);
}

bool owner_of(HANDLE h, Owner& owner) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  owner = bytes_of(sid);
  LocalFree(descriptor);
  return !owner.empty();
}

bool is_runner(const Owner& owner) {
  return !owner.empty() && (owner == runner().user || owner == runner().owner);
}

bool may_lead(const Owner& link, HANDLE to) {
  Owner target;
  return is_runner(link) || (!link.empty() && owner_of(to, target) && target == link);
}

bool owned_alike(HANDLE file, HANDLE map) {
  Owner of_file, of_map;
  if (!owner_of(file, of_file))
    return false;
  return is_runner(of_file) || (owner_of(map, of_map) && of_file == of_map);
}

// What a new file in the map's place must carry to be taken for it: its
// attributes, its owner and its access control list. A map with named
// data streams cannot be carried (a new file would not have them), so it
// is rewritten in place, and keeps them.
Error carry_metadata(HANDLE from, HANDLE to) {
  bool attributes = carry_attributes(from, to);
  bool security = carry_security(from, to);
  if (has_named_streams(from))
    return Error::unsupported;
  return attributes && security ? Error(Error::none) : Error(Error::denied);
}

// Times of zero, and attributes of zero, are left as they are.
Error carry_times(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandleEx(from, FileBasicInfo, &times, sizeof times))
    return failure();
  times.ChangeTime.QuadPart = 0;
  times.FileAttributes = 0;
  return SetFileInformationByHandle(to, FileBasicInfo, &times, sizeof times) ? Error() : failure();
}

host::Copied copy(HANDLE from, HANDLE to) {
  host::Copied copied;
  std::vector<char> buffer(1 << 17);
  for (bool done = false; !done;)
    copied.error = copy_part(from, to, buffer, copied, done);
  return copied;
}

}  // namespace windows
