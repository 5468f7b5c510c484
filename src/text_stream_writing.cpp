// Writing by the MS-DOS rules: each LF as CR LF, in whole blocks.
#include <algorithm>
#include <cstring>

#include "scan.hpp"
#include "text_stream.hpp"

namespace text {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
// What expand_lf may write past the bytes doubled.
constexpr std::size_t SLACK = 64;

}  // namespace

// Straight into the buffer while it has room for the bytes doubled; near
// its end a few bytes at a time through a small buffer, so that blocks are
// still written out whole.
void Stream::put_expanded(const char* data, std::size_t size) {
  constexpr std::size_t FEW = 16;
  const scan::Kind& kind = scan::in_use();
  const char* end = data + size;
  while (data < end) {
    std::size_t room = len_ - pos_;
    std::size_t rest = end - data;
    if (room < 2 * FEW + SLACK) {
      const char* part = data + std::min(rest, FEW);
      char wide[2 * FEW + SLACK];
      put_bytes(wide, kind.expand_lf(data, part, wide) - wide);
      data = part;
      continue;
    }
    const char* part = data + std::min(rest, (room - SLACK) / 2);
    pos_ = kind.expand_lf(data, part, buffer_.get() + pos_) - buffer_.get();
    data = part;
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

// A line end stood in the source as CR LF, as it is written, where reading
// dropped a CR just before its LF, or delivered a CR just before it as a
// character (of a CR CR LF).
void Stream::put_run(const char* data, std::size_t size) {
  if (source_ && size > 0) {
    char last = data[size - 1];
    char before = size > 1 ? data[size - 2] : last_put_;
    if (last == LF && before != CR && !source_->lf_after_cr_)
      wrote_crlf_for_lf_ = true;
    last_put_ = last;
  }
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

void Stream::write_in(std::size_t size) {
  flush();
  len_ = std::min(size, WRITE_BLOCK);
}

std::string Stream::as_written(const std::string& text) const {
  return lf_alone_ ? text : text::as_written(text.data(), text.size());
}

std::string as_written(const char* text, std::size_t size) {
  std::string bytes(2 * size + SLACK, '\0');
  char* end = scan::in_use().expand_lf(text, text + size, &bytes[0]);
  bytes.resize(static_cast<std::size_t>(end - bytes.data()));
  return bytes;
}

}  // namespace text
