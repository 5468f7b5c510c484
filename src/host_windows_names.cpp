#include "host_windows_names.hpp"

#include <shellapi.h>

#include <cstdint>

#include "wtf8.hpp"

namespace windows {

using host::Error;

namespace {

// Below this many characters every call takes a full name as it is
// (CreateDirectoryW's limit, which leaves room for an 8.3 name in it);
// from it on, only with the \\?\ prefix.
constexpr std::size_t PLAIN_LONGEST = MAX_PATH - 12;

// ERROR_DISK_QUOTA_EXCEEDED, which this toolchain's headers leave out.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

// A name shorter than `start` simply compares as different, since compare() stops at the end of
// the name.
bool starts_with(const std::wstring& name, const wchar_t* start) {
  return name.compare(0, wcslen(start), start) == 0;
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The parts of a name between separators, each as [begin, end).
std::vector<std::pair<std::size_t, std::size_t>> parts(const std::wstring& name) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  // Runs of separators yield no empty parts: `C:\a//b` gives [0,2), [3,4) and [6,7).
  for (std::size_t at = 0; at < name.size();) {
    std::size_t end = at;
    while (end < name.size() && !is_separator(name[end]))
      ++end;
    if (end > at)
      found.emplace_back(at, end);
    at = end + 1;
  }
  return found;
}

// Each part of `typed` that `long_form` gives otherwise than in case is
// taken from it; where the two do not have the same parts, `typed` stays.
std::wstring merged(const std::wstring& typed, const std::wstring& long_form) {
  auto typed_parts = parts(typed);
  auto long_parts = parts(long_form);
  if (typed_parts.size() != long_parts.size())
    return typed;
  std::wstring name;
  // The end of what has been taken from `typed` so far. Separators are copied from there, so they
  // stay as typed: `c:/PROGRA~1/x` with `c:\Program Files\x` gives `c:/Program Files/x`.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < typed_parts.size(); ++i) {
    auto [begin, end] = typed_parts[i];
    auto [long_begin, long_end] = long_parts[i];
    name += typed.substr(copied, begin - copied);
    if (same_ignoring_case(typed.data() + begin, end - begin, long_form.data() + long_begin,
                           long_end - long_begin))
      name += typed.substr(begin, end - begin);
    else
      name += long_form.substr(long_begin, long_end - long_begin);
    copied = end;
  }
  // Keeps trailing separators, or the whole name when it has no parts.
  return name + typed.substr(copied);
}

}  // namespace

bool is_prefixed(const std::wstring& name) {
  return starts_with(name, L"\\\\?\\") || starts_with(name, L"\\\\.\\") ||
         starts_with(name, L"\\??\\");
}

std::size_t units_of(const std::string& name) {
  std::wstring wide;
  if (utf16(name, wide))
    return wide.size();
  return name.size();  // no name at all: as long as its bytes, which are more
}

// By the system's own table of upper case, which CompareStringOrdinal and
// the file systems compare names with, whatever the user's language; where
// ntdll does not give it, by the user's language's.
std::uint32_t folded(std::uint32_t code) {
  if (code >= 0x10000)
    return code;  // the system folds no character beyond the BMP
  using Upcase = WCHAR(WINAPI*)(WCHAR);
  static const Upcase upcase = reinterpret_cast<Upcase>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  wchar_t unit = static_cast<wchar_t>(code);
  if (upcase)
    return upcase(unit);
  CharUpperBuffW(&unit, 1);
  return unit;
}

bool same_ignoring_case(const wchar_t* a, std::size_t a_size, const wchar_t* b,
                        std::size_t b_size) {
  // Takes lengths because the parts lie inside longer strings and have no terminator. The
  // comparison is ordinal, so the user's locale has no say; a failed call counts as different.
  return CompareStringOrdinal(a, static_cast<int>(a_size), b, static_cast<int>(b_size), TRUE) ==
         CSTR_EQUAL;
}

Error failure(DWORD error) {
  using host::Cause;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return {Error::not_found, Cause::no_such_file};
    case ERROR_DIRECTORY:
      return {Error::not_found, Cause::not_a_directory};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return Error::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_OWNER:
      return {Error::denied, Cause::permission_denied};
    case ERROR_WRITE_PROTECT:
      return {Error::denied, Cause::read_only};
    case ERROR_PRIVILEGE_NOT_HELD:
      return {Error::denied, Cause::not_permitted};
    // A file another program has open without sharing what is asked: it
    // may be neither written nor moved nor removed while that lasts.
    case ERROR_SHARING_VIOLATION:
      return {Error::busy, Cause::in_use};
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
      return Error::busy;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {Error::no_space, Cause::no_space};
    case DISK_QUOTA_EXCEEDED:
      return {Error::no_space, Cause::quota_exceeded};
    case ERROR_FILE_TOO_LARGE:
      return {Error::no_space, Cause::too_large};
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return {Error::too_long, Cause::name_too_long};
    case ERROR_NOT_SAME_DEVICE:
      return Error::cross_device;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_TOO_MANY_LINKS:
      return Error::unsupported;
    case ERROR_CANT_RESOLVE_FILENAME:
      return {Error::failed, Cause::too_many_links};
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return {Error::failed, Cause::io_error};
    default:
      return Error::failed;
  }
}

