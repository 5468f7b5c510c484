// The texts that many tests build: the program's messages as they arrive
// (CR LF line ends), and a small map.
#ifndef VANTREL_TEXTS_HPP
#define VANTREL_TEXTS_HPP

#include <string>
#include <vector>

namespace texts {

using std::string;

const string BANNER = "\r\n\r\nVantrel by Tobrand 11.97\r\n";
const string USAGE =
    "\r\n\r\nVantrel by Tobrand 11.97\r\n\r\n"
    "Program to kill useless fields in .Map files created by Worldcraft.\r\n\r\n"
    " Usage: VANTREL <Name of Map File>\r\n\r\n"
    "Original Map File will be backed up to <Filename>.bak while the cleaned file\r\n"
    "will be stored under the original name.\r\n\r\n";

// A map of three lines, one of them a zero line, and what cleaning leaves.
const string MAP = "{\r\n\"angle\" \"0\"\r\n}\r\n";
const string MAP_CLEANED = "{\r\n}\r\n";

inline string creating(const string& stem) {
  return "\r\nCreating Backup-File " + stem + ".bak ...\r\n\r\n";
}

inline string eliminating(const string& stem) {
  return "Eliminating Zero-Lines in " + stem + ".map ...\r\n";
}

inline string report(long removed, long total) {
  return "\r\n" + std::to_string(removed) + " useless fields of " + std::to_string(total) +
         " total removed...\r\n\r\n";
}

// Standard output of a complete run on `stem`.map.
inline string success(const string& stem, long removed, long total) {
  return BANNER + creating(stem) + eliminating(stem) + report(removed, total);
}

// Standard output of a run on a map that cleaning would leave as it is.
inline string unchanged(long total) {
  return BANNER + report(0, total);
}

inline string error(const string& text) {
  return "\r\nERROR" + text + "\r\n\r\n";
}

inline string cannot_open(const string& name) {
  return error(" : Can't open " + name);
}

inline string wrong_type(const string& remainder) {
  return error(": Wrong File-Type '" + remainder + "' - Only use *.MAP Files!");
}

inline string cannot_create(const string& backup) {
  return error(" : Can't create Backupfile " + backup);
}

inline string cannot_write(const string& name) {
  return error(" : Can't write " + name);
}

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

}  // namespace texts

#endif
