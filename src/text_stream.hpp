// Text streams with MS-DOS rules: CR LF line ends, Ctrl-Z ends a file's data.
//
// Every byte the program reads or writes goes through these streams, so the
// same bytes come out on every host. Reading drops each CR and delivers the
// byte after it untested; the first Ctrl-Z ends the data. Writing turns each
// LF into CR LF and changes nothing else. Files are written in 16384-byte
// blocks and read in larger ones.
#ifndef VANTREL_TEXT_STREAM_HPP
#define VANTREL_TEXT_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host.hpp"

namespace text {

constexpr int END = -1;               // the end-of-file mark
constexpr std::size_t BLOCK = 16384;  // files are written in blocks of this size
constexpr std::size_t READ_BLOCK = 4 * BLOCK;

enum class Buffering { Block, Line, None };

struct FILE {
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
  FILE* next_open;  // file streams in the order they were opened
  // Writing: the bytes written out so far, and whether they are those of
  // the file open on `compared` (-1: none) at the same places.
  std::int64_t written;
  int compared;
  bool same;
  bool compare_failed;  // a read of the compared file failed
  char* compare_buffer;
};

FILE* open_read(const char* name);
// A stream on a file that the host opened, reading or writing from where
// its handle stands; it closes the handle.
FILE* open_handle(int handle, bool writing);
// A stream on a handle that another object owns and closes: it is not
// closed here, nor flushed at the end of the run. let_go flushes it and
// frees the stream; false when a write failed.
FILE* borrow(int handle, bool writing);
bool let_go(FILE* stream);
// Standard output and standard error, made on the host in use. Their lines
// end as the host's console lines do: with CR LF on Windows, with LF
// elsewhere; files always by the MS-DOS rules.
FILE* out();
FILE* err();

int get_char_slow(FILE* stream);
inline int get_char(FILE* stream) {
  if (stream->pos < stream->stop)
    return static_cast<unsigned char>(stream->buffer[stream->pos++]);
  return get_char_slow(stream);
}

// Reads at most size - 1 characters, up to and including the first LF, and
// ends them with a NUL. Returns the number of characters stored; 0 only when
// the data has ended. NUL bytes are stored like any other.
std::size_t get_line(char* line, std::size_t size, FILE* stream);

// Makes the next run of characters available in place, without copying.
// Returns its length, or 0 when the data has ended.
std::size_t get_run(FILE* stream, const char** run);

// Writes `size` characters, NUL bytes included.
void put_run(const char* data, std::size_t size, FILE* stream);

// For readers that look at the buffer themselves (the runs of whole lines):
// `fill` reads the next block when the buffer is used up and tells whether
// there are bytes at `pos`; `move_to` sets the reading position within the
// buffer; `put_bytes` writes bytes as they stand, which is right only for
// bytes that reading and writing back leave unchanged.
bool fill(FILE* stream);
void move_to(FILE* stream, std::size_t pos);
void put_bytes_across(const char* data, std::size_t size, FILE* stream);
inline void put_bytes(const char* data, std::size_t size, FILE* stream) {
  if (size > stream->len - stream->pos)
    return put_bytes_across(data, size, stream);  // the end of the buffer
  std::memcpy(stream->buffer + stream->pos, data, size);
  stream->pos += size;
}

// Position of the next character of a reading stream, and a return to it.
std::int64_t tell(const FILE* stream);
bool seek(FILE* stream, std::int64_t position);

// From now on every block a writing stream writes out is compared with the
// bytes at the same place of the file open on `handle`; same_as_compared
// tells whether all were alike, and as many.
void compare_with(FILE* stream, int handle);
bool same_as_compared(const FILE* stream, std::int64_t size);
bool compare_failed(const FILE* stream);

bool error(const FILE* stream);
// Whether the data ended at a Ctrl-Z, not at the end of the file.
bool ended_at_ctrl_z(const FILE* stream);
// Whether any block read so far held a NUL byte, which no text holds.
bool saw_nul(const FILE* stream);
// A writing stream whose blocks go nowhere, though they may be compared
// (compare_with): for a run that only looks. let_go frees it.
FILE* nowhere();
// Writes out the buffer. False when it or an earlier write failed.
bool flush(FILE* stream);
// Flushes and brings the file onto stable storage.
bool sync(FILE* stream);
// Flushes and releases the file. False when anything failed, earlier
// writes included.
bool close(FILE* stream);

// Flushes standard output, then flushes and closes the file streams still
// open in the order they were opened. Returns the process exit status.
int end_run(int status);

}  // namespace text

#endif
