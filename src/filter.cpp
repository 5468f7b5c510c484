#include "filter.hpp"

#include <algorithm>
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

// Bit i is set where the marker starts at p[i], for the 64 bytes at p;
// p[64] and p[65] are read too.
std::uint64_t markers64(const char* p) {
  bytes::Chunk found;
  for (int i = 0; i < 4; ++i) {
    const char* at = p + i * bytes::WIDTH;
    found.part[i] = bytes::both(
        bytes::both(bytes::equal(bytes::load(at), '"'), bytes::equal(bytes::load(at + 1), '0')),
        bytes::equal(bytes::load(at + 2), '"'));
  }
  return bytes::bits(found);
}

// The start of the line that p is in: just after the last LF before it,
// but no earlier than `floor`.
const char* line_start(const char* p, const char* floor) {
  for (; p - floor >= bytes::WIDTH; p -= bytes::WIDTH) {
    unsigned lf = bytes::match(p - bytes::WIDTH, '\n');
    if (lf)
      return p - bytes::WIDTH + bytes::last(lf) + 1;
  }
  while (p > floor && p[-1] != '\n')
    --p;
  return p;
}

// Writes the lines of a run that hold no marker and counts those it leaves
// out. Chunks of 64 bytes without a quote are passed over, unless a marked
// line goes on in them; in the others the markers and line ends are found.
class Writer {
 public:
  Writer(const text::Lines& run, text::FILE* stream)
      : run_(run), stream_(stream), kept_(run.bytes) {}

  Counts put() {
    const char* end = run_.bytes + run_.size;
    const char* p = run_.bytes;
    for (; end - p >= 64 + 2; p += 64) {
      if (marked_ || bytes::any(bytes::equal(bytes::load64(p), '"')))
        look(p);
    }
    put_rest(p, end);
    Counts counts;
    counts.read = static_cast<std::int64_t>(run_.count);
    counts.kept = counts.read - dropped_;
    return counts;
  }

 private:
  // The lines that end in the chunk at p, or start in it, and hold a marker.
  void look(const char* p) {
    std::uint64_t lf = bytes::match64(p, '\n');
    std::uint64_t marker = markers64(p);
    if (marked_) {
      if (!lf)
        return;
      drop_to(p + bytes::first(lf) + 1);
      marker = bytes::above(marker, bytes::first(lf));
    }
    while (marker) {
      int at = bytes::first(marker);
      std::uint64_t before = bytes::below(lf, at);
      keep_to(before ? p + bytes::last(before) + 1 : line_start(p, kept_));
      std::uint64_t after = bytes::from(lf, at);
      if (!after) {
        marked_ = true;
        return;
      }
      drop_to(p + bytes::first(after) + 1);
      marker = bytes::above(marker, bytes::first(after));
    }
  }

  // The last bytes, line by line from the start of the line at p.
  void put_rest(const char* p, const char* end) {
    if (marked_)
      drop_to(static_cast<const char*>(std::memchr(p, '\n', end - p)) + 1);
    for (const char* line = line_start(std::max(p, kept_), kept_); line < end;) {
      const char* next = static_cast<const char*>(std::memchr(line, '\n', end - line)) + 1;
      if (has_marker(line, next - line)) {
        keep_to(line);
        drop_to(next);
      }
      line = next;
    }
    keep_to(end);
  }

  // Writes the kept lines before `line`, which starts a line left out.
  void keep_to(const char* line) {
    if (line != kept_)
      text::put_lines(kept_, line - kept_, run_.ends, stream_);
    kept_ = line;
  }
  // Leaves out the line that ends before `next`.
  void drop_to(const char* next) {
    kept_ = next;
    ++dropped_;
    marked_ = false;
  }

  const text::Lines& run_;
  text::FILE* stream_;
  const char* kept_;     // the lines from here on are kept so far
  bool marked_ = false;  // the line at the end of the last chunk holds a marker
  std::int64_t dropped_ = 0;
};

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
        Counts lines = Writer(run, to).put();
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
