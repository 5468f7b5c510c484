// The byte scans of the kind in use (this test runs once for each kind),
// against plain models. Every input sits in a buffer of its own exact
// size, so that the sanitizers' build catches a read past its end.
#include "scan.hpp"

#include <gtest/gtest.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text_model.hpp"

using std::string;

namespace {

// A copy of `bytes` in a heap block of its own size.
struct Exact {
  explicit Exact(const string& bytes)
      : block(new char[bytes.size() ? bytes.size() : 1]), size(bytes.size()) {
    std::memcpy(block.get(), bytes.data(), bytes.size());
  }
  const char* begin() const { return block.get(); }
  const char* end() const { return block.get() + size; }
  std::unique_ptr<char[]> block;
  std::size_t size;
};

const scan::Kind& kind() {
  return scan::in_use();
}

// Bytes of `size` drawn from `alphabet`.
string draw(std::mt19937& random, std::size_t size, const string& alphabet) {
  string bytes;
  for (std::size_t i = 0; i < size; ++i)
    bytes += alphabet[random() % alphabet.size()];
  return bytes;
}

TEST(Scan, ExpandingWritesEachLfAsCrLfAndNothingPastItsBound) {
  std::mt19937 random(30);
  const string alphabets[] = {"ab", "a\n", "\n", "\r\n\x1a\"0", string("a\0\n", 3)};
  const unsigned char GUARD = 0x55;
  for (std::size_t size = 0; size <= 300; ++size) {
    for (const string& alphabet : alphabets) {
      Exact data(draw(random, size, alphabet));
      const std::size_t bound = 2 * size + 64;
      std::vector<unsigned char> out(bound + 32, GUARD);
      char* start = reinterpret_cast<char*>(out.data());
      char* end = kind().expand_lf(data.begin(), data.end(), start);
      string want = model::written(string(data.begin(), data.size));
      ASSERT_EQ(string(start, end), want) << "size " << size;
      for (std::size_t i = bound; i < out.size(); ++i)
        ASSERT_EQ(out[i], GUARD) << "written at " << i << " of " << size << " bytes";
    }
  }
}

TEST(Scan, TheFirstOfTwoBytesIsFoundWhereverItStands) {
  for (std::size_t size = 0; size <= 200; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      string bytes(size, 'x');
      if (at < size)
        bytes[at] = at % 2 ? '\x1a' : '\0';
      if (at + 7 < size)
        bytes[at + 7] = '\x1a';  // a later one changes nothing
      Exact data(bytes);
      const char* found = kind().find_either(data.begin(), data.end(), '\x1a', '\0');
      ASSERT_EQ(found - data.begin(), static_cast<std::ptrdiff_t>(at)) << "size " << size;
    }
  }
}

