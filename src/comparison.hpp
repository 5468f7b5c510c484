// Whether a text being written is, byte for byte, what a file holds
// already: each block a writing stream sends out is compared with the
// file's bytes at the same place, then passed on to a handle, where there
// is one.
//
//   Comparison compared(map, to);     to: a handle, or -1 for nowhere
//   text::Stream stream(compared);
//   ... the text written, stream.flush() ...
//   compared.same(size)   every byte alike, and `size` of them
//
// Once a block differs, the file is read no more; a comparison made to
// stop there (Until::different) then tells its writer that it is done.
#ifndef VANTREL_COMPARISON_HPP
#define VANTREL_COMPARISON_HPP

#include <cstdint>
#include <memory>

#include "text_stream.hpp"

class Comparison : public text::Sink {
 public:
  enum class Until { end, different };

  Comparison(int compared, int to, Until until = Until::end);

  host::Error put(const char* block, std::size_t size) override;
  bool done() const override { return until_ == Until::different && !same_; }

  // Every byte written was the file's, and there were `size` of them.
  bool same(std::int64_t size) const { return same_ && written_ == size; }
  // How many of the first bytes written were the file's.
  std::int64_t matched() const { return matched_; }
  // A read of the compared file failed.
  bool read_failed() const { return read_failed_; }

 private:
  int compared_;
  int to_;
  Until until_;
  bool same_ = true;
  bool read_failed_ = false;
  std::int64_t written_ = 0;
  std::int64_t matched_ = 0;
  std::unique_ptr<char[]> buffer_;
};

#endif
