#include "line_runs.hpp"

#include <algorithm>
#include <cstring>

#include "byte_scan.hpp"

namespace text {

namespace {

// Where the search for a run stands in the buffer.
struct Scan {
  const char* buffer;
  std::size_t end;   // the run ends before it
  std::size_t most;  // bytes a line may take, its CR counted
  Ends ends;
  std::size_t at;          // the next byte to look at
  std::size_t line_start;  // of the line that `at` is in
  std::size_t lines;       // whole lines before it
};

// Takes the line at the reading position when it is whole before the end,
// short enough, and holds no CR but one before its LF, or none at all.
bool take_first_line(const Ahead& ahead, std::size_t longest, Scan& scan) {
  std::size_t start = scan.at;
  std::size_t reach = std::min(scan.end - start, longest + 2);
  const void* found = std::memchr(scan.buffer + start, '\n', reach);
  if (!found)
    return false;
  std::size_t lf = static_cast<const char*>(found) - scan.buffer;
  bool crlf = lf > start && scan.buffer[lf - 1] == '\r';
  // The stream knows the first CR from the reading position on.
  if (crlf ? ahead.first_cr != lf - 1 : ahead.first_cr <= lf)
    return false;
  scan.ends = crlf ? Ends::CrLf : Ends::Lf;
  scan.most = longest + crlf;
  if (lf + 1 - start > scan.most)
    return false;
  if (!crlf)
    scan.end = std::min(scan.end, ahead.first_cr);  // no CR in a run of bare LF lines
  scan.at = scan.line_start = lf + 1;
  scan.lines = 1;
  return true;
}

// Whole spans of 128 bytes in which the line ends are right and no line
// can be too long: each line ends within `most` bytes of the start of the
// span where the line before it ended (`floor`). Stops at the first span it
// cannot vouch for and leaves its exact line start.
template <Ends ends>
void skim(Scan& scan) {
  constexpr int SPAN = 128;
  constexpr int VECTORS = SPAN / bytes::WIDTH;
  const char* p = scan.buffer + scan.at;
  const char* end = scan.buffer + scan.end;
  const char* floor = p;
  bytes::Tally lines;
  for (; end - p >= SPAN && static_cast<std::size_t>(p + SPAN - floor) <= scan.most; p += SPAN) {
    auto lf = bytes::equal(bytes::load_span<VECTORS>(p), '\n');
    // Every LF has its CR, and every CR its LF; the byte before p is in the run.
    if (ends == Ends::CrLf &&
        bytes::any(bytes::differ(lf, bytes::equal(bytes::load_span<VECTORS>(p - 1), '\r'))))
      break;
    if (lines.add(lf))
      floor = p;
  }
  const char* line_start = floor;  // just after the last LF, in the span at floor
  for (const char* chunk = floor; chunk < p && chunk < floor + SPAN; chunk += 64) {
    if (std::uint64_t lf = bytes::match64(chunk, '\n'))
      line_start = chunk + bytes::last(lf) + 1;
  }
  scan.at = p - scan.buffer;
  scan.line_start = line_start - scan.buffer;
  scan.lines += lines.total();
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
std::uint64_t breaks(std::uint64_t lf, std::uint64_t cr, Ends ends, std::uint64_t carry) {
  if (ends == Ends::Lf)
    return cr;
  return ((cr << 1) | carry) ^ lf;
}

// From where skimming stopped, exactly: chunk by chunk, then byte by byte.
void check(Scan& scan) {
  const char* buffer = scan.buffer;
  std::size_t i = scan.at;
  std::uint64_t carry = buffer[i - 1] == '\r';
  for (; i + 64 <= scan.end; i += 64) {
    std::uint64_t lf = bytes::match64(buffer + i, '\n');
    std::uint64_t cr = bytes::match64(buffer + i, '\r');
    std::uint64_t bad = breaks(lf, cr, scan.ends, carry);
    if (bad)
      lf = bytes::below(lf, bytes::first(bad));  // the line ends before it
    if (lf) {
      if (i + bytes::first(lf) + 1 - scan.line_start > scan.most)
        break;
      scan.line_start = i + bytes::last(lf) + 1;
      scan.lines += bytes::count(lf);
    } else if (i + 64 - scan.line_start > scan.most) {
      break;
    }
    if (bad)
      break;
    carry = cr >> 63;
  }
  for (; i < scan.end && i + 64 > scan.end; ++i) {
    char c = buffer[i];
    if (c != '\n' && buffer[i - 1] == '\r')
      break;  // the CR that ended the last chunk
    if (c == '\r' && (scan.ends == Ends::Lf || i + 1 == scan.end || buffer[i + 1] != '\n'))
      break;
    if (c == '\n') {
      if (scan.ends == Ends::CrLf && buffer[i - 1] != '\r')
        break;
      if (i + 1 - scan.line_start > scan.most)
        break;
      scan.line_start = i + 1;
      ++scan.lines;
    }
  }
}

}  // namespace

Lines get_lines(Stream& stream, std::size_t longest) {
  const Ahead bytes = stream.ahead();
  Lines lines{bytes.bytes, 0, Ends::CrLf, 0};
  Scan scan{bytes.bytes, bytes.size, 0, Ends::CrLf, 0, 0, 0};
  if (bytes.size == 0 || !take_first_line(bytes, longest, scan))
    return lines;
  if (scan.ends == Ends::CrLf)
    skim<Ends::CrLf>(scan);
  else
    skim<Ends::Lf>(scan);
  check(scan);
  lines.ends = scan.ends;
  lines.size = scan.line_start;
  lines.count = scan.lines;
  stream.consume(scan.line_start);
  return lines;
}

}  // namespace text
