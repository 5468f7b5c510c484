// The texts that many tests build: the program's messages as they arrive
// (lines ending as the program's console lines do), and a small map.
#ifndef VANTREL_TEXTS_HPP
#define VANTREL_TEXTS_HPP

#include <map>
#include <string>
#include <vector>

namespace texts {

using std::string;

// How the program under test ends its console lines: CR LF for a Windows
// program, LF elsewhere (program.cpp).
const string& console_line_end();

// The text with each LF as the console's line end.
inline string console(const string& text) {
  string out;
  for (char c : text)
    out += c == '\n' ? console_line_end() : string(1, c);
  return out;
}

// The bytes at `name`, taken out of `files`, or "<none>".
inline string take(std::map<string, string>& files, const string& name) {
  auto found = files.find(name);
  string bytes = found == files.end() ? "<none>" : found->second;
  if (found != files.end())
    files.erase(found);
  return bytes;
}

inline string banner() {
  return console("\n\nVantrel by Tobrand 11.97\n");
}

inline string usage() {
  return console(
      "\n\nVantrel by Tobrand 11.97\n\n"
      "Program to kill useless fields in .Map files created by Worldcraft.\n\n"
      " Usage: VANTREL <Name of Map File>\n\n"
      "Original Map File will be backed up to <Filename>.bak while the cleaned file\n"
      "will be stored under the original name.\n\n");
}

// A map of three lines, one of them a zero line, and what cleaning leaves.
const string MAP = "{\r\n\"angle\" \"0\"\r\n}\r\n";
const string MAP_CLEANED = "{\r\n}\r\n";

inline string creating(const string& stem) {
  return console("\nCreating Backup-File " + stem + ".bak ...\n\n");
}

inline string eliminating(const string& stem) {
  return console("Eliminating Zero-Lines in " + stem + ".map ...\n");
}

inline string report(long removed, long total) {
  return console("\n" + std::to_string(removed) + " useless fields of " + std::to_string(total) +
                 " total removed...\n\n");
}

// What one map adds to standard output when it is cleaned.
inline string cleaned_as(const string& map, const string& backup, long removed, long total) {
  return console("\nCreating Backup-File " + backup + " ...\n\n") +
         console("Eliminating Zero-Lines in " + map + " ...\n") + report(removed, total);
}

inline string cleaned(const string& stem, long removed, long total) {
  return cleaned_as(stem + ".map", stem + ".bak", removed, total);
}

// Standard output of a complete run on `stem`.map.
inline string success(const string& stem, long removed, long total) {
  return banner() + cleaned(stem, removed, total);
}

// The last lines of a run that named two maps or more.
inline string tally(long done, long names, long removed, long total) {
  return console("\n" + std::to_string(done) + " of " + std::to_string(names) +
                 " maps cleaned: " + std::to_string(removed) + " useless fields of " +
                 std::to_string(total) + " total removed...\n\n");
}

inline string check_tally(long changing, long names, long removed, long total) {
  return console(std::to_string(changing) + " of " + std::to_string(names) +
                 " maps would change: " + std::to_string(removed) + " useless fields of " +
                 std::to_string(total) + "\n");
}

// What a map that cleaning would leave as it is adds to standard output:
// no backup is made.
inline string left_alone(const string& stem, long total) {
  return eliminating(stem) + report(0, total);
}

// Standard output of a run on such a map.
inline string unchanged(const string& stem, long total) {
  return banner() + left_alone(stem, total);
}

inline string error(const string& text) {
  return console("\nERROR" + text + "\n\n");
}

// The same with the line that gives its cause.
inline string error(const string& text, const string& cause) {
  return console("\nERROR" + text + "\n  " + cause + "\n\n");
}

inline string cannot_open(const string& name) {
  return error(" : Can't open " + name);
}

inline string cannot_open(const string& name, const string& cause) {
  return error(" : Can't open " + name, cause);
}

// The causes under the messages.
const string NO_SUCH_FILE = "No such file or directory";
const string IS_A_DIRECTORY = "Is a directory";
const string NOT_REGULAR = "not a regular file";
const string PERMISSION_DENIED = "Permission denied";
const string NOT_PERMITTED = "Operation not permitted";
const string NO_SPACE = "No space left on device";
const string TOO_LARGE = "File too large";
const string IO_ERROR = "Input/output error";
const string ANOTHER_RUN = "another run is cleaning it";
const string LOCK_HELD = "another run, or another program, holds its lock";
const string CHANGED = "another program changed it";

// The message of a name whose type is not .map, with the name as given
// under it.
inline string wrong_type(const string& remainder, const string& word) {
  return error(": Wrong File-Type '" + remainder + "' - Only use *.MAP Files!", word);
}

inline string cannot_create(const string& backup) {
  return error(" : Can't create Backupfile " + backup);
}

inline string cannot_create(const string& backup, const string& cause) {
  return error(" : Can't create Backupfile " + backup, cause);
}

// The message of a map that is no text, with where it shows it under it.
inline string not_text(const string& name, const string& where) {
  return error(" : " + name + " is not a text map", where);
}

inline string nul_on_line(long line) {
  return "a NUL byte on line " + std::to_string(line);
}

inline string data_after_end(long line) {
  return "data after the Ctrl-Z that ends its text, on line " + std::to_string(line);
}

inline string cannot_write(const string& name) {
  return error(" : Can't write " + name);
}

inline string cannot_write(const string& name, const string& cause) {
  return error(" : Can't write " + name, cause);
}

const string OPEN_FOR_WRITING = "another program has it open for writing";

// `piece`, `times` times over.
inline string repeat(const string& piece, std::size_t times) {
  string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    s += piece;
  return s;
}

// Makes a file's bytes from lines: each ends with CR LF.
inline string crlf(const std::vector<string>& lines) {
  string bytes;
  for (const string& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

// A map of several blocks of the streams, one line of each entity with a
// bare LF.
inline const string& several_blocks() {
  static const string map = repeat(
      "{\r\n\"classname\" \"light\"\r\n\"angle\" \"0\"\r\n\"origin\" \"0 0 64\"\n}\r\n", 500);
  return map;
}

// A map that takes the program some tens of milliseconds, and its text
// cleaned.
inline const string& big_map() {
  static const string map = repeat(
      crlf({"{", "\"classname\" \"light\"", "\"angle\" \"0\"", "\"origin\" \"0 0 64\"", "}"}),
      300000);
  return map;
}

inline const string& big_map_cleaned() {
  static const string map =
      repeat(crlf({"{", "\"classname\" \"light\"", "\"origin\" \"0 0 64\"", "}"}), 300000);
  return map;
}

// Standard output of a run that cleaned the map, or found it clean already.
inline bool succeeded(const string& out) {
  bool cleaned = out.rfind(banner() + creating("e1m1"), 0) == 0;
  bool found_clean =
      out.rfind(banner() + eliminating("e1m1") + console("\n0 useless fields of "), 0) == 0;
  return (cleaned || found_clean) && out.find(" total removed...") != string::npos;
}

// Bytes as printable text for a test's message: others as \xNN, long ones cut.
inline string shown(const string& bytes) {
  string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\')
      text += static_cast<char>(c);
    else
      text += string("\\x") + "0123456789abcdef"[c >> 4] + "0123456789abcdef"[c & 15];
  }
  return text.size() > 400 ? text.substr(0, 400) + "..." : text;
}

// Text as Windows tools save UTF-16LE: FF FE, then each unit low byte
// first.
inline string utf16le(const std::u16string& text) {
  string bytes = "\xff\xfe";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace texts

#endif
