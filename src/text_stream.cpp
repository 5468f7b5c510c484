#include "text_stream.hpp"

#include <algorithm>
#include <cstring>

#include "byte_scan.hpp"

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
  bool compare_failed;  // a read of the compared file failed
  char* compare_buffer;
};

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CTRL_Z = '\x1a';

Stream* first_open = nullptr;
Stream* standard[2] = {nullptr, nullptr};

Stream* make(host::Host& host, int handle, bool writing, Buffering buffering) {
  Stream* stream = new Stream();
  stream->host = &host;
  stream->handle = handle;
  stream->writing = writing;
  stream->buffering = buffering;
  stream->buffer = new char[writing ? BLOCK : READ_BLOCK];
  stream->len = writing ? BLOCK : 0;
  stream->compared = -1;
  return stream;
}

void release(Stream* stream) {
  delete[] stream->buffer;
  delete[] stream->compare_buffer;
  delete stream;
}

// Whether the block about to be written out is what the compared file
// holds there; once one differs, no more are read.
void compare_block(Stream* stream) {
  if (stream->compared < 0 || !stream->same)
    return;
  long got =
      stream->host->read_at(stream->compared, stream->written, stream->compare_buffer, stream->pos);
  stream->compare_failed = got < 0;
  stream->same = got == static_cast<long>(stream->pos) &&
                 std::memcmp(stream->compare_buffer, stream->buffer, stream->pos) == 0;
}

void remember(Stream* stream) {
  Stream** last = &first_open;
  while (*last)
    last = &(*last)->next_open;
  *last = stream;
}

void forget(Stream* stream) {
  for (Stream** at = &first_open; *at; at = &(*at)->next_open) {
    if (*at == stream) {
      *at = stream->next_open;
      return;
    }
  }
}

std::size_t find(const Stream* stream, std::size_t from, char byte) {
  const void* hit = std::memchr(stream->buffer + from, byte, stream->len - from);
  return hit ? static_cast<const char*>(hit) - stream->buffer : stream->len;
}

// Finds the end of the plain run that starts at pos, searching again only
// for a special byte that pos has passed.
void find_stop(Stream* stream) {
  if (stream->next_cr < stream->pos)
    stream->next_cr = find(stream, stream->pos, CR);
  if (stream->next_z < stream->pos)
    stream->next_z = find(stream, stream->pos, CTRL_Z);
  stream->stop = std::min(stream->next_cr, stream->next_z);
}

bool refill(Stream* stream) {
  if (stream->at_end)
    return false;
  stream->base += static_cast<std::int64_t>(stream->len);
  stream->pos = stream->len = stream->stop = stream->next_cr = stream->next_z = 0;
  long got = stream->host->read(stream->handle, stream->buffer, READ_BLOCK);
  if (got <= 0) {
    stream->failed = stream->failed || got < 0;
    stream->at_end = true;
    return false;
  }
  stream->len = static_cast<std::size_t>(got);
  stream->saw_nul = stream->saw_nul || std::memchr(stream->buffer, '\0', stream->len);
  stream->next_cr = find(stream, 0, CR);
  stream->next_z = find(stream, 0, CTRL_Z);
  stream->stop = std::min(stream->next_cr, stream->next_z);
  return true;
}

// Delivers the byte at pos untested, as the byte after a CR is.
int take_untested(Stream* stream) {
  if (stream->pos == stream->len && !refill(stream))
    return END;
  int c = static_cast<unsigned char>(stream->buffer[stream->pos++]);
  find_stop(stream);
  return c;
}

constexpr std::size_t W = bytes::WIDTH;

// Writes v, sixteen bytes, with each LF as CR LF: stores them as they
// stand, then once more from each LF on, one place further on, with a CR
// before it. `from` holds the same bytes, and 15 more that may be read.
// Writes up to 47 bytes at out; returns the end of the expanded bytes.
char* expand16(bytes::Vector v, const char* from, char* out) {
  bytes::store(out, v);
  for (unsigned lf = bytes::bits(bytes::equal(v, LF)); lf; lf &= lf - 1) {
    std::size_t at = static_cast<std::size_t>(bytes::first(lf));
    bytes::store(out + at + 1, bytes::load(from + at));
    out[at] = CR;
    ++out;
  }
  return out + W;
}