TEST(Scan, TheLineEndsAreCountedWhereverTheyStand) {
  std::mt19937 random(1997);
  for (std::size_t size = 0; size <= 700; ++size) {
    string bytes(size, 'x');
    for (char& c : bytes)
      c = random() % 3 == 0 ? '\n' : random() % 2 ? '\r' : 'x';
    Exact data(bytes);
    ASSERT_EQ(kind().count_lf(data.begin(), data.end()),
              static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')))
        << "size " << size;
  }
}

TEST(Scan, TheFirstMarkerIsFoundWhereverItStands) {
  // Near misses before it: a quote and zero without the closing quote, a
  // zero between two opening quotes, and a marker cut by the end.
  const string before[] = {"", "\"0", "\"\"0", "0\"", "\"0 \""};
  for (std::size_t size = 3; size <= 160; ++size) {
    for (const string& miss : before) {
      for (std::size_t at = 0; at + 3 <= size; ++at) {
        string bytes(size, 'a');
        bytes.replace(0, std::min(miss.size(), at), miss.substr(0, at));
        bytes.replace(at, 3, "\"0\"");
        Exact data(bytes);
        std::size_t want = bytes.find("\"0\"");
        ASSERT_EQ(kind().find_marker(data.begin(), data.end()) - data.begin(),
                  static_cast<std::ptrdiff_t>(want))
            << bytes;
      }
      string cut(size, 'a');
      cut.replace(size - 2, 2, "\"0");
      Exact data(cut);
      ASSERT_EQ(kind().find_marker(data.begin(), data.end()), data.end()) << cut;
    }
  }
}

// The lines of a run that hold no marker, and the number of those that do.
struct Judged {
  string kept;
  std::int64_t dropped = 0;
};

Judged judge(const string& run) {
  Judged judged;
  for (std::size_t start = 0; start < run.size();) {
    std::size_t end = run.find('\n', start) + 1;
    string line = run.substr(start, end - start);
    if (line.find("\"0\"") == string::npos)
      judged.kept += line;
    else
      ++judged.dropped;
    start = end;
  }
  return judged;
}

Judged find_marked(const string& run, int& calls) {
  Exact bytes(run);
  scan::MarkedLines lines(bytes.begin(), bytes.size);
  Judged judged;
  calls = 0;
  for (bool done = false; !done;) {
    done = kind().find_marked(lines);
    ++calls;
    EXPECT_LE(lines.count, scan::MarkedLines::ROOM);
    for (int i = 0; i < lines.count; ++i)
      judged.kept.append(lines.pieces[i].from, lines.pieces[i].to);
  }
  judged.dropped = lines.dropped;
  return judged;
}

// A run of whole lines: short lines and long ones, markers anywhere in
// them (across the scans' chunks too), quotes and zeros that are no marker.
string random_run(std::mt19937& random) {
  const string words[] = {"\"0\"", "\"", "0", "\"angle\" ", "x", "abcdefgh", "\r", " "};
  string run;
  std::size_t lines = random() % 200;
  for (std::size_t l = 0; l < lines; ++l) {
    std::size_t length = random() % 10 == 0 ? random() % 400 : random() % 12;
    for (std::size_t i = 0; i < length; ++i)
      run += words[random() % 10 < 7 ? 4 + random() % 4 : random() % 4];
    run += random() % 2 ? "\r\n" : "\n";
  }
  return run;
}

TEST(Scan, TheMarkedLinesOfARunAreThoseThatHoldTheMarker) {
  std::mt19937 random(1999);
  for (int file = 0; file < 3000; ++file) {
    string run = random_run(random);
    int calls;
    Judged got = find_marked(run, calls);
    Judged want = judge(run);
    ASSERT_EQ(got.kept, want.kept) << "run " << file;
    ASSERT_EQ(got.dropped, want.dropped) << "run " << file;
  }
}

// Kept and left-out lines by turns give a piece for every two lines, more
// than one call can give: the run is judged over several.
TEST(Scan, ARunWithMorePiecesThanOneCallHoldsIsJudgedOverSeveral) {
  const string pairs[] = {"\"0\"\nk\n", "k\n\"0\"\n", "\"0\"\r\nk\r\n", "\"0\"\n\n"};
  for (const string& pair : pairs) {
    for (int count : {1, 63, 64, 65, 200, 1000, 1001, 1002, 5000}) {
      string run = string(count % 3, 'x') + "\n";
      for (int i = 0; i < count; ++i)
        run += pair;
      int calls;
      Judged got = find_marked(run, calls);
      Judged want = judge(run);
      ASSERT_EQ(got.kept, want.kept) << count << " pairs";
      ASSERT_EQ(got.dropped, want.dropped);
      if (count >= 1000) {
        EXPECT_GT(calls, 1);
      }
    }
  }
}

// The processor's own word on whether it has AVX2, and the system's that
// it keeps the 32-byte registers, asked with the instructions themselves.
bool processor_has_avx2(bool& known) {
#if defined(__x86_64__) && defined(__GNUC__)
  known = true;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE))
    return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6)  // the SSE and AVX registers' state
    return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
#else
  known = false;
  return false;
#endif
}

TEST(Scan, ARunTakesTheWidestKindThisProcessorHas) {
  bool known;
  bool avx2 = processor_has_avx2(known);
  if (!known)
    GTEST_SKIP() << "not an x86-64 processor: it has no AVX2 to ask of";
  bool built = false;
  for (const scan::Kind* each : scan::kinds())
    built = built || std::strcmp(each->name, "avx2") == 0;
  // The build may force a kind, taken where the processor runs it.
  const string forced = VANTREL_SCAN;
  string want = forced;
  if (forced == "offered" || forced == "avx2")
    want = avx2 && built ? "avx2" : scan::kinds().front()->name;
  EXPECT_EQ(string(scan::offered().name), want);
}

}  // namespace
