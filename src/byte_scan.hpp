// Finds bytes many at a time, with the processor's vector compare where the
// compiler offers it (SSE2 on every x86-64), and a plain loop elsewhere.
#ifndef VANTREL_BYTE_SCAN_HPP
#define VANTREL_BYTE_SCAN_HPP

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bytes {

constexpr int WIDTH = 16;

#ifdef __SSE2__
using Vector = __m128i;
inline Vector load(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const Vector*>(p));
}
inline Vector equal(Vector v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}
inline unsigned bits(Vector v) {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#endif

// Bit i is set when p[i] == c, for the WIDTH bytes at p.
inline unsigned match(const char* p, char c) {
#ifdef __SSE2__
  return bits(equal(load(p), c));
#else
  unsigned found = 0;
  for (int i = 0; i < WIDTH; ++i)
    found |= static_cast<unsigned>(p[i] == c) << i;
  return found;
#endif
}

// Bit i is set when p[i], p[i + 1], p[i + 2] are a, b, c.
inline unsigned match3(const char* p, char a, char b, char c) {
#ifdef __SSE2__
  return bits(_mm_and_si128(_mm_and_si128(equal(load(p), a), equal(load(p + 1), b)),
                            equal(load(p + 2), c)));
#else
  return match(p, a) & match(p + 1, b) & match(p + 2, c);
#endif
}

// Where the bytes that matter to the text rules and the filter stand in
// 64 bytes: bit i of each mask for p[i].
struct Chunk {
  std::uint64_t lf;
  std::uint64_t cr;
  std::uint64_t quote;
  std::uint64_t zero;
};

inline Chunk scan64(const char* p) {
  Chunk chunk{0, 0, 0, 0};
  for (int at = 0; at < 64; at += WIDTH) {
#ifdef __SSE2__
    Vector v = load(p + at);
    chunk.lf |= static_cast<std::uint64_t>(bits(equal(v, '\n'))) << at;
    chunk.cr |= static_cast<std::uint64_t>(bits(equal(v, '\r'))) << at;
    chunk.quote |= static_cast<std::uint64_t>(bits(equal(v, '"'))) << at;
    chunk.zero |= static_cast<std::uint64_t>(bits(equal(v, '0'))) << at;
#else
    chunk.lf |= static_cast<std::uint64_t>(match(p + at, '\n')) << at;
    chunk.cr |= static_cast<std::uint64_t>(match(p + at, '\r')) << at;
    chunk.quote |= static_cast<std::uint64_t>(match(p + at, '"')) << at;
    chunk.zero |= static_cast<std::uint64_t>(match(p + at, '0')) << at;
#endif
  }
  return chunk;
}

// Bit i is set where the three bytes "0" start at p[i], for the 64 bytes at
// p; p[64] and p[65] are read too.
inline std::uint64_t markers64(const Chunk& chunk, const char* p) {
  std::uint64_t zero_after = chunk.zero >> 1 | static_cast<std::uint64_t>(p[64] == '0') << 63;
  std::uint64_t quote_after_that = chunk.quote >> 2 |
                                   static_cast<std::uint64_t>(p[64] == '"') << 62 |
                                   static_cast<std::uint64_t>(p[65] == '"') << 63;
  return chunk.quote & zero_after & quote_after_that;
}

// The first, the last and the number of set bits of a nonzero mask.
inline int first(std::uint64_t found) {
  return std::countr_zero(found);
}
inline int last(std::uint64_t found) {
  return 63 - std::countl_zero(found);
}
// Plain code: without a processor option, the standard popcount is a
// library call.
inline int count(std::uint64_t found) {
  found = found - ((found >> 1) & 0x5555555555555555u);
  found = (found & 0x3333333333333333u) + ((found >> 2) & 0x3333333333333333u);
  found = (found + (found >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((found * 0x0101010101010101u) >> 56);
}

}  // namespace bytes

#endif
