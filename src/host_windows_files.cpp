#include "host_windows_files.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace windows {

namespace {

// FILETIME counts 100 ns from 1601; FileState counts nanoseconds from 1970
// (so that 64 bits hold them until the year 2262).
constexpr std::int64_t TICKS_1601_TO_1970 = 116444736000000000;

std::int64_t nanoseconds(const FILETIME& time) {
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - TICKS_1601_TO_1970) * 100;
}

std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The names of the new files not yet put in place or removed, where the
// console event handler, which runs on a thread of its own, can reach
// them; `table` guards them. `held` is entered while events must wait.
struct Pending {
  CRITICAL_SECTION table;
  CRITICAL_SECTION held;
  std::map<HANDLE, std::string> names;
  int holds = 0;  // entries of `held` by the run's own thread
};

// Made once and never destroyed: the handler may still use it while the
// process ends.
Pending& pending() {
  static Pending* made = [] {
    Pending* p = new Pending;
    InitializeCriticalSection(&p->table);
    InitializeCriticalSection(&p->held);
    return p;
  }();
  return *made;
}

class Entered {
 public:
  explicit Entered(CRITICAL_SECTION& section) : section_(section) {
    EnterCriticalSection(&section_);
  }
  ~Entered() { LeaveCriticalSection(&section_); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

// Ctrl-C, Ctrl-Break, a closed console window, a logoff or a shutdown:
// once nothing holds events, the named new files go, and the process ends
// as the system's own handler ends it on Windows (wine's ends it with
// status 0, as though the run had succeeded). Both sections stay entered
// until then, so the run makes no new file meanwhile. A closed window
// gives the handler five seconds, after which the system ends the process
// whatever it does.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  Pending& p = pending();
  EnterCriticalSection(&p.held);
  EnterCriticalSection(&p.table);
  for (const auto& named : p.names)
    DeleteFileA(named.second.c_str());
  p.names.clear();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

// A process started to ignore Ctrl-C is not called for it, so that stays.
void catch_console_events() {
  static bool caught = false;
  if (!caught)
    caught = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

namespace {

// A name that nothing else has, in the folder of `beside`, ending in `tail`:
// "maps\e1m1.map" gives "maps\.e1m1.map.1234-1.new". The folder part ends
// at the last '/', '\\' or ':'.
std::string unique_name(const std::string& beside, const char* tail) {
  static unsigned counter = 0;
  const std::size_t cut = beside.find_last_of("/\\:") + 1;  // 0 when there is no folder part
  char number[32];
  std::snprintf(number, sizeof number, ".%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                ++counter);
  return beside.substr(0, cut) + "." + beside.substr(cut) + number + tail;
}

// Named data streams beside the file's own data ("e1m1.map:notes"), which
// a new file would not have. A file system without streams, or that
// cannot list them, has none as far as the run can tell.
bool has_named_streams(HANDLE h) {
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the entries
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  if (!GetFileInformationByHandleEx(h, FileStreamInfo, buffer.data(), size))
    return GetLastError() == ERROR_MORE_DATA;
  const char* bytes = reinterpret_cast<const char*>(buffer.data());
  for (DWORD at = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(bytes + at);
    std::wstring name(entry->StreamName, entry->StreamNameLength / sizeof(WCHAR));
    if (name != L"::$DATA")
      return true;
    if (entry->NextEntryOffset == 0)
      return false;
    at += entry->NextEntryOffset;
  }
}

std::wstring wide(const char* name) {
  UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int length = MultiByteToWideChar(code_page, 0, name, -1, nullptr, 0);
  if (length <= 0)
    return L"";
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, name, -1, converted.data(), length);
  converted.resize(static_cast<std::size_t>(length - 1));
  return converted;
}

// The class FileRenameInfoEx, which this toolchain's headers declare only
// for a version that _WIN32_WINNT never reaches.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The new file takes `name` through its own handle, with POSIX semantics:
// the file that had the name may still be open elsewhere, as the map is
// in this run (Windows 10 1607 and later, on NTFS).
bool rename_by_handle(HANDLE h, const char* name) {
  std::wstring to = wide(name);
  DWORD length = to.empty() ? 0 : GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
  if (length == 0)
    return false;
  std::vector<WCHAR> full(length);
  DWORD got = GetFullPathNameW(to.c_str(), length, full.data(), nullptr);
  if (got == 0 || got >= length)
    return false;
  const std::size_t at = offsetof(FILE_RENAME_INFO, FileName);
  const std::size_t size = at + (got + 1) * sizeof(WCHAR);
  std::vector<LONGLONG> buffer(size / sizeof(LONGLONG) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = got * sizeof(WCHAR);
  std::memcpy(reinterpret_cast<char*>(buffer.data()) + at, full.data(), (got + 1) * sizeof(WCHAR));
  return SetFileInformationByHandle(h, RENAME_INFO_EX, info, static_cast<DWORD>(size)) != 0;
}

// The new file takes the name of another: by a plain rename where no one
// holds that one open; else in one step through the new file's handle,
// with POSIX semantics; else (before Windows 10 1607, on file systems other
// than NTFS, under wine) by a plain rename once the run has let go of the
// file it holds open there, its lock going with it for that moment. There
// is no folder to bring onto stable storage on Windows:
// MOVEFILE_WRITE_THROUGH has the move done on the disk before the call
// returns.
Put put_over(HANDLE h, const std::string& path, const char* name, const LetGo& let_go) {
  DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExA(path.c_str(), name, flags))
    return Put::Done;
  if (GetLastError() != ERROR_ACCESS_DENIED)  // what a name held open is refused with
    return Put::Failed;
  if (rename_by_handle(h, name))
    return Put::Done;
  FileState target;
  if (!state_of(name, target))
    return Put::Failed;
  let_go(target);
  return MoveFileExA(path.c_str(), name, flags) ? Put::Done : Put::Failed;
}

}  // namespace

bool write_all(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD put;
    if (!WriteFile(h, data, chunk, &put, nullptr) || put == 0)
      return false;
    data += put;
    size -= put;
  }
  return true;
}

bool is_disk_file(HANDLE h) {
  FileState st;
  return state(h, st) && st.regular;
}

bool state(HANDLE h, FileState& state) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info))
    return false;
  state.regular =
      GetFileType(h) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  state.device = info.dwVolumeSerialNumber;
  state.number = joined(info.nFileIndexHigh, info.nFileIndexLow);
  state.size = static_cast<std::int64_t>(joined(info.nFileSizeHigh, info.nFileSizeLow));
  state.modified = nanoseconds(info.ftLastWriteTime);
  state.links = info.nNumberOfLinks;
  return true;
}

