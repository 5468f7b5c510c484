#include "filter.hpp"

#include <string_view>

#include "byte_scan.hpp"
#include "line_runs.hpp"

namespace filter {

namespace {

// A whole line of at most this many bytes, CR LF included, is one piece:
// the CR takes no room in it.
constexpr std::size_t ONE_PIECE_LINE = PIECE + 1;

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

// Writes the lines of `run` (whole lines, each ending in LF) that hold no
// marker, and counts them. Looks at 64 bytes at a time: their line ends and
// where markers start.
Counts put_unmarked_lines(const char* run, std::size_t size, text::FILE* stream) {
  const char* end = run + size;
  const char* kept = run;  // the lines from here on are kept so far
  const char* line = run;  // where the current line starts
  bool marked = false;     // the current line holds a marker
  std::int64_t dropped = 0;
  std::int64_t lines = 0;
  const char* p = run;
  for (; end - p >= 64 + 2; p += 64) {
    std::uint64_t lf = bytes::match64(p, '\n');
    std::uint64_t marker = bytes::match3_64(p, '"', '0', '"');
    lines += bytes::count(lf);
    if (marker == 0 && !marked) {
      if (lf)
        line = p + bytes::last(lf) + 1;
      continue;
    }
    for (; lf; lf &= lf - 1) {
      int at = bytes::first(lf);
      std::uint64_t up_to_line_end = at == 63 ? ~0ull : (2ull << at) - 1;
      if (marked || (marker & up_to_line_end)) {
        text::put_crlf_lines(kept, line - kept, stream);
        kept = p + at + 1;
        ++dropped;
        marked = false;
      }
      marker &= ~up_to_line_end;
      line = p + at + 1;
    }
    marked = marked || marker;
  }
  for (; p < end; line = p) {
    while (*p != '\n')
      ++p;
    ++p;
    ++lines;
    if (marked || has_marker(line, p - line)) {
      text::put_crlf_lines(kept, line - kept, stream);
      kept = p;
      ++dropped;
      marked = false;
    }
  }
  text::put_crlf_lines(kept, end - kept, stream);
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
    const char* run;
    std::size_t size;
    if (!in_line && (size = text::get_crlf_lines(from, ONE_PIECE_LINE, &run)) > 0) {
      Counts lines = put_unmarked_lines(run, size, to);
      counts.read += lines.read;
      counts.kept += lines.kept;
      continue;
    }
    if ((size = text::get_line(piece, sizeof piece, from)) == 0)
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
