// Writing by the MS-DOS rules: each LF as CR LF, whole blocks, and the
// blocks compared, where asked, with another file's bytes.
#include <algorithm>
#include <cstring>

#include "byte_scan.hpp"
#include "text_stream.hpp"
#include "text_stream_state.hpp"

namespace text {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr std::size_t W = bytes::WIDTH;

// Whether the blocks about to be written out are what the compared file
// holds there, a block at a time; once one differs, no more are read.
void compare_block(Stream* stream) {
  for (std::size_t at = 0; at < stream->pos && stream->compared >= 0 && stream->same; at += BLOCK) {
    std::size_t size = std::min(BLOCK, stream->pos - at);
    long got =
        stream->host->read_at(stream->compared, stream->written + at, stream->compare_buffer, size);
    stream->compare_failed = got < 0;
    stream->same = got == static_cast<long>(size) &&
                   std::memcmp(stream->compare_buffer, stream->buffer + at, size) == 0;
  }
}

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

void put_run(const char* data, std::size_t size, Stream* stream) {
  if (stream->lf_alone)
    put_bytes(data, size, stream);
  else
    put_expanded(data, size, stream);
  bool line_done = stream->buffering == Buffering::Line && std::memchr(data, LF, size);
  if (stream->buffering == Buffering::None || line_done)
    flush(stream);
}

void put_bytes(const char* data, std::size_t size, Stream* stream) {
  if (size > stream->len - stream->pos)
    return put_bytes_across(data, size, stream);
  std::memcpy(stream->buffer + stream->pos, data, size);
  stream->pos += size;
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

Stream* nowhere() {
  return borrow(-1, true);
}

Stream* nowhere_until_different() {
  Stream* stream = nowhere();
  stream->until_different = true;
  return stream;
}

bool done(const Stream* stream) {
  return stream->until_different && !stream->same;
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

}  // namespace text
