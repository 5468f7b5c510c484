// Runs of whole lines that a text stream reads and writes back unchanged,
// taken from its buffer in place: the fast path of the copy and the filter.
#ifndef VANTREL_LINE_RUNS_HPP
#define VANTREL_LINE_RUNS_HPP

#include <cstddef>

#include "text_stream.hpp"

namespace text {

// Whole lines at the reading position that the streams read and write back
// unchanged: each ends in CR LF, holds no other CR and no Ctrl-Z, and is at
// most `longest` bytes long with its CR LF. Makes them available in place
// and returns their size in bytes; 0 when the next line is not such a line
// or does not lie whole in the buffer.
std::size_t get_crlf_lines(FILE* stream, std::size_t longest, const char** run);

// Writes bytes that get_crlf_lines made available, as they stand.
inline void put_crlf_lines(const char* run, std::size_t size, FILE* stream) {
  put_bytes(run, size, stream);
}

}  // namespace text

#endif
