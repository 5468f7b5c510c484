// The host on Windows: Win32 handles, never the C library's text mode, so
// the only line end translation is the text streams' own. Handle numbers
// index `handles`; 1 and 2 are standard output and standard error.
#include <windows.h>

#include <string>
#include <vector>

#include "host.hpp"
#include "host_windows_files.hpp"

namespace {

using windows::SHARE_ALL;

bool is_directory(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A standard handle that the run began without (none, or one that is no
// handle of this process) stays unusable: writes to it fail, as they would
// have, and no file that the run opens is ever taken for it.
HANDLE standard(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return INVALID_HANDLE_VALUE;
  SetLastError(NO_ERROR);
  if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE)
    return INVALID_HANDLE_VALUE;
  return h;
}

// Opening with no access to the data asked for, and through links.
HANDLE open_attributes(const char* name) {
  return CreateFileA(name, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The name at the end of any links: the final name of the file that the
// name opens ("\\?\C:\maps\e1m1.map"). Empty when there is none.
std::string final_name(const char* name) {
  HANDLE h = open_attributes(name);
  if (h == INVALID_HANDLE_VALUE)
    return "";
  std::string path(MAX_PATH, '\0');
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD length = GetFinalPathNameByHandleA(h, path.data(), static_cast<DWORD>(path.size()), flags);
  if (length >= path.size()) {
    path.resize(length);
    length = GetFinalPathNameByHandleA(h, path.data(), static_cast<DWORD>(path.size()), flags);
  }
  CloseHandle(h);
  path.resize(length < path.size() ? length : 0);
  return path;
}

std::string full_name(const char* name) {
  DWORD length = GetFullPathNameA(name, 0, nullptr, nullptr);
  if (length == 0)
    return "";
  std::string path(length, '\0');
  length = GetFullPathNameA(name, length, path.data(), nullptr);
  path.resize(length < path.size() ? length : 0);
  return path;
}

// A reparse point that stands for another name: a symbolic link or a
// junction (not, say, a file that a cloud service keeps).
bool is_link(const char* name, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(name, &entry);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  FindClose(find);
  return IsReparseTagNameSurrogate(entry.dwReserved0);
}

class WindowsHost : public Host {
 public:
  WindowsHost()
      : handles{INVALID_HANDLE_VALUE, standard(STD_OUTPUT_HANDLE), standard(STD_ERROR_HANDLE)} {
    windows::catch_console_events();
  }

  int open_read(const char* name) override {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && is_directory(h)) {
      CloseHandle(h);
      return -1;
    }
    return number(h);
  }

  // A file on a disk: not NUL, CON or another device, not a pipe, not a
  // folder. The program later puts a new file in place of this one while
  // it holds it open, hence FILE_SHARE_DELETE.
  int open_regular(const char* name) override {
    HANDLE h = CreateFileA(name, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && !windows::is_disk_file(h)) {
      CloseHandle(h);
      return -1;
    }
    return number(h);
  }

  int open_in_place(const char* name) override {
    return number(CreateFileA(name, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  long read(int handle, char* buffer, std::size_t size) override {
    DWORD got;
    DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(get(handle), buffer, asked, &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
  }

  bool write(int handle, const char* data, std::size_t size) override {
    return windows::write_all(get(handle), data, size);
  }

  bool seek(int handle, std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(get(handle), to, nullptr, FILE_BEGIN) != 0;
  }

  bool truncate_here(int handle) override { return SetEndOfFile(get(handle)) != 0; }

  bool sync(int handle) override { return FlushFileBuffers(get(handle)) != 0; }

  bool close(int handle) override {
    HANDLE h = get(handle);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    handles[handle] = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

  bool is_console(int handle) override {
    DWORD mode;
    return GetConsoleMode(get(handle), &mode) != 0;
  }

  bool state(int handle, FileState& state) override { return windows::state(get(handle), state); }

  bool state_of(const char* name, FileState& state) override {
    return windows::state_of(name, state);
  }

  // Where the system cannot give the final name, the full one: the name
  // itself, which leads to the same file.
  std::string resolve(const char* name) override {
    std::string final = final_name(name);
    FileState st;
    return final.empty() && windows::state_of(name, st) ? full_name(name) : final;
  }

  // Windows locks are mandatory for the bytes they cover: one byte far
  // past any data a map could have is locked, so that other programs still
  // read and write the map. LockFile locks for this handle alone, and fails
  // at once when another holds the byte; the lock goes with the handle.
  bool lock(int handle) override {
    return LockFile(get(handle), 0, 0x40000000, 1, 0) != 0;  // at 2^62
  }

  bool may_write(const char* name) override { return windows::may_write(name); }

  // A link leads to its file, and a new file may take the link's place;
  // not that of a link to a folder, which no file can replace on Windows.
  bool may_replace(const char* name, int keep) override {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return GetLastError() == ERROR_FILE_NOT_FOUND;
    FileState kept, at;
    if (!windows::state(get(keep), kept))
      return false;
    bool leads_on = windows::state_of(name, at);
    if (is_link(name, attributes))
      return !(attributes & FILE_ATTRIBUTE_DIRECTORY) && !(leads_on && same_file(at, kept));
    return leads_on && at.regular && !same_file(at, kept) && windows::may_write(name);
  }

  int create_beside(const char* name) override { return number(windows::create_beside(name)); }

  bool carry_metadata(int from, int to) override {
    return windows::carry_metadata(get(from), get(to));
  }

  Copy copy(int from, int to) override { return windows::copy(get(from), get(to)); }

  Put replace(int handle, const char* name, const FileState* only_over) override {
    return windows::replace(get(handle), name, only_over,
                            [this](const FileState& file) { let_go_of(file); });
  }

  void discard(int handle) override { windows::discard(get(handle)); }

  void hold_signals(bool hold) override { windows::hold_events(hold); }

  bool exists(const char* name) override {
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
  }

  bool list_folder(const std::string& folder, std::vector<std::string>& names) override {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
      return false;
    do
      names.push_back(entry.cFileName);
    while (FindNextFileA(find, &entry));
    FindClose(find);
    return true;
  }

  bool is_separator(char c) override { return c == '/' || c == '\\' || c == ':'; }

 private:
  // Windows renames no file over one held open; the handles go, and a later
  // close of them fails harmlessly.
  void let_go_of(const FileState& file) {
    for (std::size_t n = 3; n < handles.size(); ++n) {
      FileState held;
      if (handles[n] != INVALID_HANDLE_VALUE && windows::state(handles[n], held) &&
          same_file(held, file)) {
        CloseHandle(handles[n]);
        handles[n] = INVALID_HANDLE_VALUE;
      }
    }
  }

  int number(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE)
      return -1;
    for (std::size_t n = 3; n < handles.size(); ++n) {
      if (handles[n] == INVALID_HANDLE_VALUE) {
        handles[n] = h;
        return static_cast<int>(n);
      }
    }
    handles.push_back(h);
    return static_cast<int>(handles.size() - 1);
  }

  HANDLE get(int handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < handles.size() ? handles[handle]
                                                                            : INVALID_HANDLE_VALUE;
  }

  std::vector<HANDLE> handles;
};

}  // namespace

Host& system_host() {
  static WindowsHost host;
  return host;
}
