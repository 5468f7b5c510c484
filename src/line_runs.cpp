#include "line_runs.hpp"

#include <algorithm>
#include <cstring>

#include "byte_scan.hpp"

namespace text {

namespace {

// How the line at `start` ends, if it ends within `end` and soon enough.
bool first_line_end(const char* buffer, std::size_t start, std::size_t end, std::size_t longest,
                    Ends& ends) {
  std::size_t reach = std::min(end - start, longest + 2);
  const void* lf = std::memchr(buffer + start, '\n', reach);
  if (!lf)
    return false;
  std::size_t at = static_cast<const char*>(lf) - buffer;
  ends = at > start && buffer[at - 1] == '\r' ? Ends::CrLf : Ends::Lf;
  return true;
}

// The bytes of [from, to) that break the run: for CR LF lines an LF
// without its CR or a CR without its LF; for LF lines any CR. `carry` is
// the CR that ended the chunk before, for an LF at its start.
std::uint64_t breaks(const bytes::Chunk& chunk, Ends ends, std::uint64_t carry) {
  if (ends == Ends::Lf)
    return chunk.cr;
  return ((chunk.cr << 1) | carry) ^ chunk.lf;
}

}  // namespace

Lines get_lines(FILE* stream, std::size_t longest) {
  Lines lines{stream->buffer + stream->pos, 0, Ends::CrLf};
  if (!fill(stream))
    return lines;
  const char* buffer = stream->buffer;
  lines.bytes = buffer + stream->pos;
  std::size_t start = stream->pos;
  std::size_t end = std::min(stream->len, stream->next_z);
  if (!first_line_end(buffer, start, end, longest, lines.ends))
    return lines;
  // A CR LF line has one byte more than it has characters.
  std::size_t most = longest + (lines.ends == Ends::CrLf);
  std::size_t line_start = start;  // of the line the chunk is in
  std::uint64_t carry = 0;
  std::size_t i = start;
  for (; i + 64 <= end; i += 64) {
    bytes::Chunk chunk = bytes::scan64(buffer + i);
    std::uint64_t bad = breaks(chunk, lines.ends, carry);
    std::uint64_t lf = chunk.lf;
    if (bad)
      lf &= (std::uint64_t{1} << bytes::first(bad)) - 1;  // the line ends before it
    if (lf) {
      if (i + bytes::first(lf) + 1 - line_start > most)
        break;
      line_start = i + bytes::last(lf) + 1;
    } else if (i + 64 - line_start > most) {
      break;
    }
    if (bad)
      break;
    carry = chunk.cr >> 63;
  }
  // The rest, byte by byte: a CR needs its LF here.
  for (; i < end && i + 64 > end; ++i) {
    char c = buffer[i];
    if (c != '\n' && i > start && buffer[i - 1] == '\r')
      break;  // the CR that ended the last chunk
    if (c == '\r' && (lines.ends == Ends::Lf || i + 1 == end || buffer[i + 1] != '\n'))
      break;
    if (c == '\n') {
      if (lines.ends == Ends::CrLf && (i == start || buffer[i - 1] != '\r'))
        break;
      if (i + 1 - line_start > most)
        break;
      line_start = i + 1;
    }
  }
  lines.size = line_start - start;
  move_to(stream, line_start);
  return lines;
}

}  // namespace text
