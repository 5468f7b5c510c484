// The Windows host's names: every name inside the program is UTF-8, every
// call takes UTF-16. Failures by kind, the conversions both ways, the form
// of a name that the wide-character calls take, and the names the system
// gives (final, long, listed, on the command line).
#ifndef VANTREL_HOST_WINDOWS_NAMES_HPP
#define VANTREL_HOST_WINDOWS_NAMES_HPP

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host.hpp"

namespace windows {

// The kind of a failure that GetLastError gave.
host::Error failure(DWORD error);
inline host::Error failure() {
  return failure(GetLastError());
}

// A name's bytes to the UTF-16 units the calls take, and back (wtf8.hpp:
// a lone surrogate, which an NTFS name may hold, as its own three bytes, so
// every name the system gives comes back to the same units). False for
// bytes that stand for no units, which no name can hold (nothing is ever
// substituted).
bool utf16(const std::string& utf8, std::wstring& wide);
std::string utf8(const wchar_t* wide, std::size_t length);
std::string utf8(const std::wstring& wide);

// The name as the wide-character calls take it: converted, and where its
// full form is too long for the plain calls (MAX_PATH), made full with the
// \\?\ prefix. not_found for a name that is no UTF-8.
host::Error path(const std::string& name, std::wstring& wide);
// Already in the form that the calls take as it is: \\?\, \\.\ or \??\.
bool is_prefixed(const std::wstring& name);
// A name with the \\?\ prefix before a drive or a server without it, as
// GetFullPathNameW gives names; any other name as it is.
std::wstring plain(const std::wstring& name);
// A full name as the calls take it: plain where it is short enough for the
// plain calls, else with the prefix.
std::wstring as_called(const std::wstring& full);
// The name made full, as the system reads it; empty on failure.
std::wstring full_name(const std::wstring& name);
// The same for a name that path() gave: one with the prefix is full.
std::wstring absolute(const std::wstring& name);
// A device (NUL, CON, COM1, \\.\...) rather than a name on a disk; such
// names are never opened, since opening some of them waits.
bool is_device(const std::wstring& name);
// The final name of an open file ("\\?\C:\maps\e1m1.map"); empty when the
// system cannot say.
std::wstring final_name(HANDLE h);

// Whether two names, or parts of names, are one but for case, as Windows
// compares names.
bool same_ignoring_case(const wchar_t* a, std::size_t a_size, const wchar_t* b, std::size_t b_size);
inline bool same_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return same_ignoring_case(a.data(), a.size(), b.data(), b.size());
}

// A name's length in UTF-16 code units, as Windows counts it.
std::size_t units_of(const std::string& name);
// A character folded as the system folds names, to compare them without
// case (CompareStringOrdinal's own folding: to upper case).
std::uint32_t folded(std::uint32_t code);

// The name with each part given as an 8.3 short name in its long form;
// parts that differ only in case stay as typed.
std::string long_name(const std::string& name);
// The names in a folder, "." and ".." included.
bool list_folder(const std::string& folder, std::vector<std::string>& names);
// The words of the process's wide command line, in UTF-8.
bool command_words(std::vector<std::string>& words);

}  // namespace windows

#endif
