// The Windows host's calls on open files: whole writes and copies, what a
// file is and how it stands, and the attributes, access and times that a
// new file carries.
#ifndef VANTREL_HOST_WINDOWS_FILES_HPP
#define VANTREL_HOST_WINDOWS_FILES_HPP

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host.hpp"

namespace windows {

// Other handles may read, write, rename and remove the file meanwhile.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

host::Error write_all(HANDLE h, const char* data, std::size_t size);
bool state(HANDLE h, host::FileState& state);
// A file on a disk that is not a folder: no device (NUL, CON), no pipe.
bool is_disk_file(HANDLE h);
// The names that the run opened or made its files by, kept through its
// renames, and their volumes: what the system says of an open file may be
// out of date (under wine, once the file was renamed by name).
void remember(HANDLE h, const std::wstring& name, DWORD access = GENERIC_READ);
void forget(HANDLE h);
// The file known by another name from now on: a map by its own, where
// links led from it to the name it was opened by.
void known_as(HANDLE h, const std::wstring& name);
void renamed(const std::wstring& from, const std::wstring& to);
// A name that leads to the open file now, the final one where it does;
// empty when none is known.
std::wstring name_of(HANDLE h);
// The same file once more, by that name, with other access; checked to be
// the same file.
HANDLE reopen(HANDLE h, DWORD access, DWORD share, host::Error& error);
// Brings the file's bytes onto the disk, whatever access the handle has.
host::Error sync(HANDLE h);
// A run's lock: one byte far past any data a map could have (2^62), for
// this handle alone; other programs still read and write the map.
BOOL lock(HANDLE h);
void unlock(HANDLE h);
// Whether the run opened the file for writing by this handle.
bool opened_for_writing(HANDLE h);
// Whether the run holds the file of this full name open itself, and with
// what access: its own sharing keeps it from asking the file system.
bool held_by_run(const std::wstring& full, DWORD& access);
// Whether the name leads to the handle's file now: by identity, or where
// a file's number is its place in its folder (FAT, exFAT), by the name the
// system gives the handle, case aside.
bool is_named(HANDLE h, const std::wstring& name);

// The mark of a rewrite in place: a named stream of the file itself, where
// its volume keeps named streams.
host::Error read_mark(HANDLE h, std::string& mark);
host::Error write_mark(HANDLE h, const std::string& mark);
host::Error remove_mark(HANDLE h);

// A file's owner, as the bytes of its SID.
using Owner = std::vector<unsigned char>;
// The owner of the open file (the handle needs READ_CONTROL, as every
// handle with read access has); false where the system does not say.
bool owner_of(HANDLE h, Owner& owner);
// Whether the owner is the runner: the token's user, or the owner that the
// token gives the files it makes (TokenOwner: the Administrators group for
// an elevated administrator).
bool is_runner(const Owner& owner);
// Whether a link of that owner may lead to the open file: its owner is the
// runner or the file's owner.
bool may_lead(const Owner& link, HANDLE to);
// Whether the file is the runner's, or has the owner of the map's file;
// false where either owner is not known.
bool owned_alike(HANDLE file, HANDLE map);

host::Error carry_metadata(HANDLE from, HANDLE to);
host::Error carry_times(HANDLE from, HANDLE to);
host::Copied copy(HANDLE from, HANDLE to);

}  // namespace windows

#endif
