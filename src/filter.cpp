#include "filter.hpp"

#include "line_runs.hpp"
#include "scan.hpp"

namespace filter {

bool has_marker(const char* text, std::size_t size) {
  return scan::in_use().find_marker(text, text + size) != text + size;
}

namespace {

bool ends_line(const char* piece, std::size_t size) {
  return piece[size - 1] == '\n';
}

// Writes the lines of a run that hold no marker, and counts those it leaves
// out.
Counts put_unmarked(const text::Lines& run, text::Stream& stream) {
  const scan::Kind& kind = scan::in_use();
  scan::MarkedLines lines(run.bytes, run.size);
  for (bool done = false; !done;) {
    done = kind.find_marked(lines);
    for (int i = 0; i < lines.count; ++i) {
      const scan::MarkedLines::Piece& piece = lines.pieces[i];
      text::put_lines(piece.from, piece.to - piece.from, run.ends, stream);
    }
  }
  Counts counts;
  counts.read = static_cast<std::int64_t>(run.count);
  counts.kept = counts.read - lines.dropped;
  return counts;
}

// Reads ahead through the rest of a long line and comes back: true when one
// of its later pieces holds the marker.
bool marker_later_in_line(text::Stream& stream) {
  char piece[PIECE + 1];
  std::size_t size;
  bool found = false;
  std::int64_t back = stream.tell();
  while (!found && (size = stream.get_line(piece, sizeof piece)) > 0) {
    found = has_marker(piece, size);
    if (ends_line(piece, size))
      break;
  }
  return stream.seek(back) && found;
}

}  // namespace

Counts remove_zero_lines(text::Stream& from, text::Stream& to) {
  Counts counts;
  char piece[PIECE + 1];
  bool in_line = false;  // the last piece did not end its line
  bool drop = false;     // the line of the current piece is left out
  while (!to.done()) {
    // Runs of short whole lines are filtered in place; anything else piece by piece.
    if (!in_line) {
      text::Lines run = text::get_lines(from, PIECE);
      if (run.size > 0) {
        Counts lines = put_unmarked(run, to);
        counts.read += lines.read;
        counts.kept += lines.kept;
        continue;
      }
    }
    std::size_t size = from.get_line(piece, sizeof piece);
    if (size == 0)
      break;
    if (!in_line)
      drop = has_marker(piece, size) || (!ends_line(piece, size) && marker_later_in_line(from));
    if (!drop) {
      to.put_run(piece, size);
      ++counts.kept;
    }
    ++counts.read;
    in_line = !ends_line(piece, size);
  }
  return counts;
}

}  // namespace filter
