#include "comparison.hpp"

#include <algorithm>
#include <cstring>

Comparison::Comparison(int compared, int to, Until until)
    : compared_(compared), to_(to), until_(until), buffer_(new char[text::BLOCK]) {}

// A block at a time; once one differs, no more are read.
host::Error Comparison::put(const char* block, std::size_t size) {
  for (std::size_t at = 0; at < size && same_; at += text::BLOCK) {
    std::size_t part = std::min(text::BLOCK, size - at);
    long got = host::files().read_at(compared_, written_ + static_cast<std::int64_t>(at),
                                     buffer_.get(), part);
    read_failed_ = read_failed_ || got < 0;
    same_ = got == static_cast<long>(part) && std::memcmp(buffer_.get(), block + at, part) == 0;
    std::size_t alike = 0;
    if (same_)
      alike = part;
    else
      while (got > 0 && alike < static_cast<std::size_t>(got) &&
             buffer_[alike] == block[at + alike])
        ++alike;
    matched_ += static_cast<std::int64_t>(alike);
  }
  written_ += static_cast<std::int64_t>(size);
  return to_ < 0 ? host::Error(host::Error::none) : host::files().write(to_, block, size);
}
