/*
 * Reads files in blocks and delivers their text with a CR dropped and the byte after it passed on
 * untested, up to a Ctrl-Z or the file's end. The buffer's next CR and next Ctrl-Z are kept as
 * positions, and the nearer one is the stop: get_char, get_line and get_run take plain bytes up to
 * it and leave the rest to get_char_slow. ahead and consume work on the raw bytes instead, CRs
 * included. Streams from open_handle are listed until closed, so end_run can close what is still
 * open; borrowed ones are not.
 */
#include "text_stream.hpp"

#include <algorithm>
#include <cstring>

#include "byte_scan.hpp"
#include "text_stream_state.hpp"

namespace text {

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
  stream->buffer = new char[writing ? WRITE_BLOCK : READ_BLOCK];
  // For writing, len is the room in the buffer; for reading, the bytes it holds, 0 at first so
  // that the first read refills.
  stream->len = writing ? WRITE_BLOCK : 0;
  stream->compared = -1;
  return stream;
}

void release(Stream* stream) {
  delete[] stream->buffer;
  delete[] stream->compare_buffer;
  delete stream;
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

// Gives len when the byte is absent, so a missing CR or Ctrl-Z never stops a run before the
// block's end.
std::size_t find(const Stream* stream, std::size_t from, char byte) {
  const void* hit = std::memchr(stream->buffer + from, byte, stream->len - from);
  return hit ? static_cast<const char*>(hit) - stream->buffer : stream->len;
}

// The next Ctrl-Z from `from` on, noting on the way whether the bytes
// before it hold a NUL: one pass for both. Each byte is looked at once, as
// the position moves on past a Ctrl-Z only to look from after it.
std::size_t find_ctrl_z(Stream* stream, std::size_t from) {
  const char* end = stream->buffer + stream->len;
  for (const char* p = stream->buffer + from;; ++p) {
    p = bytes::find_either(p, end, CTRL_Z, '\0');
    if (p == end || *p == CTRL_Z)
      return p - stream->buffer;
    stream->saw_nul = true;
  }
}

// Finds the end of the plain run that starts at pos, searching again only
// for a special byte that pos has passed.
void find_stop(Stream* stream) {
  // A position equal to pos is still ahead and stays. With the CR at 5, pos 3 or 5 searches
  // nothing; pos 6 searches from 6.
  if (stream->next_cr < stream->pos)
    stream->next_cr = find(stream, stream->pos, CR);
  if (stream->next_z < stream->pos)
    stream->next_z = find_ctrl_z(stream, stream->pos);
  stream->stop = std::min(stream->next_cr, stream->next_z);
}

bool refill(Stream* stream) {
  if (stream->at_end)
    return false;
  // base is the file offset of the buffer's first byte. It moves on by the old block before len is
  // cleared, so tell is right even when the read finds the end.
  stream->base += static_cast<std::int64_t>(stream->len);
  stream->pos = stream->len = stream->stop = stream->next_cr = stream->next_z = 0;
  long got = stream->host->read(stream->handle, stream->buffer, READ_BLOCK);
  if (got <= 0) {
    stream->failed = stream->failed || got < 0;
    stream->at_end = true;
    return false;
  }
  stream->len = static_cast<std::size_t>(got);
  stream->next_cr = find(stream, 0, CR);
  stream->next_z = find_ctrl_z(stream, 0);
  stream->stop = std::min(stream->next_cr, stream->next_z);
  return true;
}

// Delivers the byte at pos untested, as the byte after a CR is.
int take_untested(Stream* stream) {
  // A CR may be the last byte of a block, so its follower can need a refill; at the file's end the
  // CR just vanishes. The byte may itself be a CR or Ctrl-Z, which is why the stop is sought anew
  // after it.
  if (stream->pos == stream->len && !refill(stream))
    return END;
  int c = static_cast<unsigned char>(stream->buffer[stream->pos++]);
  find_stop(stream);
  return c;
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

// The handle stays open and remains the caller's; only the stream is freed, even when the flush
// fails.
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
  // Refilling comes first, as there is no byte at pos to test when the block is used up. After it,
  // a byte at the stop can only be a CR or a Ctrl-Z.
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

// size must be at least 1, for the closing NUL. A line longer than the room comes in pieces, and
// only the last ends in LF. "ab", CR, LF gives "ab" from the run, then the LF from get_char_slow:
// 3 bytes stored.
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
    // The byte just delivered lies right before pos, even after a refill, so the run starts with
    // it. For CR, LF, "ab" the run is LF, "ab", 3 bytes. It points into the buffer and holds until
    // the next refill.
    start = stream->pos - 1;
  }
  *run = stream->buffer + start;
  std::size_t size = stream->stop - start;
  stream->pos = stream->stop;
  return size;
}

// Never reaches past a Ctrl-Z, and size 0 means the text has ended. With pos 10, a CR at 14 and a
// Ctrl-Z at 20, it gives size 10 and CR offset 4; without a CR that offset equals the size.
Ahead ahead(Stream* stream) {
  if (stream->pos == stream->len && !refill(stream))
    return {stream->buffer, 0, 0};
  std::size_t end = std::min(stream->len, stream->next_z);
  std::size_t cr = std::min(stream->next_cr, end);
  return {stream->buffer + stream->pos, end - stream->pos, cr - stream->pos};
}

// size may be at most what ahead gave, or the position would pass a Ctrl-Z or the block's end.
void consume(Stream* stream, std::size_t size) {
  stream->pos += size;
  find_stop(stream);
}

// ahead only halts before a Ctrl-Z; the closing get_char is what marks the stream as ended there.
void skip_rest(Stream* stream) {
  for (Ahead bytes = ahead(stream); bytes.size > 0; bytes = ahead(stream))
    consume(stream, bytes.size);
  get_char(stream);  // the end: a Ctrl-Z, or the file's
}

std::int64_t tell(const Stream* stream) {
  return stream->base + static_cast<std::int64_t>(stream->pos);
}

// Drops the buffered block, so the next read refills from the new position. A failed seek leaves
// the stream at its end, and an earlier failure or NUL mark is kept.
bool seek(Stream* stream, std::int64_t position) {
  stream->base = position;
  stream->pos = stream->len = stream->stop = stream->next_cr = stream->next_z = 0;
  stream->at_ctrl_z = false;
  stream->at_end = stream->host->seek(stream->handle, position) != host::Error::none;
  stream->failed = stream->failed || stream->at_end;
  return !stream->at_end;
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

// Flushes while the handle is still open; the stream is freed whatever fails, so it may not be
// used afterwards.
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
  // close takes the stream off the list, which moves first_open on to the next.
  while (first_open)
    close(first_open);
  // Keeps the low 8 bits: 256 becomes 0, -1 becomes 255.
  return status & 0xff;
}

}  // namespace text
