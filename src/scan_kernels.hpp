// The byte scans, written once over the vectors of byte_scan.hpp and
// built once per kind: a kind's source defines SCAN_KIND, the name of its
// namespace, and includes this file alone, compiled for its processor.
//
// Nothing here may be shared with code built for another processor: the
// loops are the source's own (an unnamed namespace), and call no inline
// function or template of the C++ library, whose copies the linker could
// take from any source.
#include <cstring>

#include "byte_scan.hpp"
#include "scan.hpp"

namespace scan {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr int W = bytes::WIDTH;

const char* find_either(const char* p, const char* end, char a, char b) {
  return bytes::find_either(p, end, a, b);
}

// Line ends counted, 128 bytes at a time, then byte by byte.
std::size_t count_lf(const char* p, const char* end) {
  constexpr int SPAN = 128;
  bytes::Tally lines;
  for (; end - p >= SPAN; p += SPAN)
    lines.add(bytes::equal(bytes::load_span<SPAN / W>(p), LF));
  std::size_t count = lines.total();
  for (; p < end; ++p)
    count += *p == LF;
  return count;
}

// Marker search.

const char* find_marker(const char* p, const char* end) {
  for (; end - p >= W + 2; p += W) {
    unsigned hits = bytes::match3(p, '"', '0', '"');
    if (hits)
      return p + bytes::first(hits);
  }
  for (; end - p >= 3; ++p) {
    if (p[0] == '"' && p[1] == '0' && p[2] == '"')
      return p;
  }
  return end;
}

// Bit i is set where the marker starts at p[i], for the 64 bytes at p;
// p[64] and p[65] are read too.
std::uint64_t markers64(const char* p) {
  bytes::Chunk found;
  for (int i = 0; i < bytes::PARTS; ++i) {
    const char* at = p + i * W;
    found.part[i] = bytes::both(
        bytes::both(bytes::equal(bytes::load(at), '"'), bytes::equal(bytes::load(at + 1), '0')),
        bytes::equal(bytes::load(at + 2), '"'));
  }
  return bytes::bits(found);
}

// The start of the line that p is in: just after the last LF before it,
// but no earlier than `floor`. Bytes from `begin` on may be read.
const char* line_start(const char* p, const char* floor, const char* begin) {
  for (; p - begin >= W; p -= W) {
    const char* at = p - W;
    std::uint64_t lf = bytes::match(at, LF);
    if (at < floor)
      lf &= ~std::uint64_t{0} << (floor - at);  // floor - at may be W, 32
    if (lf)
      return at + bytes::last(lf) + 1;
    if (at <= floor)
      return floor;
  }
  while (p > floor && p[-1] != LF)
    --p;
  return p;
}

// Finds the marked lines of a run. Chunks of 64 bytes without a quote are
// passed over, unless a marked line goes on in them; in the others the
// markers and line ends are found.
class Marked {
 public:
  explicit Marked(MarkedLines& lines) : lines_(lines) {}

  bool find() {
    lines_.count = 0;
    if (!lines_.in_rest && look_at_chunks())
      return false;
    if (lines_.count > 0)
      return false;  // the pieces so far go first: the rest may give as many again
    put_rest();
    return true;
  }

 private:
  // Two chunks at a time while they leave two bytes, then one at a time,
  // while the pieces have room for what two chunks may give. True where
  // they ran out of room.
  bool look_at_chunks() {
    const char* end = lines_.end;
    const char* p = lines_.at;
    constexpr int TWO_CHUNKS = 64;  // pieces, at most one for each two bytes
    for (; end - p >= 128 + 2; p += 128) {
      if (lines_.count > MarkedLines::ROOM - TWO_CHUNKS) {
        lines_.at = p;
        return true;
      }
      bool first = bytes::any(bytes::equal(bytes::load64(p), '"'));
      bool second = bytes::any(bytes::equal(bytes::load64(p + 64), '"'));
      if (lines_.marked || first)
        look(p);
      if (lines_.marked || second)
        look(p + 64);
    }
    for (; end - p >= 64 + 2; p += 64) {
      if (lines_.marked || bytes::any(bytes::equal(bytes::load64(p), '"')))
        look(p);
    }
    lines_.at = p;
    lines_.in_rest = true;
    return false;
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
    if (!marker && !lines_.marked)
      return;
    std::uint64_t lf = bytes::match64(p, LF);
    std::uint64_t others = ~lf;
    std::uint64_t sum = others + marker;
    bool out = sum < others;
    std::uint64_t carried = sum + lines_.marked;
    lines_.marked = out || carried < sum;
    if (std::uint64_t ends = carried & lf)
      drop_lines(p, lf, ends);
  }

