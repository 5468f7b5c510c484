// The Windows host's calls on names: what stands at a name, and the files
// that names are made, moved and removed for.
#ifndef VANTREL_HOST_WINDOWS_ENTRIES_HPP
#define VANTREL_HOST_WINDOWS_ENTRIES_HPP

#include <windows.h>

#include <string>
#include <vector>

#include "host.hpp"
#include "host_windows_files.hpp"

namespace windows {

// Each name here is one that path() gave, or a held folder's (folders.hpp):
// as the wide-character calls take it.

// A file on a disk, for reading; no device, pipe or folder (not_found).
HANDLE open_disk_file(const std::wstring& name, host::Error& error);
// The map, for a run that means to change it: for reading, writing and
// removing where it may, shared with other readers and removers alone, so
// that no other program may write it meanwhile. Where another has it open
// so that this is refused: busy where that is another run (which holds the
// lock), busy and in_use where it is any other program.
HANDLE open_map_file(const std::wstring& name, host::Error& error);
// The map as open_map_file opens it, or for a check as open_disk_file
// does, by a name that is no link (as Folders::follow gives it), where no
// link of another user's led to it: each of the links' `owners` is the
// runner or the map's owner (denied and others_link otherwise).
HANDLE open_map(const std::wstring& name, const std::vector<Owner>& owners, bool to_change,
                host::Error& error);
// The same, where the name itself is no link (not_found).
HANDLE open_own_file(const std::wstring& name, host::Error& error);
// Through links, as opening the name leads.
host::Error state_of(const std::wstring& name, host::FileState& state);
host::Error entry(const std::wstring& name, host::Entry& entry);
// The final name of the file that the name leads to; empty when none.
std::string resolve(const std::wstring& name);
// Whether this process may write the file, or add files to the folder.
host::Error may_write(const std::wstring& name);
bool exists(const std::string& name);

// A new file under `name`, for reading and writing; others may read it
// and it may be renamed or removed while open, but no one else writes it.
HANDLE create(const std::wstring& name, host::Error& error);
host::Error link(HANDLE h, const std::wstring& name);
host::Error rename(const std::wstring& from, const std::wstring& to, bool replace);
host::Error remove(const std::wstring& name);

}  // namespace windows

#endif
