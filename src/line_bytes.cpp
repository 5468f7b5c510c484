#include "line_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace text {

LineBytes::LineBytes(Stream& from, std::size_t most, Back back)
    : from_(from), most_(back == read_again ? most : SIZE_MAX), back_(back) {}

LineBytes::~LineBytes() {
  if (tapped_)
    from_.tap(next_);
}

// A line whose LF the buffer holds ends in the buffer: no read takes its
// bytes away before it is judged.
void LineBytes::begin() {
  start_ = end_ = from_.tell();
  held_ = 0;
  Bytes rest = from_.buffered(start_);
  if (std::memchr(rest.bytes, '\n', rest.size))
    return;
  holding_ = true;
  hold(rest.bytes, rest.size);
  next_ = from_.tap(this);
  tapped_ = true;
}

void LineBytes::end() {
  end_ = from_.tell();
  holding_ = false;
  if (tapped_)
    from_.tap(next_);
  tapped_ = false;
}

void LineBytes::read(std::int64_t offset, const char* bytes, std::size_t size) {
  std::int64_t held_end = start_ + static_cast<std::int64_t>(held_);
  std::int64_t last = offset + static_cast<std::int64_t>(size);
  if (holding_ && offset <= held_end && last > held_end) {
    std::size_t skip = static_cast<std::size_t>(held_end - offset);
    hold(bytes + skip, size - skip);
  }
  if (next_)
    next_->read(offset, bytes, size);
}

// Up to the first LF: the line ends there, or before it.
void LineBytes::hold(const char* bytes, std::size_t size) {
  if (const void* lf = std::memchr(bytes, '\n', size)) {
    size = static_cast<const char*>(lf) - bytes + 1;
    holding_ = false;
  }
  if (size > most_ - held_)
    return let_go();
  while (size > 0) {
    std::size_t in_chunk = held_ % CHUNK;
    if (held_ / CHUNK == chunks_.size())
      chunks_.emplace_back(new char[CHUNK]);
    std::size_t part = std::min(size, CHUNK - in_chunk);
    std::memcpy(chunks_[held_ / CHUNK].get() + in_chunk, bytes, part);
    held_ += part;
    bytes += part;
    size -= part;
  }
}

// The line is longer than the bytes it may hold: it is read again.
void LineBytes::let_go() {
  holding_ = false;
  held_ = 0;
  chunks_.resize(std::min<std::size_t>(chunks_.size(), 1));
}

bool LineBytes::pass(const std::function<void(const char*, std::size_t)>& take) {
  std::size_t size = static_cast<std::size_t>(end_ - start_);
  if (size == 0)
    return true;
  Bytes in_buffer = from_.buffered(start_);
  if (in_buffer.size >= size) {
    take(in_buffer.bytes, size);
    return true;
  }
  if (held_ >= size) {
    for (std::size_t at = 0; at < size; at += CHUNK)
      take(chunks_[at / CHUNK].get(), std::min(CHUNK, size - at));
    return true;
  }
  return back_ == read_again && from_.seek(start_) && from_.pass_to(end_, take);
}

}  // namespace text
