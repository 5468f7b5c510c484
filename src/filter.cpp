#include "filter.hpp"

#include <cstring>
#include <string_view>

#include "byte_scan.hpp"
#include "line_runs.hpp"

namespace filter {

namespace {

// The first "0" in [p, end), or end.
const char* find_marker(const char* p, const char* end) {
  for (; end - p >= bytes::WIDTH + 2; p += bytes::WIDTH) {
    unsigned hits = bytes::match3(p, '"', '0', '"');
    if (hits)
      return p + bytes::first(hits);
  }
  std::string_view rest(p, end - p);
  std::size_t at = rest.find("\"0\"");
  return at == std::string_view::npos ? end : p + at;
}

bool has_marker(const char* piece, std::size_t size) {
  return find_marker(piece, piece + size) != piece + size;
}

bool ends_line(const char* piece, std::size_t size) {
  return piece[size - 1] == '\n';
}

// Writes the lines of a run (whole lines, each ending in LF) that hold no
// marker, and counts them. Looks at 64 bytes at a time: their line ends and
// where markers start.
Counts put_unmarked_lines(const text::Lines& run, text::FILE* stream) {
  const char* end = run.bytes + run.size;
  const char* kept = run.bytes;  // the lines from here on are kept so far
  const char* line = run.bytes;  // where the current line starts
  bool marked = false;           // the current line holds a marker
  std::int64_t dropped = 0;
  std::int64_t lines = 0;
  auto drop_line = [&](const char* next) {
    text::put_lines(kept, line - kept, run.ends, stream);
    kept = next;
    ++dropped;
    marked = false;
  };
  const char* p = run.bytes;
  for (; end - p >= 64 + 2; p += 64) {
    bytes::Chunk chunk = bytes::scan64(p);
    std::uint64_t lf = chunk.lf;
    std::uint64_t marker = bytes::markers64(chunk, p);
    lines += bytes::count(lf);
    if (marker == 0 && !marked) {
      if (lf)
        line = p + bytes::last(lf) + 1;
      continue;
    }
    for (; lf; lf &= lf - 1) {
      int at = bytes::first(lf);
      std::uint64_t up_to_line_end = at == 63 ? ~0ull : (2ull << at) - 1;
      if (marked || (marker & up_to_line_end))
        drop_line(p + at + 1);
      marker &= ~up_to_line_end;
      line = p + at + 1;
    }
    marked = marked || marker;
  }
  for (; p < end; line = p) {
    p = static_cast<const char*>(std::memchr(p, '\n', end - p)) + 1;
    ++lines;
    if (marked || has_marker(line, p - line))
      drop_line(p);
  }
  text::put_lines(kept, end - kept, run.ends, stream);
  Counts counts;
  counts.read = lines;
  counts.kept = lines - dropped;
  return counts;
}

// Reads ahead through the rest of a long line and comes back: true when one
// of its later pieces holds the marker.
bool marker_later_in_line(text::FILE* stream) {
  char piece[PIECE + 1];
  std::size_t size;
  bool found = false;
  std::int64_t back = text::tell(stream);
  while (!found && (size = text::get_line(piece, sizeof piece, stream)) > 0) {
    found = has_marker(piece, size);
    if (ends_line(piece, size))
      break;
  }
  return text::seek(stream, back) && found;
}

}  // namespace

Counts remove_zero_lines(text::FILE* from, text::FILE* to) {
  Counts counts;
  char piece[PIECE + 1];
  bool in_line = false;  // the last piece did not end its line
  bool drop = false;     // the line of the current piece is left out
  for (;;) {
    // Runs of short whole lines are filtered in place; anything else piece by piece.
    if (!in_line) {
      text::Lines run = text::get_lines(from, PIECE);
      if (run.size > 0) {
        Counts lines = put_unmarked_lines(run, to);
        counts.read += lines.read;
        counts.kept += lines.kept;
        continue;
      }
    }
    std::size_t size = text::get_line(piece, sizeof piece, from);
    if (size == 0)
      break;
    if (!in_line)
      drop = has_marker(piece, size) || (!ends_line(piece, size) && marker_later_in_line(from));
    if (!drop) {
      text::put_run(piece, size, to);
      ++counts.kept;
    }
    ++counts.read;
    in_line = !ends_line(piece, size);
  }
  return counts;
}

}  // namespace filter
