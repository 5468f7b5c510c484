// One pass over a map, from its first byte: its cleaned text goes to a
// writing stream, and is compared with the map's own bytes as it goes.
#ifndef VANTREL_PASS_HPP
#define VANTREL_PASS_HPP

#include "filter.hpp"
#include "map_file.hpp"
#include "text_stream.hpp"

namespace pass {

enum class Ended {
  whole,         // every byte the map had when the run found it was read
  cannot_read,   // a read failed, or the map ended early
  not_text,      // a NUL byte, or data after the Ctrl-Z that ends the text
  cannot_write,  // a write to the stream failed
};

struct Pass {
  Ended ended = Ended::whole;
  filter::Counts pieces;
  bool unchanged = false;  // the cleaned text is the map's own bytes
};

// A map is text when it holds no NUL byte and nothing but more Ctrl-Z
// bytes after the Ctrl-Z that ends its text (the old MS-DOS end of file).
Pass clean(const MapFile& map, text::Stream* to);
// The same from a file that holds a map's bytes (`size` of them when it
// was found), written to `to` as it stands: `unchanged` is not told. A
// compare that `to` was given counts as reading.
Pass clean(int from, std::int64_t size, text::Stream* to);

}  // namespace pass

#endif
