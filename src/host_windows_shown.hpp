// A name as a message shows it in a console window, where a character is
// not only text: a control character moves the cursor, clears the window
// or starts an escape sequence. Apart from the Windows calls, so that it is
// tested on every host.
#ifndef VANTREL_HOST_WINDOWS_SHOWN_HPP
#define VANTREL_HOST_WINDOWS_SHOWN_HPP

#include <string>

namespace windows {

// The name with each C0 control character, DEL and C1 control character
// (U+0080 to U+009F), each lone surrogate and each byte of no character at
// all as one '?'; every other character as it is.
std::string shown_on_console(const std::string& name);

}  // namespace windows

#endif
