// The host on Windows: Win32 handles and wide-character calls only, never
// the C library's text mode or a code page, so the only line end
// translation is the text streams' own and every name reaches its own
// file. Handle numbers index `handles_`; 0, 1 and 2 are standard input, output and
// standard error.
#include <windows.h>

#include <string>
#include <vector>

#include "host.hpp"
#include "host_windows_console.hpp"
#include "host_windows_entries.hpp"
#include "host_windows_files.hpp"
#include "host_windows_folders.hpp"
#include "host_windows_names.hpp"
#include "host_windows_shown.hpp"
#include "wtf8.hpp"

namespace {

using host::Error;

// The longest file name in a folder, in UTF-16 code units; no UTF-8 name
// of this many bytes is longer.
constexpr std::size_t LONGEST_NAME = 255;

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

bool is_console_handle(HANDLE h) {
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

Error checked(BOOL done) {
  return done ? Error(Error::none) : windows::failure();
}

class WindowsHost : public host::Host {
 public:
  WindowsHost()
      : handles_{standard(STD_INPUT_HANDLE), standard(STD_OUTPUT_HANDLE),
                 standard(STD_ERROR_HANDLE)} {
    windows::catch_console_events();
  }

  // Files.

  long read(int handle, char* buffer, std::size_t size, Error& error) override {
    DWORD got;
    DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(get(handle), buffer, asked, &got, nullptr)) {
      DWORD why = GetLastError();
      if (why == ERROR_BROKEN_PIPE)
        return 0;
      error = windows::failure(why);
      return -1;
    }
    return static_cast<long>(got);
  }

  // A console shows UTF-16 text; a pipe or a file gets the bytes as they are.
  // A read at an offset moves a synchronous handle's position, so the
  // position is put back after it.
  long read_at(int handle, std::int64_t offset, char* buffer, std::size_t size) override {
    HANDLE h = get(handle);
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT))
      return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    bool read = ReadFile(h, buffer, asked, &got, &at) != 0 || GetLastError() == ERROR_HANDLE_EOF;
    bool back = SetFilePointerEx(h, here, nullptr, FILE_BEGIN) != 0;
    return read && back ? static_cast<long>(got) : -1;
  }

  Error write(int handle, const char* data, std::size_t size) override {
    HANDLE h = get(handle);
    if ((handle == 1 || handle == 2) && is_console_handle(h))
      return windows::write_console(h, data, size, partial_[handle]);
    return windows::write_all(h, data, size);
  }

  Error seek(int handle, std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return checked(SetFilePointerEx(get(handle), to, nullptr, FILE_BEGIN));
  }

  Error truncate_here(int handle) override { return checked(SetEndOfFile(get(handle))); }

  Error sync(int handle) override { return windows::sync(get(handle)); }
  // FlushFileBuffers on a volume needs the rights of an administrator.
  Error sync_file_system(int) override { return Error::unsupported; }

  Error close(int handle) override {
    HANDLE h = get(handle);
    if (h == INVALID_HANDLE_VALUE)
      return Error::failed;
    handles_[handle] = INVALID_HANDLE_VALUE;
    windows::forget(h);
    return checked(CloseHandle(h));
  }

  bool is_console(int handle) override { return is_console_handle(get(handle)); }

  Error state(int handle, host::FileState& state) override {
    return checked(windows::state(get(handle), state));
  }

  // Windows locks are mandatory for the bytes they cover: one byte far
  // past any data a map could have is locked, so that other programs still
  // read and write the map. LockFile locks for this handle alone, and fails
  // at once when another holds the byte; the lock goes with the handle.
  Error lock(int handle) override { return checked(windows::lock(get(handle))); }

  Error carry_metadata(int from, const host::FileState&, int to) override {
    return windows::carry_metadata(get(from), get(to));
  }

  Error carry_times(int from, int to) override { return windows::carry_times(get(from), get(to)); }

  host::Copied copy(int from, int to) override { return windows::copy(get(from), get(to)); }

  // The map's one handle shares no writing (open_map): no other program
  // may write it meanwhile.
  Error guard_writes(int, bool& guarded) override {
    guarded = true;
    return Error::none;
  }

  // Windows keeps no lease: a program that opens the map for writing
  // meanwhile is not seen.
  Error watch_writers(int) override { return Error::unsupported; }

  bool writer_waits(int) override { return false; }

  void end_guard(int) override {}

  // The map's one handle (open_map) serves for reading and, where the run
  // may write the map, for writing: no other is opened. A handle opened
  // without write access cannot be given it.
  int reopen(int handle, const char*, bool writing, Error& error) override {
    if (writing && !windows::opened_for_writing(get(handle))) {
      error = {Error::denied, host::Cause::permission_denied};
      return -1;
    }
    return handle;
  }

  bool is_named(int handle, const std::string& name) override {
    std::wstring wide;
    return host::ok(folders_.reach(name, wide)) && windows::is_named(get(handle), wide);
  }

  // By the owners' SIDs (GetSecurityInfo). Under wine every file shows the
  // one owner of the prefix.
  bool owned_alike(int handle, int map) override {
    return windows::owned_alike(get(handle), get(map));
  }

  Error read_mark(int handle, std::string& mark) override {
    return windows::read_mark(get(handle), mark);
  }
  Error write_mark(int handle, const std::string& mark) override {
    return windows::write_mark(get(handle), mark);
  }
  Error remove_mark(int handle) override { return windows::remove_mark(get(handle)); }

  // Names.

  // A response file is read before any run, by its name as given.
  int open_read(const char* name, Error& error) override {
    std::wstring wide;
    error = windows::path(name, wide);
    return host::ok(error) ? number(windows::open_disk_file(wide, error)) : -1;
  }

  // To change it, the map is opened once with read, write and delete
  // access, sharing reading and removing only: no other program opens it for
  // writing meanwhile, and the run renames it through that handle. A check
  // opens it as any reader does. A link at the name is followed by the run
  // itself, link by link, as links on the way to its folder are.
  int open_map(const char* name, bool to_change, Error& error) override {
    std::wstring own, wide;
    std::vector<windows::Owner> owners;
    target_.clear();
    opened_name_ = name;
    error = folders_.reach(name, own);
    wide = own;
    if (host::ok(error))
      error = folders_.follow(wide, owners);
    HANDLE h =
        host::ok(error) ? windows::open_map(wide, owners, to_change, error) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && !owners.empty()) {
      windows::known_as(h, windows::absolute(own));  // as may_write() asks by it
      const std::wstring final = windows::final_name(h);
      target_ = windows::utf8(final.empty() ? wide : final);
    }
    return number(h);
  }

  // Where links led to the map just opened: its file's final name, as
  // resolve() gives it, without following them once more.
  std::string map_target(const char* name) override {
    return opened_name_ == name && !target_.empty() ? target_ : resolve(name);
  }

  int open_no_follow(const char* name, Error& error) override {
    std::wstring wide;
    error = folders_.reach(name, wide);
    return host::ok(error) ? number(windows::open_own_file(wide, error)) : -1;
  }

  std::string dangling_target(const char*) override { return ""; }

  Error state_of(const char* name, host::FileState& state) override {
    std::wstring wide;
    Error error = folders_.reach(name, wide);
    return host::ok(error) ? windows::state_of(wide, state) : error;
  }

  // Nothing stands at a name that leads to no folder, or is no UTF-8.
  Error entry(const char* name, host::Entry& entry) override {
    entry = host::Entry{};
    std::wstring wide;
    Error error = folders_.reach(name, wide);
    if (error == Error::not_found)
      return Error::none;
    return host::ok(error) ? windows::entry(wide, entry) : error;
  }

  // For the command line, before any run: nothing is held.
  host::Kind kind_of(const char* name) override {
    std::wstring wide;
    host::Entry at;
    return host::ok(windows::path(name, wide)) && host::ok(windows::entry(wide, at))
               ? at.kind
               : host::Kind::none;
  }

  std::string resolve(const char* name) override {
    std::wstring wide;
    return host::ok(folders_.reach(name, wide)) ? windows::resolve(wide) : "";
  }

  Error may_write(const char* name) override {
    std::wstring wide;
    Error error = folders_.reach(name, wide);
    return host::ok(error) ? windows::may_write(wide) : error;
  }

  std::size_t longest_name(const std::string&) override { return LONGEST_NAME; }
  std::size_t length_of(const std::string& name) override { return windows::units_of(name); }

  // Windows has no file without a name: it is made under `hidden` at once.
  int create(const std::string&, const std::string& hidden, bool& named, Error& error) override {
    named = true;
    std::wstring wide;
    error = folders_.reach(hidden, wide);
    return host::ok(error) ? number(windows::create(wide, error)) : -1;
  }

  Error link(int handle, const std::string& name) override {
    std::wstring wide;
    Error error = folders_.reach(name, wide);
    return host::ok(error) ? windows::link(get(handle), wide) : error;
  }

  Error rename(const std::string& from, const std::string& to, bool replace) override {
    std::wstring source, target;
    Error error = folders_.reach(from, source);
    if (host::ok(error))
      error = folders_.reach(to, target);
    return host::ok(error) ? windows::rename(source, target, replace) : error;
  }

  // Windows has no call that trades two names in one step.
  Error exchange(const std::string&, const std::string&) override { return Error::unsupported; }
  bool exchanges() override { return false; }

  Error remove(const std::string& name) override {
    std::wstring wide;
    Error error = folders_.reach(name, wide);
    return host::ok(error) ? windows::remove(wide) : error;
  }

  // Every rename is written through (MOVEFILE_WRITE_THROUGH): the folder
  // needs only to be held.
  Error sync_folder(const std::string& folder) override {
    std::wstring wide;
    return folders_.folder(folder, wide);
  }

  void release_folders() override { folders_.release(); }

  bool exists(const char* name) override { return windows::exists(name); }

  bool list_folder(const std::string& folder, std::vector<std::string>& names) override {
    return windows::list_folder(folder, names);
  }

  bool is_separator(char c) override { return c == '/' || c == '\\' || c == ':'; }
  std::uint32_t folded(std::uint32_t code) override { return windows::folded(code); }

  // The process.

  std::vector<std::string> command_words(int argc, char** argv) override {
    std::vector<std::string> words;
    if (!windows::command_words(words))
      words.assign(argv, argv + argc);
    return words;
  }

  std::string long_name(const std::string& name) override { return windows::long_name(name); }

  bool console_lines_in_crlf() override { return true; }

  // No name moves a console window's cursor or clears it.
  std::string shown_name(const std::string& name, int handle) override {
    return is_console(handle) ? windows::shown_on_console(name) : wtf8::without_surrogates(name);
  }

  void hold() override { windows::hold_events(); }
  void release() override { windows::release_events(); }
  void remove_on_signal(const std::string& name) override {
    std::wstring wide;
    if (host::ok(folders_.reach(name, wide)))
      windows::remove_on_event(name, wide);
  }
  void keep_on_signal(const std::string& name) override { windows::keep_on_event(name); }
  // Windows' folders need no sync.
  void remove_after_sync_on_signal(const std::string& name) override { remove_on_signal(name); }
  // One map at a time: a map's lines are out before the next map's run
  // begins, and what is held is its own report, from its exchange to its
  // end, in which the run calls the system no more.
  void write_on_signal(const std::deque<host::Text>*) override {}
  // Windows trades no names in one step.
  void restore_on_signal(const std::string& hidden, const std::string& name, bool) override {
    std::wstring from, to;
    if (host::ok(folders_.reach(hidden, from)) && host::ok(folders_.reach(name, to)))
      windows::restore_on_event(hidden, from, to);
  }
  void keep_parked_on_signal(const std::string& hidden) override {
    windows::keep_parked_on_event(hidden);
  }
  // Its folders need no sync.
  void sync_on_signal(const std::string&) override {}
  std::size_t maps_at_once() override { return 1; }

  host::Console standard_console() override {
    return {windows::console_processes(), is_console(0), is_console(1)};
  }

  void wait_for_key(const std::string& prompt) override {
    windows::forget_keys(get(0));
    write(1, prompt.data(), prompt.size());
    windows::wait_for_key(get(0));
  }

 private:
  int number(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE)
      return -1;
    for (std::size_t n = 3; n < handles_.size(); ++n) {
      if (handles_[n] == INVALID_HANDLE_VALUE) {
        handles_[n] = h;
        return static_cast<int>(n);
      }
    }
    handles_.push_back(h);
    return static_cast<int>(handles_.size() - 1);
  }

  HANDLE get(int handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < handles_.size() ? handles_[handle]
                                                                             : INVALID_HANDLE_VALUE;
  }

  windows::Folders folders_;
  std::string opened_name_;  // the name of the map that open_map opened last
  std::string target_;       // where links led it, its file's final name
  std::vector<HANDLE> handles_;
  std::string partial_[3];  // a character cut at the end of a console write
};

}  // namespace

namespace host {

Host& system() {
  static WindowsHost host;
  return host;
}

}  // namespace host
