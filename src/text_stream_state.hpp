// What a text stream holds: known only to the stream's own sources.
#ifndef VANTREL_TEXT_STREAM_STATE_HPP
#define VANTREL_TEXT_STREAM_STATE_HPP

#include <cstddef>
#include <cstdint>

#include "host.hpp"

namespace text {

enum class Buffering { Block, Line, None };

struct Stream {
  host::Host* host;
  int handle;
  bool writing;
  Buffering buffering;
  bool lf_alone;      // writing: an LF stays an LF (a POSIX console)
  bool at_end;        // the data has ended: Ctrl-Z, end of file or a failed read
  bool at_ctrl_z;     // ...at a Ctrl-Z
  bool saw_nul;       // reading: a block held a NUL byte
  bool borrowed;      // the handle is another's: never closed here
  bool failed;        // the error state
  std::int64_t base;  // file offset of buffer[0], while reading
  std::size_t pos;
  std::size_t len;   // bytes in the buffer (reading) or its capacity (writing)
  std::size_t stop;  // reading: buffer[pos, stop) holds neither CR nor Ctrl-Z
  std::size_t next_cr;
  std::size_t next_z;
  char* buffer;
  Stream* next_open;  // file streams in the order they were opened
  // Writing: the bytes written out so far, and whether they are those of
  // the file open on `compared` (-1: none) at the same places.
  std::int64_t written;
  int compared;
  bool same;
  bool compare_failed;   // a read of the compared file failed
  bool until_different;  // nowhere, and done once a block differs
  char* compare_buffer;
};

}  // namespace text

#endif
