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

// A line of a file as reading delivers it: its bytes as they stand (its
// line end with them), its characters, and how many pieces of up to
// `size` - 1 characters it is read in.
struct Line {
  std::string bytes;
  std::string chars;
  std::size_t pieces;
};

inline std::vector<Line> lines(const std::string& bytes, std::size_t size = 1024) {
  std::vector<Line> all;
  Line line;
  // A CR at the very end delivers nothing, and makes no line.
  auto end_line = [&] {
    line.pieces = pieces(line.chars, size).size();
    if (line.pieces > 0)
      all.push_back(line);
    line = Line{};
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1a')
      break;
    line.bytes += bytes[i];
    if (bytes[i] == '\r') {
      if (++i == bytes.size())
        break;
      line.bytes += bytes[i];
    }
    line.chars += bytes[i];
    if (bytes[i] == '\n')
      end_line();
  }
  if (!line.bytes.empty())
    end_line();
  return all;
}

// Whether a line's characters, blanks at either end aside, are "KEY",
// blanks, "0" for one of the keys (which hold no quote).
inline bool kept_key(const std::string& chars, const std::vector<std::string>& keys) {
  std::string text = chars;
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  const std::string blanks = " \t";
  std::size_t first = text.find_first_not_of(blanks);
  std::size_t last = text.find_last_not_of(blanks);
  if (first == std::string::npos || text[first] != '"')
    return false;
  std::size_t close = text.find('"', first + 1);
  if (close == std::string::npos)
    return false;
  std::size_t zero = text.find_first_not_of(blanks, close + 1);
  if (zero == close + 1 || zero == std::string::npos || text.compare(zero, 3, "\"0\"") != 0 ||
      zero + 2 != last)
    return false;
  std::string key = text.substr(first + 1, close - first - 1);
  for (const std::string& k : keys)
    if (k == key)
      return true;
  return false;
}

// What the filter makes of a file by the user's rules: the cleaned text
// (the kept lines' bytes as they stand with `keep_line_ends`, else as
// written), the lines left out as "NUMBER: TEXT\n" (the text without its
// line end or CRs), and the counts. With `stop_at_nul`, the text ends
// before the first line that holds a NUL byte.
struct Filtered {
  std::string cleaned;
  std::string listed;
  long read = 0;
  long kept = 0;
  long line_ends = 0;
};

inline Filtered filter(const std::string& bytes, const std::vector<std::string>& keys,
                       bool keep_line_ends, bool stop_at_nul) {
  Filtered f;
  long number = 0;
  for (const Line& line : lines(bytes)) {
    if (stop_at_nul && line.bytes.find('\0') != std::string::npos)
      break;
    ++number;
    bool marked = false;
    for (const std::string& piece : pieces(line.chars, 1024))
      marked = marked || piece.find("\"0\"") != std::string::npos;
    bool dropped = marked && !(line.pieces == 1 && kept_key(line.chars, keys));
    f.read += static_cast<long>(line.pieces);
    f.line_ends += line.chars.back() == '\n';
    if (!dropped) {
      f.kept += static_cast<long>(line.pieces);
      f.cleaned += keep_line_ends ? line.bytes : written(line.chars);
      continue;
    }
    std::string text;
    for (char c : line.chars)
      if (c != '\r' && c != '\n')
        text += c;
    f.listed += std::to_string(number) + ": " + text + "\n";
  }
  return f;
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
