#include "text_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "scan.hpp"

namespace text {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CTRL_Z = '\x1a';

Stream* standard_streams[2] = {nullptr, nullptr};

// A buffer of each size kept from a stream that went, for the next: a run
// over many maps makes two streams a map, and the C library would give the
// memory back to the system at each map's end, and ask for it again.
std::unique_ptr<char[]> kept[2];

std::unique_ptr<char[]> buffer_of(bool writing) {
  std::unique_ptr<char[]>& spare = kept[writing];
  if (spare)
    return std::move(spare);
  return std::unique_ptr<char[]>(new char[writing ? WRITE_BLOCK : READ_BLOCK]);
}

}  // namespace

Stream::Stream(int handle, Direction direction, Buffering buffering, bool lf_alone)
    : host_(&host::current()),
      handle_(handle),
      writing_(direction == writing),
      buffering_(buffering),
      lf_alone_(lf_alone),
      len_(writing_ ? WRITE_BLOCK : 0),
      buffer_(buffer_of(writing_)) {}

Stream::Stream(int handle, Direction direction)
    : Stream(handle, direction, Buffering::block, false) {}

Stream::Stream(Sink& sink) : Stream(-1, writing, Buffering::block, false) {
  sink_ = &sink;
}

Stream::~Stream() {
  flush();
  if (owns_handle_)
    host_->close(handle_);
  if (!kept[writing_])
    kept[writing_] = std::move(buffer_);
}

std::unique_ptr<Stream> Stream::open_read(const char* name) {
  host::Error error;
  return open_read(name, error);
}

std::unique_ptr<Stream> Stream::open_read(const char* name, host::Error& error) {
  int handle = host::names().open_read(name, error);
  if (handle < 0)
    return nullptr;
  auto stream = std::make_unique<Stream>(handle, reading);
  stream->owns_handle_ = true;
  return stream;
}

std::size_t Stream::find(std::size_t from, char byte) const {
  const void* hit = std::memchr(buffer_.get() + from, byte, len_ - from);
  return hit ? static_cast<const char*>(hit) - buffer_.get() : len_;
}

// The next Ctrl-Z from `from` on, noting on the way whether the bytes
// before it hold a NUL: one pass for both. Each byte is looked at once, as
// the position moves on past a Ctrl-Z only to look from after it.
std::size_t Stream::find_ctrl_z(std::size_t from) {
  const char* end = buffer_.get() + len_;
  const scan::Kind& kind = scan::in_use();
  for (const char* p = buffer_.get() + from;; ++p) {
    p = kind.find_either(p, end, CTRL_Z, '\0');
    if (p == end || *p == CTRL_Z)
      return p - buffer_.get();
    std::int64_t at = base_ + (p - buffer_.get());
    if (first_nul_ < 0 || at < first_nul_)
      first_nul_ = at;
  }
}

// Finds the end of the plain run that starts at pos, searching again only
// for a special byte that pos has passed.
void Stream::find_stop() {
  if (next_cr_ < pos_)
    next_cr_ = find(pos_, CR);
  if (next_z_ < pos_)
    next_z_ = find_ctrl_z(pos_);
  stop_ = std::min(next_cr_, next_z_);
}

bool Stream::refill() {
  if (at_end_)
    return false;
  base_ += static_cast<std::int64_t>(len_);
  pos_ = len_ = stop_ = next_cr_ = next_z_ = 0;
  host::Error error;
  long got = host_->read(handle_, buffer_.get(), READ_BLOCK, error);
  if (got <= 0) {
    if (got < 0)
      fail(error);
    at_end_ = true;
    return false;
  }
  len_ = static_cast<std::size_t>(got);
  if (tap_)
    tap_->read(base_, buffer_.get(), len_);
  next_cr_ = find(0, CR);
  next_z_ = find_ctrl_z(0);
  stop_ = std::min(next_cr_, next_z_);
  return true;
}

// Delivers the byte at pos untested, as the byte after a CR is.
int Stream::take_untested() {
  if (pos_ == len_ && !refill())
    return END;
  int c = static_cast<unsigned char>(buffer_[pos_++]);
  find_stop();
  if (c == LF)
    lf_after_cr_ = true;
  return c;
}

void Stream::fail(host::Error error) {
  if (!failed_)
    failure_ = error;
  failed_ = true;
}

int Stream::get_char() {
  if (pos_ < stop_)
    return static_cast<unsigned char>(buffer_[pos_++]);
  return get_char_slow();
}

