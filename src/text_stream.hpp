// Text streams with MS-DOS rules: CR LF line ends, Ctrl-Z ends a file's data.
//
// The map's text, the cleaned map and the console output go through these
// streams, so the same bytes come out on every host (the backup is the
// map's own file, or a copy of its bytes, and never passes through them).
// Reading drops each CR and delivers the byte after it untested; the first
// Ctrl-Z ends the data. Writing turns each LF into CR LF and changes nothing
// else, but on a POSIX console, where an LF stays an LF. Files are written
// in 16384-byte blocks and read in larger ones.
#ifndef VANTREL_TEXT_STREAM_HPP
#define VANTREL_TEXT_STREAM_HPP

#include <cstddef>
#include <cstdint>

#include "host.hpp"

namespace text {

constexpr int END = -1;  // the end-of-file mark
// Files are written in whole blocks of this size, eight at a time, and read
// in four: fewer calls, and buffers that stay in the processor's cache.
constexpr std::size_t BLOCK = 16384;
constexpr std::size_t WRITE_BLOCK = 8 * BLOCK;
constexpr std::size_t READ_BLOCK = 4 * BLOCK;

// A stream: a file or console handle with its buffer, direction, end of
// data and error state. What it holds is its own; other code sees it only
// through the calls below.
struct Stream;

Stream* open_read(const char* name);
// A stream on a file that the host opened, reading or writing from where
// its handle stands; it closes the handle.
Stream* open_handle(int handle, bool writing);
// A stream on a handle that another object owns and closes: it is not
// closed here, nor flushed at the end of the run. let_go flushes it and
// frees the stream; false when a write failed.
Stream* borrow(int handle, bool writing);
bool let_go(Stream* stream);
// Standard output and standard error, made on the host in use. Their lines
// end as the host's console lines do: with CR LF on Windows, with LF
// elsewhere; files always by the MS-DOS rules.
Stream* out();
Stream* err();

// The next character by the reading rules, or END.
int get_char(Stream* stream);

// Reads at most size - 1 characters, up to and including the first LF, and
// ends them with a NUL. Returns the number of characters stored; 0 only when
// the data has ended. NUL bytes are stored like any other.
std::size_t get_line(char* line, std::size_t size, Stream* stream);

// Makes the next run of characters available in place, without copying.
// Returns its length, or 0 when the data has ended.
std::size_t get_run(Stream* stream, const char** run);

// Writes `size` characters, NUL bytes included.
void put_run(const char* data, std::size_t size, Stream* stream);

// For readers that look at the bytes themselves (the runs of whole lines):
// the bytes read ahead from the reading position on, up to the next Ctrl-Z
// or the end of the block read, and where the first CR among them stands
// (`size` when there is none); a block is read first when none is left.
// `size` is 0 only at the end of the data. `consume` moves the reading
// position past that many of them.
struct Ahead {
  const char* bytes;
  std::size_t size;
  std::size_t first_cr;
};
Ahead ahead(Stream* stream);
void consume(Stream* stream, std::size_t size);
// Writes bytes as they stand, which is right only for bytes that reading
// and writing back leave unchanged (lines that end in CR LF and hold no
// other CR).
void put_bytes(const char* data, std::size_t size, Stream* stream);

// Position of the next character of a reading stream, and a return to it.
std::int64_t tell(const Stream* stream);
bool seek(Stream* stream, std::int64_t position);

// From now on every block a writing stream writes out is compared with the
// bytes at the same place of the file open on `handle`; same_as_compared
// tells whether all were alike, and as many.
void compare_with(Stream* stream, int handle);
bool same_as_compared(const Stream* stream, std::int64_t size);
bool compare_failed(const Stream* stream);

bool error(const Stream* stream);
// Whether the data ended at a Ctrl-Z, not at the end of the file.
bool ended_at_ctrl_z(const Stream* stream);
// Whether any block read so far held a NUL byte, which no text holds.
bool saw_nul(const Stream* stream);
// A writing stream whose blocks go nowhere, though they may be compared
// (compare_with): for a run that only looks. let_go frees it.
Stream* nowhere();
// The same for a reader that only asks whether its text is the compared
// file's: once a block differs, the stream is done, and a writer may stop.
Stream* nowhere_until_different();
bool done(const Stream* stream);
// Reads on to the end of the data, as get_char would, delivering no byte
// and finding no line; NUL bytes and the Ctrl-Z that ends the data are
// still found.
void skip_rest(Stream* stream);
// Writes out the buffer. False when it or an earlier write failed.
bool flush(Stream* stream);
// Flushes and brings the file onto stable storage.
bool sync(Stream* stream);
// Flushes and releases the file. False when anything failed, earlier
// writes included.
bool close(Stream* stream);

// Flushes standard output, then flushes and closes the file streams still
// open in the order they were opened. Returns the process exit status.
int end_run(int status);

}  // namespace text

#endif
