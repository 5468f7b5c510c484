// Whether a text being written is, byte for byte, what a file holds
// already: each block a writing stream sends out is compared with the
// file's bytes at the same place.
//
//   Comparison compared(map);
//   text::Stream stream(compared);
//   ... the text written, stream.flush() ...
//   compared.same(size)   every byte alike, and `size` of them
//
// Once a block differs, the file is read no more; a comparison made to
// stop there (Until::different) then tells its writer that it is done.
#ifndef VANTREL_COMPARISON_HPP
#define VANTREL_COMPARISON_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kept_bytes.hpp"
#include "text_stream.hpp"

class Comparison : public text::Sink {
 public:
  enum class Until { end, different };

  explicit Comparison(int compared, Until until = Until::end);

  host::Error put(const char* block, std::size_t size) override;
  bool done() const override { return until_ == Until::different && !same_; }

  // Every byte written was the file's, and there were `size` of them.
  bool same(std::int64_t size) const { return same_ && written_ == size; }
  // A read of the compared file failed.
  bool read_failed() const { return read_failed_; }

 private:
  int compared_;
  Until until_;
  bool same_ = true;
  bool read_failed_ = false;
  std::int64_t written_ = 0;
  std::unique_ptr<char[]> buffer_;
};

// Whether the text a pass writes is, byte for byte, the bytes it reads,
// told as they are read: a tap on the reading stream keeps each block read
// until the text written has passed it. Where that would keep more than
// `most` bytes (a line in pieces is read to its end before any of it is
// written), it lets go of them, and the text is compared with the map's
// bytes read again at its place.
//
//   Divergence alike(map, until, open);   open: gives the file the text
//                                         goes to, or null for none
//   from.tap(&alike); text::Stream to(alike);
//   ... the pass, to.flush() ...
//   alike.finish()   the text shorter than the bytes read: different too
//   alike.same()     every byte alike, and all of those read
//
// Nothing is written while the two are alike. At the first difference
// `open` gives the file, which gets the bytes alike so far, copied from
// `map`, and then the rest as it comes. Without `open`, one made to stop
// there (Until::different) tells its writer that it is done.
class Divergence : public text::Tap, public text::Sink {
 public:
  using Open = std::function<host::Error(int& handle)>;
  static constexpr std::size_t MOST = std::size_t{1} << 18;
  // For a map that cannot be read again (a pipe): every byte is kept.
  static constexpr std::size_t ALL = SIZE_MAX;

  Divergence(int map, Comparison::Until until, Open open = nullptr, std::size_t most = MOST);

  void read(std::int64_t offset, const char* bytes, std::size_t size) override;
  host::Error put(const char* block, std::size_t size) override;
  bool done() const override { return !same_ && !open_ && until_ == Comparison::Until::different; }
  host::Error finish();
  bool same() const { return same_ && written_ == read_; }
  // A read of the map's bytes, to compare them or to copy them, failed.
  bool read_failed() const { return read_failed_; }

 private:
  bool alike(const char* block, std::size_t size);
  host::Error diverge();

  int map_;
  Comparison::Until until_;
  Open open_;
  std::size_t most_;
  int to_ = -1;
  text::KeptBytes kept_;           // the bytes read that the text has not passed yet
  std::unique_ptr<char[]> again_;  // the map's bytes read again
  std::int64_t written_ = 0;
  std::int64_t read_ = 0;
  bool same_ = true;
  bool read_failed_ = false;
};

#endif
