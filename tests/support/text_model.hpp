// A slow, plain model of what a run makes of a map, byte by byte, kept apart
// from the program's own code so that the two can be compared.
#ifndef VANTREL_TEXT_MODEL_HPP
#define VANTREL_TEXT_MODEL_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "texts.hpp"

namespace model {

// The characters a text stream delivers from a file's bytes.
inline std::string delivered(const std::string& bytes) {
  std::string chars;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1a')
      break;
    if (bytes[i] == '\r') {
      ++i;  // the byte after a CR stands in its place, untested
      if (i == bytes.size())
        break;
    }
    chars += bytes[i];
  }
  return chars;
}

// The bytes a text stream writes for these characters.
inline std::string written(const std::string& chars) {
  std::string bytes;
  for (char c : chars) {
    if (c == '\n')
      bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// What line reads into a buffer of `size` bytes return, one after the other.
inline std::vector<std::string> pieces(const std::string& chars, std::size_t size) {
  std::vector<std::string> all;
  std::string piece;
  for (char c : chars) {
    piece += c;
    if (c == '\n' || piece.size() == size - 1) {
      all.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty())
    all.push_back(piece);
  return all;
}

struct Run {
  std::string backup;
  std::string map;
  long removed;
  long total;
  bool changes;  // else the run leaves every file as it is, and makes no backup
  bool text;     // else the run refuses the map: it holds a NUL byte, or data after its end
};

// Whether the bytes are a text: no NUL byte, and nothing but Ctrl-Z after
// the Ctrl-Z that ends the data.
inline bool is_text(const std::string& bytes) {
  if (bytes.find('\0') != std::string::npos)
    return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r')
      ++i;  // the byte after a CR is data, whatever it is
    else if (bytes[i] == '\x1a')
      return bytes.find_first_not_of('\x1a', i) == std::string::npos;
  }
  return true;
}

// A successful run: the backup is the map's bytes; the cleaned map is the
// backup's text without the lines that hold the marker. A line (its pieces
// up to one that ends with LF) that holds the marker in any of its pieces is
// left out whole.
inline Run clean(const std::string& map) {
  Run run{map, "", 0, 0, false, is_text(map)};
  std::vector<std::string> line;
  bool marked = false;
  auto end_line = [&] {
    for (const std::string& piece : line) {
      if (!marked)
        run.map += written(piece);
      run.removed += marked;
      ++run.total;
    }
    line.clear();
    marked = false;
  };
  for (const std::string& piece : pieces(delivered(run.backup), 1024)) {
    line.push_back(piece);
    marked = marked || piece.find("\"0\"") != std::string::npos;
    if (piece.back() == '\n')
      end_line();
  }
  end_line();
  run.changes = run.map != map;
  return run;
}

// Standard output of a successful run on `stem`.map.
inline std::string output(const std::string& stem, const Run& run) {
  return run.changes ? texts::success(stem, run.removed, run.total) : texts::unchanged(run.total);
}

}  // namespace model

#endif
