// The bytes a reading stream reads, as they stand, kept from where the
// reader last let go of them on: a tap on the stream. A block read again
// after a seek adds only what is new.
//
//   text::KeptBytes kept(from.tell());   from.tap(&kept);
//   ... reading ...
//   kept.at(offset)          the byte at the file's offset, for as long as
//                            it is kept: from begin() up to end()
//   kept.drop_to(offset)     lets go of the bytes before it
//
// Letting go moves no bytes at once: the block is shifted down only once
// most of it was let go of, so a line at a time costs no more than the
// line.
#ifndef VANTREL_KEPT_BYTES_HPP
#define VANTREL_KEPT_BYTES_HPP

#include <cstdint>
#include <string>

#include "text_stream.hpp"

namespace text {

class KeptBytes : public Tap {
 public:
  explicit KeptBytes(std::int64_t from = 0) : base_(from), begin_(from) {}

  void read(std::int64_t offset, const char* bytes, std::size_t size) override;

  std::int64_t begin() const { return begin_; }
  std::int64_t end() const { return base_ + static_cast<std::int64_t>(bytes_.size()); }
  const char* at(std::int64_t offset) const {
    return bytes_.data() + static_cast<std::size_t>(offset - base_);
  }
  void drop_to(std::int64_t offset);
  // Lets go of every byte, and keeps none from now on.
  void stop();

  // The tap that was on the stream before, to hand the blocks on to.
  Tap* next = nullptr;

 private:
  std::int64_t base_;   // the file's offset of bytes_[0]
  std::int64_t begin_;  // of the first byte kept
  std::string bytes_;
  bool stopped_ = false;
};

}  // namespace text

#endif
