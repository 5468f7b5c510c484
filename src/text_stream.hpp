// Text streams with MS-DOS rules: CR LF line ends, Ctrl-Z ends a file's data.
//
// Every byte the program reads or writes goes through these streams, so the
// same bytes come out on every host. Reading drops each CR and delivers the
// byte after it untested; the first Ctrl-Z ends the data. Writing turns each
// LF into CR LF and changes nothing else. Files move in 16384-byte blocks.
#ifndef VANTREL_TEXT_STREAM_HPP
#define VANTREL_TEXT_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace text {

// The host's file services: the one place where the program meets the
// operating system. Tests put a fake or a failing host in its place.
class Host {
 public:
  virtual ~Host() = default;
  // An existing file that is not a directory; -1 on failure.
  virtual int open_read(const char* name) = 0;
  // Creates the file or empties it. Refuses a file that is the same as the
  // one open on `not_same_as` (if that is not -1), leaving it untouched.
  virtual int open_write(const char* name, int not_same_as) = 0;
  // Bytes read, 0 at the end of the file, -1 on failure.
  virtual long read(int handle, char* buffer, std::size_t size) = 0;
  // Writes all of `data`, or fails.
  virtual bool write(int handle, const char* data, std::size_t size) = 0;
  virtual bool seek(int handle, std::int64_t offset) = 0;
  // Brings what was written onto stable storage.
  virtual bool sync(int handle) = 0;
  virtual bool close(int handle) = 0;
  virtual bool is_console(int handle) = 0;
};

Host& system_host();
// Replaces the host for every stream opened from now on; null restores the
// system's. Also forgets the standard streams, so they are made anew.
void use_host(Host* host);

constexpr int END = -1;  // the end-of-file mark
constexpr std::size_t BLOCK = 16384;

enum class Buffering { Block, Line, None };

struct FILE {
  Host* host;
  int handle;
  bool writing;
  Buffering buffering;
  bool at_end;        // the data has ended: Ctrl-Z, end of file or a failed read
  bool failed;        // the error state
  std::int64_t base;  // file offset of buffer[0], while reading
  std::size_t pos;
  std::size_t len;   // bytes in the buffer (reading) or its capacity (writing)
  std::size_t stop;  // reading: buffer[pos, stop) holds neither CR nor Ctrl-Z
  std::size_t next_cr;
  std::size_t next_z;
  char* buffer;
  FILE* next_open;  // file streams in the order they were opened
};

FILE* open_read(const char* name);
// Empties or creates the file. With `keep`, refuses to open the file that
// `keep` reads, so the stream never empties its own source.
FILE* open_write(const char* name, const FILE* keep = nullptr);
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

// Whole lines at the reading position that the streams read and write back
// unchanged: each ends in CR LF, holds no other CR and no Ctrl-Z, and is at
// most `longest` bytes long with its CR LF. Makes them available in place
// and returns their size in bytes; 0 when the next line is not such a line
// or does not lie whole in the buffer.
std::size_t get_crlf_lines(FILE* stream, std::size_t longest, const char** run);
// Writes bytes that get_crlf_lines made available, as they stand.
void put_crlf_lines(const char* run, std::size_t size, FILE* stream);

void put_char_slow(int c, FILE* stream);
inline void put_char(int c, FILE* stream) {
  if (c != '\n' && stream->pos < stream->len && stream->buffering == Buffering::Block) {
    stream->buffer[stream->pos++] = static_cast<char>(c);
    return;
  }
  put_char_slow(c, stream);
}
// Writes `size` characters, NUL bytes included.
void put_run(const char* data, std::size_t size, FILE* stream);
// Writes the characters before the first NUL.
void put_string(const char* s, FILE* stream);

// An argument of print: a string for %s or a number for %ld.
struct Arg {
  Arg(const char* s) : string(s), number(0) {}         // NOLINT: implicit on purpose
  Arg(std::int64_t n) : string(nullptr), number(n) {}  // NOLINT
  Arg(int n) : string(nullptr), number(n) {}           // NOLINT
  const char* string;
  std::int64_t number;
};
// Formats `format`, replacing %s and %ld with the arguments in turn, and
// writes the result with one put_run.
void print(FILE* stream, const char* format, std::initializer_list<Arg> args = {});

// Position of the next character of a reading stream, and a return to it.
std::int64_t tell(const FILE* stream);
bool seek(FILE* stream, std::int64_t position);

bool error(const FILE* stream);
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
