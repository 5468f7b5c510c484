// The host on Windows: Win32 handles, never the C library's text mode, so
// the only line end translation is the text streams' own. Handle numbers
// index `handles`; 1 and 2 are standard output and standard error.
#include <windows.h>

#include <cstring>

#include "host.hpp"

namespace {

bool is_directory(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A device is never the file being read; two disk files are distinct only
// when the system can tell them apart.
bool distinct(HANDLE a, HANDLE b) {
  if (GetFileType(a) != FILE_TYPE_DISK || GetFileType(b) != FILE_TYPE_DISK)
    return true;
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
         (ia.dwVolumeSerialNumber != ib.dwVolumeSerialNumber ||
          ia.nFileIndexHigh != ib.nFileIndexHigh || ia.nFileIndexLow != ib.nFileIndexLow);
}

class WindowsHost : public Host {
 public:
  WindowsHost()
      : handles{INVALID_HANDLE_VALUE, GetStdHandle(STD_OUTPUT_HANDLE),
                GetStdHandle(STD_ERROR_HANDLE)} {}

  int open_read(const char* name) override {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && is_directory(h)) {
      CloseHandle(h);
      return -1;
    }
    return number(h);
  }

  // Opens without emptying first, so that a name which leads back to the
  // file being read (a link) is refused before a byte of it is lost.
  int open_write(const char* name, int not_same_as) override {
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return -1;
    bool usable = !is_directory(h) && !(not_same_as >= 0 && !distinct(h, get(not_same_as))) &&
                  (GetFileType(h) != FILE_TYPE_DISK || SetEndOfFile(h));
    if (!usable) {
      CloseHandle(h);
      return -1;
    }
    return number(h);
  }

  long read(int handle, char* buffer, std::size_t size) override {
    DWORD got;
    if (!ReadFile(get(handle), buffer, static_cast<DWORD>(size), &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
  }

  bool write(int handle, const char* data, std::size_t size) override {
    while (size > 0) {
      DWORD put;
      if (!WriteFile(get(handle), data, static_cast<DWORD>(size), &put, nullptr) || put == 0)
        return false;
      data += put;
      size -= put;
    }
    return true;
  }

  bool seek(int handle, std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(get(handle), to, nullptr, FILE_BEGIN) != 0;
  }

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