// The same for the last bytes, fewer than 32: a vector from a copy, then
// byte by byte. Writes up to 62 bytes, 47 for sixteen or fewer.
char* expand_rest(const char* data, const char* end, char* out) {
  if (end - data >= static_cast<std::ptrdiff_t>(W)) {
    bytes::Vector v = bytes::load(data);
    char copy[2 * W];
    bytes::store(copy, v);
    bytes::store(copy + W, v);
    out = expand16(v, copy, out);
    data += W;
  }
  for (; data < end; ++data) {
    if (*data == LF)
      *out++ = CR;
    *out++ = *data;
  }
  return out;
}

// Sixteen bytes at a time while the buffer has room for them doubled and
// the bytes after them may be read; near the end of the buffer, sixteen
// at a time through a small buffer, so that blocks are still written out
// whole.
void put_expanded(const char* data, std::size_t size, Stream* stream) {
  const char* end = data + size;
  while (data < end) {
    std::size_t room = stream->len - stream->pos;
    if (room < 5 * W) {
      const char* part = data + std::min<std::size_t>(end - data, W);
      char wide[3 * W];
      put_bytes(wide, expand_rest(data, part, wide) - wide, stream);
      data = part;
      continue;
    }
    // A vector takes at most 2 W of room and needs 3 W; the rest 5 W.
    std::size_t rest = end - data;
    std::size_t ahead = rest < 2 * W ? 0 : rest / W - 1;  // leaving 16 to 31 bytes
    bool whole = ahead <= (room - 5 * W) / (2 * W);
    std::size_t vectors = whole ? ahead : std::min(ahead, (room - 3 * W) / (2 * W) + 1);
    char* out = stream->buffer + stream->pos;
    for (std::size_t i = vectors / 2; i > 0; --i, data += 2 * W) {
      out = expand16(bytes::load(data), data, out);
      out = expand16(bytes::load(data + W), data + W, out);
    }
    if (vectors % 2) {
      out = expand16(bytes::load(data), data, out);
      data += W;
    }
    if (whole) {
      out = expand_rest(data, end, out);
      data = end;
    }
    stream->pos = out - stream->buffer;
  }
}

// Standard output and error belong to the host they were made on; a test
// that puts another host in place gets them anew.
Stream* standard_stream(int which) {
  Stream*& stream = standard[which];
  if (stream && stream->host != &host::current()) {
    release(stream);
    stream = nullptr;
  }
  if (!stream) {
    int handle = which + 1;
    Buffering buffering = which == 1                         ? Buffering::None
                          : host::files().is_console(handle) ? Buffering::Line
                                                             : Buffering::Block;
    stream = make(host::current(), handle, true, buffering);
    stream->lf_alone = !host::process().console_lines_in_crlf();
  }
  return stream;
}

}  // namespace

Stream* open_read(const char* name) {
  host::Error error;
  int handle = host::names().open_read(name, error);
  return handle < 0 ? nullptr : open_handle(handle, false);
}

Stream* open_handle(int handle, bool writing) {
  Stream* stream = make(host::current(), handle, writing, Buffering::Block);
  remember(stream);
  return stream;
}

Stream* borrow(int handle, bool writing) {
  Stream* stream = make(host::current(), handle, writing, Buffering::Block);
  stream->borrowed = true;
  return stream;
}

bool let_go(Stream* stream) {
  bool flushed = flush(stream);
  release(stream);
  return flushed;
}

Stream* out() {
  return standard_stream(0);
}

Stream* err() {
  return standard_stream(1);
}

int get_char_slow(Stream* stream);

int get_char(Stream* stream) {
  if (stream->pos < stream->stop)
    return static_cast<unsigned char>(stream->buffer[stream->pos++]);
  return get_char_slow(stream);
}

int get_char_slow(Stream* stream) {
  if (stream->pos == stream->len && !refill(stream))
    return END;
  if (stream->pos < stream->stop)
    return static_cast<unsigned char>(stream->buffer[stream->pos++]);
  if (stream->buffer[stream->pos] == CTRL_Z) {
    // The position stays on the Ctrl-Z, so a return to it ends the data again.
    stream->at_end = stream->at_ctrl_z = true;
    return END;
  }
  ++stream->pos;  // a CR: the byte after it takes its place
  return take_untested(stream);
}

std::size_t get_line(char* line, std::size_t size, Stream* stream) {
  std::size_t stored = 0;
  std::size_t room = size - 1;
  while (stored < room) {
    if (stream->pos < stream->stop) {
      const char* run = stream->buffer + stream->pos;
      std::size_t part = std::min(stream->stop - stream->pos, room - stored);
      const void* lf = std::memchr(run, LF, part);
      if (lf)
        part = static_cast<const char*>(lf) - run + 1;
      std::memcpy(line + stored, run, part);
      stored += part;
      stream->pos += part;
      if (lf)
        break;
      continue;
    }
    int c = get_char_slow(stream);
    if (c == END)
      break;
    line[stored++] = static_cast<char>(c);
    if (c == LF)
      break;
  }
  line[stored] = '\0';
  return stored;
}