  // Leaves out the lines of the chunk at p that end at `ends`, group by
  // group of lines in a row.
  void drop_lines(const char* p, std::uint64_t lf, std::uint64_t ends) {
    std::uint64_t kept = lf & ~ends;
    while (ends) {
      int first = bytes::first(ends);
      std::uint64_t before = bytes::below(kept, first);
      keep_to(before ? p + bytes::last(before) + 1 : line_start(p, lines_.kept, lines_.begin));
      std::uint64_t after = bytes::above(kept, first);
      std::uint64_t group = after ? bytes::below(ends, bytes::first(after)) : ends;
      ends &= ~group;
      lines_.kept = p + bytes::last(group) + 1;
      lines_.dropped += bytes::count(group);
    }
  }

  // The lines from the one that the last chunk ended in: a marked line is
  // left out if it is in the run; the others are looked at one by one.
  void put_rest() {
    const char* at = lines_.at;
    const char* end = lines_.end;
    const char* line = line_start(at, lines_.kept, lines_.begin);
    if (lines_.marked && line < end) {
      keep_to(line);
      drop_to(static_cast<const char*>(std::memchr(at, LF, end - at)) + 1);
      line = lines_.kept;
    }
    while (line < end) {
      const char* next = static_cast<const char*>(std::memchr(line, LF, end - line)) + 1;
      if (find_marker(line, next) != next) {
        keep_to(line);
        drop_to(next);
      }
      line = next;
    }
    keep_to(end);
    lines_.at = end;
  }

  // Gives the kept lines before `line`, which starts a line left out.
  void keep_to(const char* line) {
    if (line != lines_.kept)
      lines_.pieces[lines_.count++] = {lines_.kept, line};
    lines_.kept = line;
  }
  // Leaves out the line that ends before `next`.
  void drop_to(const char* next) {
    lines_.kept = next;
    ++lines_.dropped;
  }

