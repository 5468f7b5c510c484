// Runs of whole lines taken from a reading stream's buffer in place: the
// fast path of the filter. In such a run the text rules have nothing to do
// but drop the CR of each CR LF.
#ifndef VANTREL_LINE_RUNS_HPP
#define VANTREL_LINE_RUNS_HPP

#include <cstddef>

#include "text_stream.hpp"

namespace text {

// How the lines of a run end: every one in CR LF, or every one in a bare LF.
enum class Ends { CrLf, Lf };

struct Lines {
  const char* bytes;
  std::size_t size;  // 0: the next line is no such line, or not whole in the buffer
  Ends ends;
  std::size_t count;  // of lines
};

// Whole lines at the reading position, all ending alike, that hold no other
// CR and no Ctrl-Z, none with more than `longest` characters as read (its
// LF counted, a CR not; `longest` is 64 or more). Moves the reading
// position past them.
Lines get_lines(Stream& stream, std::size_t longest);

// Writes lines of a run as the streams write what reading them delivers:
// CR LF lines as they stand, bare LF lines with CR LF.
inline void put_lines(const char* bytes, std::size_t size, Ends ends, Stream& stream) {
  if (ends == Ends::CrLf)
    stream.put_bytes(bytes, size);
  else
    stream.put_run(bytes, size);
}

}  // namespace text

#endif
