// The Windows host's own parts: what files are, new files beside others,
// whole-file copies, attributes carried over, and the console events that
// end a run.
#ifndef VANTREL_HOST_WINDOWS_FILES_HPP
#define VANTREL_HOST_WINDOWS_FILES_HPP

#include <windows.h>

#include <cstddef>
#include <functional>

#include "host.hpp"

namespace windows {

// Other handles may read, write, rename and remove the file meanwhile: the
// program renames a new file over a map that it holds open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool write_all(HANDLE h, const char* data, std::size_t size);

// A file on a disk that is not a folder: no device (NUL, CON), no pipe.
bool is_disk_file(HANDLE h);
bool state(HANDLE h, FileState& state);
// Through links, as opening the name leads.
bool state_of(const char* name, FileState& state);
// Whether this process may open the file for writing.
bool may_write(const char* name);

bool carry_metadata(HANDLE from, HANDLE to);
Copy copy(HANDLE from, HANDLE to);

// New files with a name of their own beside the file they will replace;
// a console event that ends the run removes those not yet put in place.
HANDLE create_beside(const char* name);
// Closes the run's own handles on a file, so that another can take its name.
using LetGo = std::function<void(const FileState& file)>;
Put replace(HANDLE h, const char* name, const FileState* only_over, const LetGo& let_go);
void discard(HANDLE h);
// From now on a console event that ends the run removes the new files
// first.
void catch_console_events();
// While held, a console event that would end the run waits.
void hold_events(bool hold);

}  // namespace windows

#endif