  MarkedLines& lines_;
};

bool find_marked(MarkedLines& lines) {
  return Marked(lines).find();
}

// Runs of whole lines.

// Whole spans of 128 bytes in which the line ends are right and no line
// can be too long: each line ends within `most` bytes of the start of the
// span where the line before it ended (`floor`). Stops at the first span it
// cannot vouch for and leaves its exact line start.
template <bool crlf>
void skim(LineSearch& search) {
  constexpr int SPAN = 128;
  constexpr int VECTORS = SPAN / W;
  const char* p = search.buffer + search.at;
  const char* end = search.buffer + search.end;
  const char* floor = p;
  bytes::Tally lines;
  for (; end - p >= SPAN && static_cast<std::size_t>(p + SPAN - floor) <= search.most; p += SPAN) {
    auto lf = bytes::equal(bytes::load_span<VECTORS>(p), LF);
    // Every LF has its CR, and every CR its LF; the byte before p is in the run.
    if (crlf && bytes::any(bytes::differ(lf, bytes::equal(bytes::load_span<VECTORS>(p - 1), CR))))
      break;
    if (lines.add(lf))
      floor = p;
  }
  const char* line_start = floor;  // just after the last LF, in the span at floor
  for (const char* chunk = floor; chunk < p && chunk < floor + SPAN; chunk += 64) {
    if (std::uint64_t lf = bytes::match64(chunk, LF))
      line_start = chunk + bytes::last(lf) + 1;
  }
  search.at = p - search.buffer;
  search.line_start = line_start - search.buffer;
  search.lines += lines.total();
}

// The bytes of a chunk that break the run: for CR LF lines an LF without
// its CR or a CR without its LF; for LF lines any CR. `carry` is the CR
// that ended the chunk before, for an LF at its start. In a CR LF run each
// CR bit, moved up one place, falls on its LF, so the two masks are equal
// but where a byte breaks the run; with bytes read from bit 0 up, for
// `a\r\nb\rc\r\n` (bits 0 to 7):
//   cr           = 0101 0010   (bits 1, 4 and 6)
//   lf           = 1000 0100   (bits 2 and 7)
//   (cr << 1)    = 1010 0100
//   ... ^ lf     = 0010 0000   bit 5: `c`, where the lone CR's LF should be.
std::uint64_t breaks(std::uint64_t lf, std::uint64_t cr, bool crlf, std::uint64_t carry) {
  if (!crlf)
    return cr;
  return ((cr << 1) | carry) ^ lf;
}

// From where skimming stopped, exactly: chunk by chunk, then byte by byte.
void check(LineSearch& search) {
  const char* buffer = search.buffer;
  std::size_t i = search.at;
  std::uint64_t carry = buffer[i - 1] == CR;
  for (; i + 64 <= search.end; i += 64) {
    std::uint64_t lf = bytes::match64(buffer + i, LF);
    std::uint64_t cr = bytes::match64(buffer + i, CR);
    std::uint64_t bad = breaks(lf, cr, search.crlf, carry);
    if (bad)
      lf = bytes::below(lf, bytes::first(bad));  // the line ends before it
    if (lf) {
      if (i + bytes::first(lf) + 1 - search.line_start > search.most)
        break;
      search.line_start = i + bytes::last(lf) + 1;
      search.lines += bytes::count(lf);
    } else if (i + 64 - search.line_start > search.most) {
      break;
    }
    if (bad)
      break;
    carry = cr >> 63;
  }
  for (; i < search.end && i + 64 > search.end; ++i) {
    char c = buffer[i];
    if (c != LF && buffer[i - 1] == CR)
      break;  // the CR that ended the last chunk
    if (c == CR && (!search.crlf || i + 1 == search.end || buffer[i + 1] != LF))
      break;
    if (c == LF) {
      if (search.crlf && buffer[i - 1] != CR)
        break;
      if (i + 1 - search.line_start > search.most)
        break;
      search.line_start = i + 1;
      ++search.lines;
    }
  }
}

void find_run(LineSearch& search) {
  if (search.crlf)
    skim<true>(search);
  else
    skim<false>(search);
  check(search);
}

// Writing each LF as CR LF.

// Writes v, a vector, with each LF as CR LF: stores its bytes as they
// stand, then once more from each LF on, one place further on, with a CR
// before it. `from` holds the same bytes, and W - 1 more that may be read.
// Writes up to 3 W - 1 bytes at out; returns the end of the expanded bytes.
char* expand_vector(bytes::Vector v, const char* from, char* out) {
  bytes::store(out, v);
  for (unsigned lf = bytes::bits(bytes::equal(v, LF)); lf; lf &= lf - 1) {
    std::size_t at = static_cast<std::size_t>(bytes::first(lf));
    bytes::store(out + at + 1, bytes::load(from + at));
    out[at] = CR;
    ++out;
  }
  return out + W;
}

// A vector at a time while the bytes after it may be read, then the last
// vector from a copy, then byte by byte.
char* expand_lf(const char* data, const char* end, char* out) {
  for (; end - data >= 2 * W; data += W)
    out = expand_vector(bytes::load(data), data, out);
  if (end - data >= W) {
    bytes::Vector v = bytes::load(data);
    char copy[2 * W];
    bytes::store(copy, v);
    bytes::store(copy + W, v);
    out = expand_vector(v, copy, out);
    data += W;
  }
  for (; data < end; ++data) {
    if (*data == LF)
      *out++ = CR;
    *out++ = *data;
  }
  return out;
}

}  // namespace

// The kind's table; whether it runs here is asked elsewhere.
namespace SCAN_KIND {

bool runs_here();

extern const Kind kind;
const Kind kind = {SCAN_KIND_NAME, runs_here, find_either, find_marker,
                   count_lf,       expand_lf, find_run,    find_marked};

}  // namespace SCAN_KIND

}  // namespace scan
