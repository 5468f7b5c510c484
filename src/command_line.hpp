// The start-up layer: turns the words the host delivers into the argument
// vector that main sees, the same way on every host.
//
// A word with one of the wildcard characters * ? [ becomes the names of the
// files it matches, in ascending byte order; a part that is "**" stands for
// any number of folders, none included, as bash's globstar has it, and
// enters no folder whose name begins with '.' nor any link to a folder.
// "@name" becomes the words of the file `name`, each expanded in turn. A
// word that names an existing file, or that nothing answers, stays exactly
// as typed.
#ifndef VANTREL_COMMAND_LINE_HPP
#define VANTREL_COMMAND_LINE_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "host.hpp"

namespace command_line {

// The expanded words as argc and a null-terminated argv. They live as long
// as this object, which stays where it was made.
class Words {
 public:
  explicit Words(std::vector<std::string> words);
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Expands every word after the program's name, which is kept as it is.
Words expand(const std::vector<std::string>& typed);
Words expand(int argc, char** argv);

// A file's characters as a response file's are read: by the text reading
// rules, as UTF-8 (a UTF-8 byte order mark skipped, UTF-16LE after FF FE).
// The host's error where it cannot be read whole; too_large where it has
// more than `most` bytes.
host::Error read_text(const std::string& name, std::string& text, std::int64_t most);

// Whether one name (no folder part) matches a pattern of * ? and [...]
// sets, with ! or ^ for "not" and a-z for ranges. A name that begins with
// '.' needs a '.' in the pattern. The same on every host.
bool matches(const char* pattern, const char* name);

}  // namespace command_line

#endif
