#include "host_windows_console.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "wtf8.hpp"

namespace windows {

namespace {

// A console takes this many characters in one call at most.
constexpr std::size_t CONSOLE_CHUNK = 8192;

// How many bytes at the end of `data` begin a character that they do not
// finish.
std::size_t cut_character(const char* data, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    unsigned char c = static_cast<unsigned char>(data[size - back]);
    if (c < 0x80)
      return 0;
    if (c >= 0xc0) {
      std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      return length > back ? back : 0;
    }
  }
  return 0;
}

// Code page 1252's characters for the bytes 0x80 to 0x9f; from 0xa0 on
// they are Latin-1's, the byte's own value.
constexpr wchar_t CP1252[32] = {0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
                                0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

// What the console shows: UTF-8 where the bytes are (a lone surrogate as
// its own unit), else each byte as its character of code page 1252, as an
// old map's text is.
std::wstring shown(const std::string& text) {
  std::wstring wide;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = bytes[i] < 0x80 ? 0 : wtf8::character_at(bytes + i, text.size() - i, code);
    if (length == 0) {
      unsigned char c = bytes[i++];
      wide += c >= 0x80 && c < 0xa0 ? CP1252[c - 0x80] : static_cast<wchar_t>(c);
    } else if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xd800 + (code >> 10));
      wide += static_cast<wchar_t>(0xdc00 + (code & 0x3ff));
      i += length;
    } else {
      wide += static_cast<wchar_t>(code);
      i += length;
    }
  }
  return wide;
}

// The names to remove, where the console event handler, which runs on a
// thread of its own, can reach them; `table` guards them. `held` is
// entered while events must wait. Made once and never destroyed: the
// handler may still use it while the process ends.
struct Events {
  CRITICAL_SECTION table;
  CRITICAL_SECTION held;
  std::vector<std::pair<std::string, std::wstring>> names;  // as given, as the calls take it
  // Files set aside: the name as given, where they are, and where they go back.
  std::vector<std::pair<std::string, std::pair<std::wstring, std::wstring>>> parked;
  int holds = 0;
};

Events& events() {
  static Events* made = [] {
    Events* e = new Events;
    InitializeCriticalSection(&e->table);
    InitializeCriticalSection(&e->held);
    return e;
  }();
  return *made;
}

// A name held open by the run goes once the run's handles are closed, by
// the end of the process at the latest.
void remove_named() {
  Events& e = events();
  EnterCriticalSection(&e.table);
  for (const auto& named : e.names)
    DeleteFileW(named.second.c_str());
  e.names.clear();
  // Back to their names, where those are free: MoveFileW replaces nothing.
  for (const auto& each : e.parked)
    MoveFileW(each.second.first.c_str(), each.second.second.c_str());
  e.parked.clear();
  LeaveCriticalSection(&e.table);
}

// Once nothing holds events, the named files go, and the process ends as
// the system's own handler ends it on Windows (wine's ends it with status
// 0, as though the run had succeeded). `held` stays entered, so the run
// makes no new file meanwhile. A closed window gives the handler five
// seconds, after which the system ends the process whatever it does.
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
  EnterCriticalSection(&events().held);
  remove_named();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

host::Error write_console(HANDLE console, const char* data, std::size_t size,
                          std::string& partial) {
  std::string text = partial + std::string(data, size);
  std::size_t cut = cut_character(text.data(), text.size());
  partial = text.substr(text.size() - cut);
  std::wstring wide = shown(text.substr(0, text.size() - cut));
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t part = wide.size() - at < CONSOLE_CHUNK ? wide.size() - at : CONSOLE_CHUNK;
    if (part > 1 && IS_HIGH_SURROGATE(wide[at + part - 1]))
      --part;  // a pair stays together
    DWORD put = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(part), &put, nullptr) ||
        put == 0)
      return host::Error::failed;
    at += put;
  }
  return host::Error::none;
}

// The count is given even where the list does not fit.
std::size_t console_processes() {
  DWORD list[4];
  return GetConsoleProcessList(list, 4);
}

void forget_keys(HANDLE input) {
  FlushConsoleInputBuffer(input);
}

// Without processed input, Ctrl-C comes as a key rather than as the event
// that ends the run, so the run keeps its status. ReadConsoleInputW echoes
// nothing.
void wait_for_key(HANDLE input) {
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode))
    return;
  SetConsoleMode(input, mode & ~ENABLE_PROCESSED_INPUT);
  INPUT_RECORD event;
  DWORD got = 0;
  while (ReadConsoleInputW(input, &event, 1, &got))
    if (got == 1 && event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown)
      break;
  SetConsoleMode(input, mode);
}

// A process started to ignore Ctrl-C is not called for it, so that stays.
void catch_console_events() {
  static bool caught = false;
  if (caught)
    return;
  caught = true;
  events();
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::atexit(remove_named);  // a run that ends early leaves no named new file either
}

void hold_events() {
  Events& e = events();
  EnterCriticalSection(&e.held);
  ++e.holds;
}

void release_events() {
  Events& e = events();
  if (e.holds > 0) {
    --e.holds;
    LeaveCriticalSection(&e.held);
  }
}

void remove_on_event(const std::string& name, const std::wstring& full) {
  hold_events();
  Events& e = events();
  EnterCriticalSection(&e.table);
  e.names.emplace_back(name, full);
  LeaveCriticalSection(&e.table);
  release_events();
}

void restore_on_event(const std::string& hidden, const std::wstring& from, const std::wstring& to) {
  hold_events();
  Events& e = events();
  EnterCriticalSection(&e.table);
  e.parked.push_back({hidden, {from, to}});
  LeaveCriticalSection(&e.table);
  release_events();
}

void keep_parked_on_event(const std::string& hidden) {
  hold_events();
  Events& e = events();
  EnterCriticalSection(&e.table);
  for (std::size_t i = e.parked.size(); i-- > 0;)
    if (e.parked[i].first == hidden)
      e.parked.erase(e.parked.begin() + static_cast<std::ptrdiff_t>(i));
  LeaveCriticalSection(&e.table);
  release_events();
}

void keep_on_event(const std::string& name) {
  hold_events();
  Events& e = events();
  EnterCriticalSection(&e.table);
  for (std::size_t i = e.names.size(); i-- > 0;)
    if (e.names[i].first == name)
      e.names.erase(e.names.begin() + static_cast<std::ptrdiff_t>(i));
  LeaveCriticalSection(&e.table);
  release_events();
}

}  // namespace windows
