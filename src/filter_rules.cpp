// The filter by the user's rules, a line at a time: keys whose zero lines
// stay, the lines left out told, the map's own line ends kept.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "filter.hpp"
#include "kept_bytes.hpp"

namespace filter {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Writes out the bytes kept up to `end` as they stand.
void put_kept(text::KeptBytes& kept, std::int64_t end, text::Stream& to) {
  to.put_bytes(kept.at(kept.begin()), static_cast<std::size_t>(end - kept.begin()));
  kept.drop_to(end);
}

}  // namespace

bool is_kept(const char* text, std::size_t size, const std::vector<std::string>& keep) {
  std::string_view line(text, size);
  while (!line.empty() && is_blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back()))
    line.remove_suffix(1);
  if (line.size() < 5 || line.front() != '"' || line.substr(line.size() - 3) != "\"0\"")
    return false;
  std::string_view rest = line.substr(0, line.size() - 3);
  std::size_t blanks = 0;
  while (blanks < rest.size() && is_blank(rest[rest.size() - 1 - blanks]))
    ++blanks;
  if (blanks == 0)
    return false;
  rest.remove_suffix(blanks);
  if (rest.size() < 2 || rest.back() != '"')
    return false;
  std::string_view key = rest.substr(1, rest.size() - 2);
  return std::find(keep.begin(), keep.end(), key) != keep.end();
}

Counts remove_zero_lines(text::Stream& from, text::Stream& to, const Rules& rules,
                         Listener* listener) {
  if (rules.plain() && !listener)
    return remove_zero_lines(from, to);
  return remove_zero_lines_in_order(from, to, rules, listener);
}

Counts remove_zero_lines_in_order(text::Stream& from, text::Stream& to, const Rules& rules,
                                  Listener* listener) {
  Counts counts;
  // With the map's own line ends, the bytes of `from` as they stand, from
  // where the last line ended on: a line kept is written out as it stands.
  text::KeptBytes raw(from.tell());
  if (rules.keep_line_ends)
    raw.next = from.tap(&raw);
  char piece[PIECE + 1];
  std::string text;  // of the line, for the listener
  std::int64_t number = 1;
  while (!to.done()) {
    std::size_t size = from.get_line(piece, sizeof piece);
    if (size == 0)
      break;
    // The line's pieces: it is left out where any of them holds the marker.
    std::int64_t pieces = 1;
    bool ends = piece[size - 1] == '\n';
    bool drop = has_marker(piece, size);
    bool one_piece = ends;
    if (drop && one_piece && !rules.keep.empty())
      drop = !is_kept(piece, size - 1, rules.keep);
    // A line longer than a piece is read to its end before it is judged;
    // its first pieces wait in `held`.
    std::string held(piece, size);
    while (!ends && (size = from.get_line(piece, sizeof piece)) > 0) {
      ++pieces;
      ends = piece[size - 1] == '\n';
      drop = drop || has_marker(piece, size);
      held.append(piece, size);
    }
    if (!ends && held.size() <= PIECE && drop && !rules.keep.empty())
      drop = !is_kept(held.data(), held.size(), rules.keep);  // the last line, without an end
    counts.read += pieces;
    if (drop) {
      if (listener) {
        text = held;
        if (ends)
          text.pop_back();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        listener->left_out(number, text);
      }
      if (rules.keep_line_ends)
        raw.drop_to(from.tell());
    } else {
      counts.kept += pieces;
      if (rules.keep_line_ends)
        put_kept(raw, from.tell(), to);
      else
        to.put_run(held.data(), held.size());
    }
    ++number;
  }
  if (rules.keep_line_ends)
    from.tap(raw.next);
  return counts;
}

}  // namespace filter
