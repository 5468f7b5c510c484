/*
 * Two sinks that answer whether written text equals bytes already in a file. The first reads the
 * file again at each written block's place. The second is also fed by the reading side, so it
 * mostly compares in memory, and creates output only at the first mismatch. Both count written
 * bytes as their position in the file, so blocks must arrive in order and without gaps.
 */
#include "comparison.hpp"

#include <algorithm>
#include <cstring>

Comparison::Comparison(int compared, Until until)
    : compared_(compared), until_(until), buffer_(new char[text::BLOCK]) {}

// A block at a time; once one differs, no more are read.
host::Error Comparison::put(const char* block, std::size_t size) {
  for (std::size_t at = 0; at < size && same_; at += text::BLOCK) {
    std::size_t part = std::min(text::BLOCK, size - at);
    long got = host::files().read_at(compared_, written_ + static_cast<std::int64_t>(at),
                                     buffer_.get(), part);
    // A failed read also clears same_, so only this flag tells it from a real difference.
    read_failed_ = read_failed_ || got < 0;
    same_ = got == static_cast<long>(part) && std::memcmp(buffer_.get(), block + at, part) == 0;
  }
  written_ += static_cast<std::int64_t>(size);
  return host::Error::none;
}

Divergence::Divergence(int map, Comparison::Until until, Open open, std::size_t most)
    : map_(map), until_(until), open_(std::move(open)), most_(most) {}

void Divergence::read(std::int64_t offset, const char* bytes, std::size_t size) {
  std::int64_t last = offset + static_cast<std::int64_t>(size);
  if (same_) {
    // Bytes read a second time, ending within those kept, never cause a drop.
    if (last > kept_.end() && static_cast<std::uint64_t>(last - kept_.begin()) > most_)
      kept_.drop_to(kept_.end());
    kept_.read(offset, bytes, size);
  }
  read_ = std::max(read_, last);
}

host::Error Divergence::put(const char* block, std::size_t size) {
  if (same_) {
    const std::int64_t passed = written_ + static_cast<std::int64_t>(size);
    // Text that runs past what has been read so far counts as different, and kept_ is not asked
    // for bytes it never got.
    if (passed <= read_ && alike(block, size)) {
      written_ = passed;
      kept_.drop_to(written_);
      return host::Error::none;
    }
    // written_ still excludes this block here: diverge() copies what came before it, and the write
    // below adds the block itself.
    if (host::Error error = diverge(); !host::ok(error))
      return error;
  }
  written_ += static_cast<std::int64_t>(size);
  return to_ < 0 ? host::Error(host::Error::none) : host::files().write(to_, block, size);
}

// The bytes before those kept are read again from the map.
bool Divergence::alike(const char* block, std::size_t size) {
  std::size_t at = 0;
  // With written_ 100, kept_ beginning at 150 and a block of 80, the first 50 bytes are compared
  // from the map and the last 30 from kept_.
  for (std::int64_t offset = written_; at < size && offset < kept_.begin();
       offset = written_ + at) {
    if (!again_)
      again_.reset(new char[text::WRITE_BLOCK]);
    std::size_t part = static_cast<std::size_t>(
        std::min<std::int64_t>({static_cast<std::int64_t>(size - at), kept_.begin() - offset,
                                static_cast<std::int64_t>(text::WRITE_BLOCK)}));
    long got = host::files().read_at(map_, offset, again_.get(), part);
    read_failed_ = read_failed_ || got < 0;
    if (got != static_cast<long>(part) || std::memcmp(again_.get(), block + at, part) != 0)
      return false;
    at += part;
  }
  return at == size || std::memcmp(kept_.at(written_ + at), block + at, size - at) == 0;
}

// Call it after the writer's flush, or bytes still buffered count as missing.
host::Error Divergence::finish() {
  return same_ && written_ != read_ ? diverge() : host::Error(host::Error::none);
}

// The bytes alike so far are the map's first ones.
host::Error Divergence::diverge() {
  same_ = false;
  kept_.stop();
  if (!open_)
    return host::Error::none;
  if (host::Error error = open_(to_); !host::ok(error))
    return error;
  std::unique_ptr<char[]> buffer(new char[text::WRITE_BLOCK]);
  for (std::int64_t at = 0; at < written_;) {
    std::size_t part =
        static_cast<std::size_t>(std::min<std::int64_t>(text::WRITE_BLOCK, written_ - at));
    long got = host::files().read_at(map_, at, buffer.get(), part);
    // An early end fails too, since at would stop advancing and the loop never end.
    if (got <= 0) {
      read_failed_ = true;
      return host::Error(host::Error::failed, host::Cause::io_error);
    }
    if (host::Error error = host::files().write(to_, buffer.get(), static_cast<std::size_t>(got));
        !host::ok(error))
      return error;
    at += got;
  }
  return host::Error::none;
}
