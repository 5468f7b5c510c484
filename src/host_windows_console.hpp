// The Windows host's console: text for a console window, the key that
// closes one, and the console events that end a run.
#ifndef VANTREL_HOST_WINDOWS_CONSOLE_HPP
#define VANTREL_HOST_WINDOWS_CONSOLE_HPP

#include <windows.h>

#include <cstddef>
#include <string>

#include "host.hpp"

namespace windows {

// Writes UTF-8 bytes to a console as its wide text, each write in one
// call where it fits. A character cut at the end of `data` waits in
// `partial` for the rest of its bytes.
host::Error write_console(HANDLE console, const char* data, std::size_t size, std::string& partial);

// How many processes share this process's console: 0 where it has none.
std::size_t console_processes();
// The keys pressed on the console `input` so far are forgotten.
void forget_keys(HANDLE input);
// Reads the console `input` until a key is pressed, Ctrl-C as any other;
// where it cannot be read, returns.
void wait_for_key(HANDLE input);

// From now on Ctrl-C, Ctrl-Break, a closed console window, a logoff or a
// shutdown removes the files named for removal, then ends the process with
// STATUS_CONTROL_C_EXIT; so does the run's own end remove them.
void catch_console_events();
// While held (holds nest), such an event waits.
void hold_events();
void release_events();
// `full` is the name as the calls take it, whatever the current folder.
void remove_on_event(const std::string& name, const std::wstring& full);
void keep_on_event(const std::string& name);
// The file at `hidden` goes back to `name` on such an event, once the
// named files went, until keep_parked_on_event(hidden).
void restore_on_event(const std::string& hidden, const std::wstring& from, const std::wstring& to);
void keep_parked_on_event(const std::string& hidden);

}  // namespace windows

#endif