bool utf16(const std::string& utf8, std::wstring& wide) {
  std::u16string units;
  bool whole = wtf8::to_utf16(utf8, units);
  wide.assign(units.begin(), units.end());
  return whole;
}

std::string utf8(const wchar_t* wide, std::size_t length) {
  return wtf8::from_utf16(std::u16string(wide, wide + length));
}

std::string utf8(const std::wstring& wide) {
  return utf8(wide.data(), wide.size());
}

std::wstring full_name(const std::wstring& name) {
  // This size counts the terminator, while the second call's result does not: `C:\a` gives 5, then
  // 4. A second result of 5 or more means the name grew in between, for instance by a change of
  // the current folder, and the answer is empty.
  DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0)
    return L"";
  std::wstring full(length, L'\0');
  DWORD got = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  full.resize(got < length ? got : 0);
  return full;
}

std::wstring absolute(const std::wstring& name) {
  return is_prefixed(name) ? name : full_name(name);
}

Error path(const std::string& name, std::wstring& wide) {
  if (!utf16(name, wide))
    return Error::not_found;
  if (is_prefixed(wide))
    return Error::none;
  std::wstring full = full_name(wide);
  if (full.size() >= PLAIN_LONGEST && !is_prefixed(full))
    wide = as_called(full);
  return Error::none;
}

std::wstring plain(const std::wstring& name) {
  if (!starts_with(name, L"\\\\?\\"))
    return name;
  if (name.size() >= 8 && same_ignoring_case(name.data() + 4, 4, L"UNC\\", 4))
    return L"\\\\" + name.substr(8);
  bool drive = name.size() >= 7 && name[5] == L':' && name[6] == L'\\';
  return drive ? name.substr(4) : name;
}

std::wstring as_called(const std::wstring& full) {
  std::wstring name = plain(full);
  if (name.size() < PLAIN_LONGEST || is_prefixed(name))
    return name;
  if (starts_with(name, L"\\\\"))  // \\server\share\...
    return L"\\\\?\\UNC" + name.substr(1);
  return L"\\\\?\\" + name;
}

bool is_device(const std::wstring& name) {
  // Making the name full exposes a bare device name: `NUL` becomes `\\.\NUL`.
  return starts_with(name, L"\\\\.\\") || starts_with(full_name(name), L"\\\\.\\");
}

std::wstring final_name(HANDLE h) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), flags);
  // On success the length leaves out the terminator and is below the buffer's size; otherwise it
  // is the size needed, and one retry follows. A failure gives 0 and so an empty name.
  if (length >= name.size()) {
    name.resize(length);
    length = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), flags);
  }
  name.resize(length < name.size() ? length : 0);
  return name;
}

// Short names are made with a '~'; a name without one is left alone. A
// name too long for the plain calls has no short parts made for it here.
std::string long_name(const std::string& name) {
  std::wstring typed;
  // The order matters: utf16() fills `typed`, which the tests after it read.
  if (name.find('~') == std::string::npos || !utf16(name, typed) || is_prefixed(typed) ||
      full_name(typed).size() >= PLAIN_LONGEST)
    return name;
  DWORD length = GetLongPathNameW(typed.c_str(), nullptr, 0);
  // The system looks the parts up on the disk, so a name that leads to nothing fails here and
  // stays as typed.
  if (length == 0)
    return name;
  std::wstring long_form(length, L'\0');
  DWORD got = GetLongPathNameW(typed.c_str(), long_form.data(), length);
  if (got == 0 || got >= length)
    return name;
  long_form.resize(got);
  return utf8(merged(typed, long_form));
}

bool list_folder(const std::string& folder, std::vector<std::string>& names) {
  std::wstring pattern;
  // `folder` must end in a separator or be empty, which lists the current folder; `maps` alone
  // would match names beginning with "maps" beside it. Found names are added to those already in
  // `names`.
  if (path(folder + "*", pattern) != Error::none)
    return false;
  WIN32_FIND_DATAW entry;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  do
    names.push_back(utf8(entry.cFileName, wcslen(entry.cFileName)));
  while (FindNextFileW(find, &entry));
  FindClose(find);
  return true;
}

bool command_words(std::vector<std::string>& words) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide)
    return false;
  for (int i = 0; i < count; ++i)
    words.push_back(utf8(wide[i], wcslen(wide[i])));
  // The array and its strings are one block, so one call frees them, after the words have been
  // copied.
  LocalFree(wide);
  return true;
}

}  // namespace windows
