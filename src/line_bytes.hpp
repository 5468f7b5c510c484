// The bytes of a line that a reading stream delivers in pieces, as they
// stand, for once the line is judged: a line is written as the map's own
// bytes, or told, only after its last piece is read.
//
//   text::LineBytes line(from, most, text::LineBytes::read_again);
//   line.begin();   at the line's start
//   ... the line's pieces read ...
//   line.end();
//   line.pass(take)   the line's bytes, handed to `take` in parts
//
// They come from the reading buffer where it still holds them, else from
// the bytes held while the line was read: up to `most` of them where the
// file can be read again, which a longer line is; all of them where it
// cannot (a pipe). A tap on the stream holds them, and copies only the
// line's own bytes: from its start up to the next LF.
#ifndef VANTREL_LINE_BYTES_HPP
#define VANTREL_LINE_BYTES_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "text_stream.hpp"

namespace text {

class LineBytes : public Tap {
 public:
  enum Back { read_again, held_only };

  LineBytes(Stream& from, std::size_t most, Back back);
  ~LineBytes() override;
  LineBytes(const LineBytes&) = delete;
  LineBytes& operator=(const LineBytes&) = delete;

  void begin();
  // The line's bytes are not wanted: none are held from here on.
  void forget() { let_go(); }
  void end();
  std::int64_t size() const { return end_ - start_; }
  // False where reading them again failed (the stream tells why).
  bool pass(const std::function<void(const char*, std::size_t)>& take);

  void read(std::int64_t offset, const char* bytes, std::size_t size) override;

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;

  void hold(const char* bytes, std::size_t size);
  void let_go();

  Stream& from_;
  std::size_t most_;
  Back back_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  bool tapped_ = false;
  Tap* next_ = nullptr;
  bool holding_ = false;  // the blocks read add to the bytes held
  std::size_t held_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
};

}  // namespace text

#endif
