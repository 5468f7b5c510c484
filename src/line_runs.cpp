#include "line_runs.hpp"

#include <algorithm>
#include <cstring>

#include "scan.hpp"

namespace text {

namespace {

// Takes the line at the reading position when it is whole before the end,
// short enough, and holds no CR but one before its LF, or none at all.
bool take_first_line(const Ahead& ahead, std::size_t longest, scan::LineSearch& search) {
  std::size_t start = search.at;
  std::size_t reach = std::min(search.end - start, longest + 2);
  const void* found = std::memchr(search.buffer + start, '\n', reach);
  if (!found)
    return false;
  std::size_t lf = static_cast<const char*>(found) - search.buffer;
  bool crlf = lf > start && search.buffer[lf - 1] == '\r';
  // The stream knows the first CR from the reading position on.
  if (crlf ? ahead.first_cr != lf - 1 : ahead.first_cr <= lf)
    return false;
  search.crlf = crlf;
  search.most = longest + crlf;
  if (lf + 1 - start > search.most)
    return false;
  if (!crlf)
    search.end = std::min(search.end, ahead.first_cr);  // no CR in a run of bare LF lines
  search.at = search.line_start = lf + 1;
  search.lines = 1;
  return true;
}

}  // namespace

Lines get_lines(Stream& stream, std::size_t longest) {
  const Ahead bytes = stream.ahead();
  Lines lines{bytes.bytes, 0, Ends::CrLf, 0};
  scan::LineSearch search{bytes.bytes, bytes.size, 0, true, 0, 0, 0};
  if (bytes.size == 0 || !take_first_line(bytes, longest, search))
    return lines;
  scan::in_use().find_run(search);
  lines.ends = search.crlf ? Ends::CrLf : Ends::Lf;
  lines.size = search.line_start;
  lines.count = search.lines;
  stream.consume_lines(search.line_start, search.crlf);
  return lines;
}

}  // namespace text
