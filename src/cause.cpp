/*
 * Turns a host cause into fixed words, and builds the causes that carry a line number, a file name
 * or a count. words_of returns pointers to constant strings, which the caller must not free, while
 * the other functions each return a new std::string. They share no state, so they can be called in
 * any order.
 */
#include "cause.hpp"

namespace cause {

// The switch has no default, so a compiler that warns of unhandled enumerators can point out a
// cause added without words. Until it has some, such a value falls through to the last return and
// reads the same as none.
const char* words_of(host::Cause cause) {
  switch (cause) {
    case host::Cause::none:
      return "";
    case host::Cause::no_such_file:
      return "No such file or directory";
    case host::Cause::permission_denied:
      return "Permission denied";
    case host::Cause::is_a_directory:
      return "Is a directory";
    case host::Cause::not_regular:
      return "not a regular file";
    case host::Cause::no_space:
      return "No space left on device";
    case host::Cause::quota_exceeded:
      return "Disk quota exceeded";
    case host::Cause::read_only:
      return "Read-only file system";
    case host::Cause::io_error:
      return "Input/output error";
    case host::Cause::too_large:
      return "File too large";
    case host::Cause::name_too_long:
      return "File name too long";
    case host::Cause::not_a_directory:
      return "Not a directory";
    case host::Cause::too_many_links:
      return "Too many levels of symbolic links";
    case host::Cause::not_permitted:
      return "Operation not permitted";
    case host::Cause::in_use:
      return OPEN_ELSEWHERE;
    case host::Cause::others_link:
      return "a link of another user's leads there";
    case host::Cause::lock_held:
      return LOCK_HELD;
    case host::Cause::no_memory:
      return NO_MEMORY;
    case host::Cause::too_many_files:
      return "Too many open files";
    case host::Cause::case_twin:
      return "another file's name differs from it only in case";
  }
  return "";
}

// The number is printed as given, with no offset added.
std::string nul_on_line(std::int64_t line) {
  return "a NUL byte on line " + std::to_string(line);
}

std::string data_after_end(std::int64_t line) {
  return "data after the Ctrl-Z that ends its text, on line " + std::to_string(line);
}

std::string not_made(const std::string& name) {
  return name + " is not a file a run made";
}

std::string others_file(const std::string& name) {
  return name + " is another user's file";
}

std::string older_set_aside(const std::string& name) {
  return name + " holds an older backup that a run cut off set aside";
}

// `names` counts the other names only: 1 gives "its 1 other name, which keeps ", 3 gives "its 3
// other names, which keep ", and `text` ends the sentence.
std::string split_from(std::uint64_t names, const std::string& text) {
  const bool one = names == 1;
  return "the file system split it from its " + std::to_string(names) +
         (one ? " other name, which keeps " : " other names, which keep ") + text;
}

}  // namespace cause
