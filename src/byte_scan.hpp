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

// Bit i is set when p[i] is an LF that does not follow a CR, or a byte other
// than LF that does: zero for bytes that hold CR only in CR LF pairs. Looks
// at p[-1] too.
inline unsigned unpaired(const char* p) {
#ifdef __SSE2__
  return bits(_mm_xor_si128(equal(load(p - 1), '\r'), equal(load(p), '\n')));
#else
  return (match(p - 1, '\r') ^ match(p, '\n')) & 0xffffu;
#endif
}

// True when the 256 bytes at p hold at least one LF, and hold CR only in
// CR LF pairs (p[-1] counted as the byte before them).
inline bool paired_lines256(const char* p) {
#ifdef __SSE2__
  Vector bad = _mm_setzero_si128();
  Vector lf = _mm_setzero_si128();
  for (int at = 0; at < 256; at += WIDTH) {
    Vector here = equal(load(p + at), '\n');
    bad = _mm_or_si128(bad, _mm_xor_si128(equal(load(p + at - 1), '\r'), here));
    lf = _mm_or_si128(lf, here);
  }
  return bits(bad) == 0 && bits(lf) != 0;
#else
  unsigned bad = 0, lf = 0;
  for (int at = 0; at < 256; at += WIDTH) {
    bad |= unpaired(p + at);
    lf |= match(p + at, '\n');
  }
  return bad == 0 && lf != 0;
#endif
}

template <typename Match>
inline std::uint64_t bits64(Match match16) {
  return static_cast<std::uint64_t>(match16(0)) | static_cast<std::uint64_t>(match16(16)) << 16 |
         static_cast<std::uint64_t>(match16(32)) << 32 |
         static_cast<std::uint64_t>(match16(48)) << 48;
}

inline std::uint64_t match64(const char* p, char c) {
  return bits64([=](int at) { return match(p + at, c); });
}

inline std::uint64_t match3_64(const char* p, char a, char b, char c) {
  return bits64([=](int at) { return match3(p + at, a, b, c); });
}

// The first, the last and the number of set bits of a nonzero mask.
inline int first(std::uint64_t found) {
  return std::countr_zero(found);
}
inline int last(std::uint64_t found) {
  return 63 - std::countl_zero(found);
}
inline int count(std::uint64_t found) {
  return std::popcount(found);
}

}  // namespace bytes

#endif
