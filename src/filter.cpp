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
// but no earlier than `floor`. Bytes from `begin` on may be read.
const char* line_start(const char* p, const char* floor, const char* begin) {
  for (; p - begin >= bytes::WIDTH; p -= bytes::WIDTH) {
    const char* at = p - bytes::WIDTH;
    unsigned lf = bytes::match(at, '\n');
    if (at < floor)
      lf &= ~0u << (floor - at);
    if (lf)
      return at + bytes::last(lf) + 1;
    if (at <= floor)
      return floor;
  }
  while (p > floor && p[-1] != '\n')
    --p;
  return p;
}

// Writes the lines of a run that hold no marker, and counts those it leaves
// out. Chunks of 64 bytes without a quote are passed over, unless a marked
// line goes on in them; in the others the markers and line ends are found.
class Writer {
 public:
  Writer(const text::Lines& run, text::Stream& stream)
      : run_(run), stream_(stream), kept_(run.bytes) {}

  Counts put() {
    const char* end = run_.bytes + run_.size;
    const char* p = run_.bytes;
    // Two chunks at a time while they leave two bytes, then one at a time.
    for (; end - p >= 128 + 2; p += 128) {
      bool first = bytes::any(bytes::equal(bytes::load64(p), '"'));
      bool second = bytes::any(bytes::equal(bytes::load64(p + 64), '"'));
      if (marked_ || first)
        look(p);
      if (marked_ || second)
        look(p + 64);
    }
    for (; end - p >= 64 + 2; p += 64) {
      if (marked_ || bytes::any(bytes::equal(bytes::load64(p), '"')))
        look(p);
    }
    at_ = p;
    put_rest(end);
    Counts counts;
    counts.read = static_cast<std::int64_t>(run_.count);
    counts.kept = counts.read - dropped_;
    return counts;
  }

  // A marker carries up to the LF that ends its line, or out of the chunk.
  // Adding the marker bits to the bits of every byte that is no LF makes
  // each marker's carry run up through the bytes after it and stop at the
  // next LF, which it sets: that LF ends a marked line. A carry out of the
  // top bit is a marked line that goes on into the next chunk, and comes in
  // there as the +1. With bytes read from bit 0 up, for 8 bytes
  // `a"0"b\nc\n`:
  //   lf      = 1010 0000   (bits 5 and 7)
  //   others  = 0101 1111   (~lf)
  //   marker  = 0000 0010   (bit 1)
  //   sum     = 0110 0001   the carry from bit 1 ran through bits 1 to 4
  //                         and set bit 5
  //   sum & lf = 0010 0000  the line ending at bit 5 holds a marker; the
  //                         one ending at bit 7 does not.
  void look(const char* p) {
    std::uint64_t marker = markers64(p);
    if (!marker && !marked_)
      return;
    std::uint64_t lf = bytes::match64(p, '\n');
    std::uint64_t others = ~lf;
    std::uint64_t sum = others + marker;
    bool out = sum < others;
    std::uint64_t carried = sum + marked_;
    marked_ = out || carried < sum;
    if (std::uint64_t ends = carried & lf)
      drop_lines(p, lf, ends);
  }

 private:
  // Leaves out the lines of the chunk at p that end at `ends`, group by
  // group of lines in a row.
  void drop_lines(const char* p, std::uint64_t lf, std::uint64_t ends) {
    std::uint64_t kept = lf & ~ends;
    while (ends) {
      int first = bytes::first(ends);
      std::uint64_t before = bytes::below(kept, first);
      keep_to(before ? p + bytes::last(before) + 1 : line_start(p, kept_, run_.bytes));
      std::uint64_t after = bytes::above(kept, first);
      std::uint64_t group = after ? bytes::below(ends, bytes::first(after)) : ends;
      ends &= ~group;
      kept_ = p + bytes::last(group) + 1;
      dropped_ += bytes::count(group);
    }
  }

  // The lines from the one that the last chunk ended in: a marked line is
  // left out if it is in the run; the others are looked at one by one.
  void put_rest(const char* end) {
    const char* line = line_start(at_, kept_, run_.bytes);
    if (marked_ && line < end) {
      keep_to(line);
      drop_to(static_cast<const char*>(std::memchr(at_, '\n', end - at_)) + 1);
      line = kept_;
    }
    while (line < end) {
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
  }

  const text::Lines& run_;
  text::Stream& stream_;
  const char* kept_;     // the lines from here on are kept so far
  const char* at_;       // where the chunks end
  bool marked_ = false;  // the line at the end of the last chunk holds a marker
  std::int64_t dropped_ = 0;
};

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
        Counts lines = Writer(run, to).put();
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
