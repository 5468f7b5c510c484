// The zero-line filter: writes a map's text without the lines that hold
// the marker "0", the quoted zero of a useless field.
#ifndef VANTREL_FILTER_HPP
#define VANTREL_FILTER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text_stream.hpp"

namespace filter {

// The text is read in pieces: up to and including the next LF, but never
// more than PIECE characters.
constexpr std::size_t PIECE = 1023;

struct Counts {
  std::int64_t read = 0;   // pieces read
  std::int64_t kept = 0;   // pieces written
  std::int64_t lines = 0;  // line ends read
};

// What the user asked of the filter beyond the marker.
struct Rules {
  // Keys whose zero lines stay: a line whose text, blanks (spaces, tabs)
  // at either end aside, is "KEY", one or more blanks, "0". Such a line
  // fits in one piece.
  std::vector<std::string> keep;
  // The cleaned text is the map's own bytes, the lines left out taken out
  // with their line ends: nothing else changes.
  bool keep_line_ends = false;
};

// Told of each line left out: its number, counted by line ends from 1,
// then its text as reading delivers it, without its line end or a CR, in
// parts (a long line is never held whole for it), then its end.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void begin(std::int64_t line) = 0;
  virtual void part(const char* text, std::size_t size) = 0;
  virtual void end() = 0;
};

// The bytes of a line in pieces that the filter holds, where it can read
// the file again, until it is judged (a longer line is read again).
constexpr std::size_t HOLD = std::size_t{1} << 18;

// Copies the pieces of `from` to `to`, leaving out every line that holds
// the marker. A line longer than one piece is kept or left out whole; its
// pieces are still counted one by one. Stops, with the counts so far,
// once `to` is done.
Counts remove_zero_lines(text::Stream& from, text::Stream& to);
// The same by the rules, telling `listener` (where there is one) of the
// lines left out. With keep_line_ends, `to` gets the bytes of `from` as
// they stand, up to the end of its text. A line in pieces is judged once
// its last one is read, and its bytes are then read again from the file,
// unless it has `hold` bytes at most.
Counts remove_zero_lines(text::Stream& from, text::Stream& to, const Rules& rules,
                         Listener* listener, std::size_t hold = HOLD);
// The same, never reading back: for a stream that cannot (a pipe). A line
// in pieces is held whole until it is judged. The text ends before the
// line that holds the first NUL byte: nothing of it or after it is
// written or told, and `lines` counts the line ends before it.
Counts remove_zero_lines_in_order(text::Stream& from, text::Stream& to, const Rules& rules,
                                  Listener* listener);
// Whether a line's text (its line end aside) is a kept key's zero field.
bool is_kept(const char* text, std::size_t size, const std::vector<std::string>& keep);

}  // namespace filter

#endif
