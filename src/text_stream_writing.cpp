// Writing by the MS-DOS rules: each LF as CR LF, in whole blocks.
#include <algorithm>
#include <cstring>

#include "byte_scan.hpp"
#include "text_stream.hpp"

namespace text {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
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

}  // namespace

// Sixteen bytes at a time while the buffer has room for them doubled and
// the bytes after them may be read; near the end of the buffer, sixteen
// at a time through a small buffer, so that blocks are still written out
// whole.
void Stream::put_expanded(const char* data, std::size_t size) {
  const char* end = data + size;
  while (data < end) {
    std::size_t room = len_ - pos_;
    if (room < 5 * W) {
      const char* part = data + std::min<std::size_t>(end - data, W);
      char wide[3 * W];
      put_bytes(wide, expand_rest(data, part, wide) - wide);
      data = part;
      continue;
    }
    // A vector takes at most 2 W of room and needs 3 W; the rest 5 W.
    std::size_t rest = end - data;
    std::size_t ahead = rest < 2 * W ? 0 : rest / W - 1;  // leaving 16 to 31 bytes
    bool whole = ahead <= (room - 5 * W) / (2 * W);
    std::size_t vectors = whole ? ahead : std::min(ahead, (room - 3 * W) / (2 * W) + 1);
    char* out = buffer_.get() + pos_;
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
    pos_ = out - buffer_.get();
  }
}

// Bytes that go past the end of the buffer: it is written out whenever full.
void Stream::put_bytes_across(const char* data, std::size_t size) {
  while (size > 0) {
    if (pos_ == len_)
      flush();
    std::size_t part = std::min(size, len_ - pos_);
    std::memcpy(buffer_.get() + pos_, data, part);
    pos_ += part;
    data += part;
    size -= part;
  }
}

void Stream::put_run(const char* data, std::size_t size) {
  if (lf_alone_)
    put_bytes(data, size);
  else
    put_expanded(data, size);
  bool line_done = buffering_ == Buffering::line && std::memchr(data, LF, size);
  if (buffering_ == Buffering::none || line_done)
    flush();
}

void Stream::put_bytes(const char* data, std::size_t size) {
  if (size > len_ - pos_)
    return put_bytes_across(data, size);
  std::memcpy(buffer_.get() + pos_, data, size);
  pos_ += size;
}

bool Stream::flush() {
  if (!writing_ || pos_ == 0)
    return !failed_;
  host::Error put =
      sink_ ? sink_->put(buffer_.get(), pos_) : host_->write(handle_, buffer_.get(), pos_);
  if (put != host::Error::none)
    fail(put);
  pos_ = 0;
  return !failed_;
}

std::string Stream::as_written(const std::string& text) const {
  if (lf_alone_)
    return text;
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace text