int Stream::get_char_slow() {
  if (pos_ == len_ && !refill())
    return END;
  if (pos_ < stop_) {
    if (buffer_[pos_] == LF)
      lf_after_cr_ = false;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  if (buffer_[pos_] == CTRL_Z) {
    // The position stays on the Ctrl-Z, so a return to it ends the data again.
    at_end_ = at_ctrl_z_ = true;
    return END;
  }
  ++pos_;  // a CR: the byte after it takes its place
  return take_untested();
}

std::size_t Stream::get_line(char* line, std::size_t size) {
  std::size_t stored = 0;
  std::size_t room = size - 1;
  while (stored < room) {
    if (pos_ < stop_) {
      const char* run = buffer_.get() + pos_;
      std::size_t part = std::min(stop_ - pos_, room - stored);
      const void* lf = std::memchr(run, LF, part);
      if (lf)
        part = static_cast<const char*>(lf) - run + 1;
      std::memcpy(line + stored, run, part);
      stored += part;
      pos_ += part;
      if (lf) {
        lf_after_cr_ = false;
        break;
      }
      continue;
    }
    int c = get_char_slow();
    if (c == END)
      break;
    line[stored++] = static_cast<char>(c);
    if (c == LF)
      break;
  }
  line[stored] = '\0';
  return stored;
}

Ahead Stream::ahead() {
  if (pos_ == len_ && !refill())
    return {buffer_.get(), 0, 0};
  std::size_t end = std::min(len_, next_z_);
  std::size_t cr = std::min(next_cr_, end);
  return {buffer_.get() + pos_, end - pos_, cr - pos_};
}

void Stream::consume(std::size_t size) {
  pos_ += size;
  find_stop();
}

bool Stream::pass_rest(const std::function<bool(const char*, std::size_t)>& take) {
  if (pos_ < len_ && !take(buffer_.get() + pos_, len_ - pos_))
    return true;
  for (;;) {
    host::Error error;
    base_ += static_cast<std::int64_t>(len_);
    pos_ = len_ = 0;
    long got = host_->read(handle_, buffer_.get(), READ_BLOCK, error);
    if (got < 0)
      fail(error);
    if (got <= 0)
      return got == 0;
    len_ = pos_ = static_cast<std::size_t>(got);
    if (tap_)
      tap_->read(base_, buffer_.get(), len_);
    if (!take(buffer_.get(), len_))
      return true;
  }
}

bool Stream::pass_to(std::int64_t end, const std::function<void(const char*, std::size_t)>& take) {
  while (tell() < end) {
    if (pos_ == len_ && !refill())
      return false;
    std::size_t part =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(len_ - pos_), end - tell()));
    take(buffer_.get() + pos_, part);
    consume(part);
  }
  return true;
}

Bytes Stream::buffered(std::int64_t offset) const {
  if (offset < base_ || offset > base_ + static_cast<std::int64_t>(len_))
    return {buffer_.get(), 0};
  std::size_t at = static_cast<std::size_t>(offset - base_);
  return {buffer_.get() + at, len_ - at};
}

void Stream::skip_rest() {
  for (Ahead bytes = ahead(); bytes.size > 0; bytes = ahead())
    consume(bytes.size);
  get_char();  // the end: a Ctrl-Z, or the file's
}

std::int64_t Stream::tell() const {
  return base_ + static_cast<std::int64_t>(pos_);
}

bool Stream::seek(std::int64_t position) {
  base_ = position;
  pos_ = len_ = stop_ = next_cr_ = next_z_ = 0;
  at_ctrl_z_ = false;
  host::Error error = host_->seek(handle_, position);
  at_end_ = error != host::Error::none;
  if (at_end_)
    fail(error);
  return !at_end_;
}

// Standard output and error belong to the host they were made on; a test
// that puts another host in place gets them anew, and what the old ones
// held goes with its host. They live to the end of the process.
Stream& Stream::standard(int which) {
  Stream*& stream = standard_streams[which];
  if (stream && stream->host_ != &host::current()) {
    stream->pos_ = 0;
    delete stream;
    stream = nullptr;
  }
  if (!stream) {
    int handle = which + 1;
    Buffering buffering = which == 1                         ? Buffering::none
                          : host::files().is_console(handle) ? Buffering::line
                                                             : Buffering::block;
    stream = new Stream(handle, writing, buffering, !host::process().console_lines_in_crlf());
  }
  return *stream;
}

Stream& out() {
  return Stream::standard(0);
}

Stream& err() {
  return Stream::standard(1);
}

int end_run(int status) {
  if (standard_streams[0])
    standard_streams[0]->flush();
  return status & 0xff;
}

}  // namespace text