// No access to the data is asked for, so a file that others hold open
// without sharing is still seen; backup semantics open folders too.
bool state_of(const char* name, FileState& st) {
  HANDLE h = CreateFileA(name, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool known = state(h, st);
  CloseHandle(h);
  return known;
}

bool may_write(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  HANDLE h = CreateFileA(name, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(h);
  return true;
}

// Windows has no owner, group or permission bits to carry: a new file in
// the map's folder gets that folder's inherited permissions, as the map
// did when it was made, and this process's user as its owner. What is
// carried are the attributes that say how the file is to be treated
// (hidden, system, archive, not indexed), never read-only. A map with
// named data streams is not carried at all (false): it is rewritten in
// place, so that it keeps them.
bool carry_metadata(HANDLE from, HANDLE to) {
  constexpr DWORD CARRIED = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  BY_HANDLE_FILE_INFORMATION source, target;
  if (!GetFileInformationByHandle(from, &source) || !GetFileInformationByHandle(to, &target))
    return false;
  DWORD wanted = source.dwFileAttributes & CARRIED;
  bool carried = true;
  if ((target.dwFileAttributes & CARRIED) != wanted) {
    FILE_BASIC_INFO basic{};  // times of zero are left as they are
    basic.FileAttributes = wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
    carried = SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) != 0;
  }
  return carried && !has_named_streams(from);
}

Copy copy(HANDLE from, HANDLE to) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    DWORD got;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? Copy::Done : Copy::ReadFailed;
    if (got == 0)
      return Copy::Done;
    if (!write_all(to, buffer.data(), got))
      return Copy::WriteFailed;
  }
}

// The new file is named at once (Windows has no file without a name);
// others may read it and it may be renamed or removed while open, but no
// one else writes to it.
HANDLE create_beside(const char* name) {
  Pending& p = pending();
  catch_console_events();
  for (int attempt = 0; attempt < 100; ++attempt) {
    Entered entered(p.table);
    std::string path = unique_name(name, ".new");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      p.names[h] = path;
      return h;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      break;
  }
  return INVALID_HANDLE_VALUE;
}

// Windows cannot trade two names in one step, so whether the file at
// `name` is unchanged is seen just before the rename, with console events
// waiting from the look to the rename.
Put replace(HANDLE h, const char* name, const FileState* only_over, const LetGo& let_go) {
  Pending& p = pending();
  Entered entered(p.table);
  auto found = p.names.find(h);
  if (found == p.names.end())
    return Put::Failed;
  FileState now;
  Put put = Put::Done;
  if (only_over && (!state_of(name, now) || !unchanged(*only_over, now)))
    put = Put::Changed;
  else
    put = put_over(h, found->second, name, let_go);
  if (put != Put::Done)
    DeleteFileA(found->second.c_str());
  p.names.erase(found);
  return put;
}

// The name goes at once or, on older systems and under wine, when the run
// closes the handle it keeps.
void discard(HANDLE h) {
  Pending& p = pending();
  Entered entered(p.table);
  auto found = p.names.find(h);
  if (found == p.names.end())
    return;
  DeleteFileA(found->second.c_str());
  p.names.erase(found);
}

void hold_events(bool hold) {
  Pending& p = pending();
  if (hold) {
    EnterCriticalSection(&p.held);
    ++p.holds;
  } else if (p.holds > 0) {
    --p.holds;
    LeaveCriticalSection(&p.held);
  }
}

}  // namespace windows