std::size_t get_run(Stream* stream, const char** run) {
  std::size_t start = stream->pos;
  if (start >= stream->stop) {
    if (get_char_slow(stream) == END)
      return 0;
    start = stream->pos - 1;
  }
  *run = stream->buffer + start;
  std::size_t size = stream->stop - start;
  stream->pos = stream->stop;
  return size;
}

void put_run(const char* data, std::size_t size, Stream* stream) {
  if (stream->lf_alone)
    put_bytes(data, size, stream);
  else
    put_expanded(data, size, stream);
  bool line_done = stream->buffering == Buffering::Line && std::memchr(data, LF, size);
  if (stream->buffering == Buffering::None || line_done)
    flush(stream);
}

Ahead ahead(Stream* stream) {
  if (stream->pos == stream->len && !refill(stream))
    return {stream->buffer, 0, 0};
  std::size_t end = std::min(stream->len, stream->next_z);
  std::size_t cr = std::min(stream->next_cr, end);
  return {stream->buffer + stream->pos, end - stream->pos, cr - stream->pos};
}

void consume(Stream* stream, std::size_t size) {
  stream->pos += size;
  find_stop(stream);
}

namespace {

// Bytes that go past the end of the buffer: it is written out whenever full.
void put_bytes_across(const char* data, std::size_t size, Stream* stream) {
  while (size > 0) {
    if (stream->pos == stream->len)
      flush(stream);
    std::size_t part = std::min(size, stream->len - stream->pos);
    std::memcpy(stream->buffer + stream->pos, data, part);
    stream->pos += part;
    data += part;
    size -= part;
  }
}

}  // namespace

void put_bytes(const char* data, std::size_t size, Stream* stream) {
  if (size > stream->len - stream->pos)
    return put_bytes_across(data, size, stream);
  std::memcpy(stream->buffer + stream->pos, data, size);
  stream->pos += size;
}

std::int64_t tell(const Stream* stream) {
  return stream->base + static_cast<std::int64_t>(stream->pos);
}

bool seek(Stream* stream, std::int64_t position) {
  stream->base = position;
  stream->pos = stream->len = stream->stop = stream->next_cr = stream->next_z = 0;
  stream->at_ctrl_z = false;
  stream->at_end = stream->host->seek(stream->handle, position) != host::Error::none;
  stream->failed = stream->failed || stream->at_end;
  return !stream->at_end;
}

void compare_with(Stream* stream, int handle) {
  stream->compared = handle;
  stream->same = true;
  stream->compare_buffer = new char[BLOCK];
}

bool same_as_compared(const Stream* stream, std::int64_t size) {
  return stream->compared >= 0 && stream->same && stream->pos == 0 && stream->written == size;
}

bool compare_failed(const Stream* stream) {
  return stream->compare_failed;
}

bool error(const Stream* stream) {
  return stream->failed;
}

bool ended_at_ctrl_z(const Stream* stream) {
  return stream->at_ctrl_z;
}

bool saw_nul(const Stream* stream) {
  return stream->saw_nul;
}

Stream* nowhere() {
  return borrow(-1, true);
}

bool flush(Stream* stream) {
  if (!stream->writing || stream->pos == 0)
    return !stream->failed;
  compare_block(stream);
  if (stream->handle >= 0 &&
      stream->host->write(stream->handle, stream->buffer, stream->pos) != host::Error::none)
    stream->failed = true;
  stream->written += static_cast<std::int64_t>(stream->pos);
  stream->pos = 0;
  return !stream->failed;
}

bool sync(Stream* stream) {
  bool flushed = flush(stream);
  if (stream->host->sync(stream->handle) != host::Error::none)
    stream->failed = true;
  return flushed && !stream->failed;
}

bool close(Stream* stream) {
  bool flushed = flush(stream);
  bool closed = stream->host->close(stream->handle) == host::Error::none;
  forget(stream);
  release(stream);
  return flushed && closed;
}

int end_run(int status) {
  if (standard[0])
    flush(standard[0]);
  while (first_open)
    close(first_open);
  return status & 0xff;
}

}  // namespace text
