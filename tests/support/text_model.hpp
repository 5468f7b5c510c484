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
  bool changes;          // else the run leaves every file as it is, and makes no backup
  bool text;             // else the run refuses the map: it holds a NUL byte, or data after its end
  std::string not_text;  // then where, as the line under the message says it
  bool line_ends_to_crlf;  // a kept line ends in an LF after no CR, which it ends in CR LF
};

// Where the bytes show they are no text: the line (counted by the LF
// characters read before it, from 1) of the first NUL byte, or of the
// Ctrl-Z that ends the data where anything but Ctrl-Z follows it; empty for
// a text.
inline std::string not_text_at(const std::string& bytes) {
  long line = 1;
  bool after_cr = false;  // the byte after a CR is data, whatever it is
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' && !after_cr) {
      after_cr = true;
      continue;
    }
    if (c == '\0')
      return texts::nul_on_line(line);
    if (c == '\x1a' && !after_cr)
      return bytes.find_first_not_of('\x1a', i) == std::string::npos ? ""
                                                                     : texts::data_after_end(line);
    line += c == '\n';
    after_cr = false;
  }
  return "";
}

// For each LF character read from the bytes, in turn, whether the byte
// before it in the bytes is no CR.
inline std::vector<bool> lf_alone(const std::string& bytes) {
  std::vector<bool> alone;
  bool after_cr = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1a' && !after_cr)
      break;
    if (c == '\r' && !after_cr) {
      after_cr = true;
      continue;
    }
    if (c == '\n')
      alone.push_back(i == 0 || bytes[i - 1] != '\r');
    after_cr = false;
  }
  return alone;
}

// A successful run: the backup is the map's bytes; the cleaned map is the
// backup's text without the lines that hold the marker. A line (its pieces
// up to one that ends with LF) that holds the marker in any of its pieces is
// left out whole.
inline Run clean(const std::string& map) {
  Run run{map, "", 0, 0, false, not_text_at(map).empty(), not_text_at(map), false};
  const std::vector<bool> alone = lf_alone(map);
  std::size_t lfs = 0;
  std::vector<std::string> line;
  bool marked = false;
  auto end_line = [&] {
    for (const std::string& piece : line) {
      if (!marked)
        run.map += written(piece);
      run.removed += marked;
      ++run.total;
    }
    if (!line.empty() && line.back().back() == '\n' && alone[lfs++] && !marked)
      run.line_ends_to_crlf = true;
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
  return run.changes ? texts::success(stem, run.removed, run.total)
                     : texts::unchanged(stem, run.total);
}

}  // namespace model

#endif
