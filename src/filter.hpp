// The zero-line filter: writes a map's text without the lines that hold
// the marker "0", the quoted zero of a useless field.
#ifndef VANTREL_FILTER_HPP
#define VANTREL_FILTER_HPP

#include <cstddef>
#include <cstdint>

#include "text_stream.hpp"

namespace filter {

// The text is read in pieces: up to and including the next LF, but never
// more than PIECE characters.
constexpr std::size_t PIECE = 1023;

struct Counts {
  std::int64_t read = 0;  // pieces read
  std::int64_t kept = 0;  // pieces written
};

// Copies the pieces of `from` to `to`, leaving out every line that holds
// the marker. A line longer than one piece is kept or left out whole; its
// pieces are still counted one by one. Stops, with the counts so far,
// once `to` is done.
Counts remove_zero_lines(text::Stream& from, text::Stream& to);

}  // namespace filter

#endif
