#include "line_runs.hpp"

#include <algorithm>

#include "byte_scan.hpp"

namespace text {

namespace {

// The position after the last LF before `end`; there is one in the 256
// bytes before it.
std::size_t after_last_lf(const char* buffer, std::size_t end) {
  unsigned lf;
  do
    end -= bytes::WIDTH;
  while ((lf = bytes::match(buffer + end, '\n')) == 0);
  return end + bytes::last(lf) + 1;
}

}  // namespace

std::size_t get_crlf_lines(FILE* stream, std::size_t longest, const char** run) {
  if (!fill(stream))
    return 0;
  const char* buffer = stream->buffer;
  std::size_t end = std::min(stream->len, stream->next_z);
  std::size_t line_start = stream->pos;
  std::size_t i = stream->pos;
  unsigned carry = 0;      // the byte before i is a CR of this run
  bool stretches = false;  // i ends stretches of 256; line_start is not yet known
  // Sixteen bytes at a time, exactly; or 256 at a time where they hold a
  // line end and the current line started at most 256 bytes before them,
  // so that no line there is longer than 512 bytes.
  while (i + bytes::WIDTH <= end) {
    if (i > stream->pos && (stretches || i - line_start <= 256) && longest >= 512 &&
        i + 256 <= end && bytes::paired_lines256(buffer + i)) {
      i += 256;
      stretches = true;
      continue;
    }
    if (stretches) {
      line_start = after_last_lf(buffer, i);
      carry = buffer[i - 1] == '\r';
      stretches = false;
    }
    unsigned cr = bytes::match(buffer + i, '\r');
    unsigned lf = bytes::match(buffer + i, '\n');
    if (lf != (((cr << 1) | carry) & 0xffffu))
      break;  // a lone CR or a bare LF
    carry = cr >> (bytes::WIDTH - 1);
    if (lf != 0) {
      if (i + bytes::first(lf) + 1 - line_start > longest)
        break;
      line_start = i + bytes::last(lf) + 1;
    }
    i += bytes::WIDTH;
  }
  if (stretches)
    line_start = after_last_lf(buffer, i);
  *run = buffer + stream->pos;
  std::size_t size = line_start - stream->pos;
  move_to(stream, line_start);
  return size;
}

}  // namespace text
