/*
 * Joins the blocks read into one unbroken run of bytes, which grows at its end and is let go of
 * from its front.
 */
#include "kept_bytes.hpp"

namespace text {

void KeptBytes::read(std::int64_t offset, const char* bytes, std::size_t size) {
  std::int64_t last = offset + static_cast<std::int64_t>(size);
  if (!stopped_ && last > end()) {
    // Bytes past a gap begin the kept block anew.
    if (offset > end()) {
      bytes_.clear();
      base_ = begin_ = offset;
    }
    // With end() at 100, a block of 50 bytes at 80 adds its last 30.
    std::size_t fresh = static_cast<std::size_t>(last - end());
    bytes_.append(bytes + (size - fresh), fresh);
  }
  if (next)
    next->read(offset, bytes, size);
}

void KeptBytes::drop_to(std::int64_t offset) {
  if (offset <= begin_)
    return;
  if (offset >= end()) {
    bytes_.clear();
    base_ = begin_ = offset;
    return;
  }
  begin_ = offset;
  std::size_t dropped = static_cast<std::size_t>(begin_ - base_);
  if (dropped > bytes_.size() / 2) {
    bytes_.erase(0, dropped);
    base_ = begin_;
  }
}

void KeptBytes::stop() {
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(bytes_);
  stopped_ = true;
}

}  // namespace text
