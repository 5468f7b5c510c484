// Finds bytes many at a time, with the widest vector compare the compiler
// is told to use: AVX2 (32 bytes), SSE2 (16, on every x86-64), or a plain
// loop over 16 bytes elsewhere.
//
// Only the scan kinds' sources include it, each compiled for its own
// processor; so that no function built for one can stand in for another's,
// everything here is the including source's own (an unnamed namespace).
#ifndef VANTREL_BYTE_SCAN_HPP
#define VANTREL_BYTE_SCAN_HPP

#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// The bit builtins where the compiler says it has them, plain code elsewhere.
#ifdef __has_builtin
#if __has_builtin(__builtin_ctzll) && __has_builtin(__builtin_clzll)
#define VANTREL_BIT_BUILTINS 1
#endif
#endif

namespace bytes {
namespace {

// A vector of WIDTH bytes; a compare sets each byte that matches to all ones.
#if defined(__AVX2__)
constexpr int WIDTH = 32;
using Vector = __m256i;
inline Vector load(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const Vector*>(p));
}
inline void store(char* p, Vector v) {
  _mm256_storeu_si256(reinterpret_cast<Vector*>(p), v);
}
inline Vector equal(Vector v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
inline Vector either(Vector a, Vector b) {
  return _mm256_or_si256(a, b);
}
inline Vector both(Vector a, Vector b) {
  return _mm256_and_si256(a, b);
}
inline Vector differ(Vector a, Vector b) {
  return _mm256_xor_si256(a, b);
}
// Bit i is set when byte i has its top bit set.
inline unsigned bits(Vector v) {
  return static_cast<unsigned>(_mm256_movemask_epi8(v));
}
#elif defined(__SSE2__)
constexpr int WIDTH = 16;
using Vector = __m128i;
inline Vector load(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const Vector*>(p));
}
inline void store(char* p, Vector v) {
  _mm_storeu_si128(reinterpret_cast<Vector*>(p), v);
}
inline Vector equal(Vector v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}
inline Vector either(Vector a, Vector b) {
  return _mm_or_si128(a, b);
}
inline Vector both(Vector a, Vector b) {
  return _mm_and_si128(a, b);
}
inline Vector differ(Vector a, Vector b) {
  return _mm_xor_si128(a, b);
}
// Bit i is set when byte i has its top bit set.
inline unsigned bits(Vector v) {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#else
constexpr int WIDTH = 16;
struct Vector {
  unsigned char at[WIDTH];
};
inline Vector load(const char* p) {
  Vector v;
  std::memcpy(v.at, p, WIDTH);
  return v;
}
inline void store(char* p, Vector v) {
  std::memcpy(p, v.at, WIDTH);
}
inline Vector equal(Vector v, char c) {
  for (unsigned char& b : v.at)
    b = b == static_cast<unsigned char>(c) ? 0xff : 0;
  return v;
}
template <typename Op>
Vector each(Vector a, Vector b, Op op) {
  for (int i = 0; i < WIDTH; ++i)
    a.at[i] = static_cast<unsigned char>(op(a.at[i], b.at[i]));
  return a;
}
inline Vector either(Vector a, Vector b) {
  return each(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline Vector both(Vector a, Vector b) {
  return each(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline Vector differ(Vector a, Vector b) {
  return each(a, b, [](unsigned x, unsigned y) { return x ^ y; });
}
inline unsigned bits(Vector v) {
  unsigned found = 0;
  for (int i = 0; i < WIDTH; ++i)
    found |= static_cast<unsigned>(v.at[i] >> 7) << i;
  return found;
}
#endif

// Bit i is set when p[i] == c, for the WIDTH bytes at p.
inline unsigned match(const char* p, char c) {
  return bits(equal(load(p), c));
}

// Bit i is set when p[i], p[i + 1], p[i + 2] are a, b, c.
inline unsigned match3(const char* p, char a, char b, char c) {
  return bits(both(both(equal(load(p), a), equal(load(p + 1), b)), equal(load(p + 2), c)));
}

// The last, the first and the number of set bits of a nonzero mask.
inline int last(std::uint64_t found) {
#ifdef VANTREL_BIT_BUILTINS
  return 63 - __builtin_clzll(found);
#else
  int at = 0;
  for (int half = 32; half > 0; half /= 2) {
    if (found >> half) {
      found >>= half;
      at += half;
    }
  }
  return at;
#endif
}
inline int first(std::uint64_t found) {
#ifdef VANTREL_BIT_BUILTINS
  return __builtin_ctzll(found);
#else
  return last(found & (0 - found));  // the lowest bit alone
#endif
}
// Plain code: without a processor option, the standard popcount is a
// library call.
inline int count(std::uint64_t found) {
  found = found - ((found >> 1) & 0x5555555555555555u);
  found = (found & 0x3333333333333333u) + ((found >> 2) & 0x3333333333333333u);
  found = (found + (found >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((found * 0x0101010101010101u) >> 56);
}

// N vectors of bytes in a row, tested at once; 64 bytes make a chunk.
template <int N>
struct Span {
  Vector part[N];
};
constexpr int PARTS = 64 / WIDTH;
using Chunk = Span<PARTS>;

template <int N>
Span<N> load_span(const char* p) {
  Span<N> span;
  for (int i = 0; i < N; ++i)
    span.part[i] = load(p + i * WIDTH);
  return span;
}
inline Chunk load64(const char* p) {
  return load_span<PARTS>(p);
}
template <int N>
Span<N> equal(const Span<N>& span, char c) {
  Span<N> found;
  for (int i = 0; i < N; ++i)
    found.part[i] = equal(span.part[i], c);
  return found;
}
template <int N>
Span<N> differ(const Span<N>& a, const Span<N>& b) {
  Span<N> found;
  for (int i = 0; i < N; ++i)
    found.part[i] = differ(a.part[i], b.part[i]);
  return found;
}
// Whether any byte of a compare's result is set.
template <int N>
bool any(const Span<N>& found) {
  Vector all = found.part[0];
  for (int i = 1; i < N; ++i)
    all = either(all, found.part[i]);
  return bits(all) != 0;
}
// Bit i is set for byte i of a compare's result.
inline std::uint64_t bits(const Chunk& found) {
  std::uint64_t all = 0;
  for (int i = 0; i < PARTS; ++i)
    all |= static_cast<std::uint64_t>(bits(found.part[i])) << (i * WIDTH);
  return all;
}
// Bit i is set when p[i] == c, for the 64 bytes at p.
inline std::uint64_t match64(const char* p, char c) {
  return bits(equal(load64(p), c));
}

// The first of the bytes [p, end) that is a or b; end when there is none.
// A chunk at a time, as the C library's memchr goes, then a vector, then
// byte by byte.
inline const char* find_either(const char* p, const char* end, char a, char b) {
  for (; end - p >= 64; p += 64) {
    Chunk chunk = load64(p);
    Chunk as = equal(chunk, a), bs = equal(chunk, b);
    for (int i = 0; i < PARTS; ++i)
      as.part[i] = either(as.part[i], bs.part[i]);
    if (any(as))
      return p + first(bits(as));
  }
  for (; end - p >= WIDTH; p += WIDTH) {
    Vector v = load(p);
    if (unsigned hits = bits(either(equal(v, a), equal(v, b))))
      return p + first(hits);
  }
  while (p < end && *p != a && *p != b)
    ++p;
  return p;
}

// Counts the set bytes of compare results, a span of at most 8 vectors at
// a time.
class Tally {
 public:
  // Adds a span's set bytes; true when it has any.
  template <int N>
  bool add(const Span<N>& found);
  std::uint64_t total() const;

 private:
#if defined(__AVX2__)
  Vector sums_ = _mm256_setzero_si256();
#elif defined(__SSE2__)
  Vector sums_ = _mm_setzero_si128();
#else
  std::uint64_t total_ = 0;
#endif
};

#if defined(__AVX2__)
// As with SSE2 below, over four quarters.
template <int N>
bool Tally::add(const Span<N>& found) {
  static_assert(N <= 8, "a byte of the sum would overflow");
  Vector sum = found.part[0];
  for (int i = 1; i < N; ++i)
    sum = _mm256_add_epi8(sum, found.part[i]);
  Vector counts = _mm256_sub_epi8(_mm256_setzero_si256(), sum);
  sums_ = _mm256_add_epi64(sums_, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
  return bits(sum) != 0;
}
inline std::uint64_t Tally::total() const {
  std::uint64_t quarters[4];
  _mm256_storeu_si256(reinterpret_cast<Vector*>(quarters), sums_);
  return quarters[0] + quarters[1] + quarters[2] + quarters[3];
}
#elif defined(__SSE2__)
// Each byte of the sum counts, negated, the set bytes at its place in the
// span; SAD against zero adds up the bytes of each half.
template <int N>
bool Tally::add(const Span<N>& found) {
  static_assert(N <= 8, "a byte of the sum would overflow");
  Vector sum = found.part[0];
  for (int i = 1; i < N; ++i)
    sum = _mm_add_epi8(sum, found.part[i]);
  Vector counts = _mm_sub_epi8(_mm_setzero_si128(), sum);
  sums_ = _mm_add_epi64(sums_, _mm_sad_epu8(counts, _mm_setzero_si128()));
  return bits(sum) != 0;
}
inline std::uint64_t Tally::total() const {
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<Vector*>(halves), sums_);
  return halves[0] + halves[1];
}
#else
template <int N>
bool Tally::add(const Span<N>& found) {
  std::uint64_t before = total_;
  for (const Vector& part : found.part)
    total_ += static_cast<std::uint64_t>(count(bits(part)));
  return total_ != before;
}
inline std::uint64_t Tally::total() const {
  return total_;
}
#endif

// The bits of a mask below bit n, and above bit n (n below 64).
inline std::uint64_t below(std::uint64_t found, int n) {
  return found & ((std::uint64_t{1} << n) - 1);
}
inline std::uint64_t above(std::uint64_t found, int n) {
  return found & ~((std::uint64_t{2} << n) - 1);
}

}  // namespace
}  // namespace bytes

#endif
