// Runs of whole CR LF lines, taken from a reading stream's buffer in place.
#include "line_runs.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fake_host.hpp"

using std::string;

namespace {

// Every test here reads one in-memory file, "in", through a fake host that SetUp puts in place.
// The host is a member, so it must be withdrawn before the fixture is destroyed. end_run comes
// first, while the fake host still stands.
class LineRunsTest : public ::testing::Test {
 protected:
  void SetUp() override { use_host(&host); }
  void TearDown() override {
    text::end_run(0);
    use_host(nullptr);
  }

  // What line reads deliver, one after the other.
  std::vector<string> read_lines(const string& bytes) {
    host.files["in"] = bytes;
    text::FILE* in = text::open_read("in");
    std::vector<string> lines;
    char line[1024];
    // A length of 0 ends the file. Each line is built from its length, so a NUL byte would not cut
    // it short.
    for (std::size_t n; (n = text::get_line(line, sizeof line, in)) > 0;)
      lines.emplace_back(line, n);
    text::close(in);
    return lines;
  }

  FakeHost host;
};

// Checks that a run from get_crlf_lines is whole CR LF lines, none longer
// than `longest`, with no other CR and no Ctrl-Z.
void expect_crlf_lines(const string& run, std::size_t longest) {
  ASSERT_GE(run.size(), 2u);
  // Once the run is known to end in LF, looking one byte past any CR below stays inside it.
  ASSERT_EQ(run.substr(run.size() - 2), "\r\n");
  std::size_t start = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    ASSERT_NE(run[i], '\x1a') << "at " << i;
    if (run[i] == '\r') {
      ASSERT_EQ(run[i + 1], '\n') << "lone CR at " << i;
    }
    if (run[i] == '\n') {
      ASSERT_TRUE(i > 0 && run[i - 1] == '\r') << "bare LF at " << i;
      // The length counts the line end: in "ab\r\n" the LF is at 3 and the line is 4 long.
      ASSERT_LE(i + 1 - start, longest) << "line at " << start;
      start = i + 1;
    }
  }
}

// Line reads give a line end as LF alone. A checked run has CR only before LF, so dropping every
// CR makes the two comparable.
string without_cr(const string& run) {
  string chars;
  for (char c : run)
    if (c != '\r')
      chars += c;
  return chars;
}

// A file with the bytes that matter most: CR, LF, Ctrl-Z, quotes, long lines.
string random_file(std::mt19937& random) {
  const char alphabet[] = "ab\"0 \"0\"xyz\r\n";
  string bytes;
  std::size_t lines = random() % 300;
  for (std::size_t l = 0; l < lines; ++l) {
    // One line in eight may reach 2099 bytes, past the 1024 byte line buffer; the others stay
    // under 60.
    std::size_t length = random() % 8 == 0 ? random() % 2100 : random() % 60;
    for (std::size_t i = 0; i < length; ++i)
      bytes +=
          random() % 50 == 0 ? alphabet[random() % (sizeof alphabet - 1)] : 'a' + random() % 26;
    bytes += random() % 20 == 0 ? "\n" : "\r\n";
  }
  if (random() % 10 == 0)
    bytes.insert(random() % (bytes.size() + 1), 1, '\x1a');
  return bytes;
}

TEST_F(LineRunsTest, CrlfLinesReadLikeLinesAndHoldOnlyWholeCrlfLines) {
  // The fixed seed makes the same files each time, so the number in a failure message finds the
  // file again.
  std::mt19937 random(1997);
  for (int file = 0; file < 300; ++file) {
    string bytes = random_file(random);
    string expected;
    for (const string& line : read_lines(bytes))
      expected += line;
    // Two limits and two ways of reading, chosen by remainders of 2 and 3, meet in all four pairs
    // within six files.
    std::size_t longest = file % 2 ? 1024 : SIZE_MAX;
    host.read_limit = file % 3 ? text::BLOCK : 1 + random() % 5000;
    host.files["in"] = bytes;
    text::FILE* in = text::open_read("in");
    string got;
    char line[1024];
    for (;;) {
      const char* run;
      std::size_t n = text::get_crlf_lines(in, longest, &run);
      if (n > 0) {
        // The run lies in the stream's buffer, so it is copied before the next read.
        string crlf(run, n);
        expect_crlf_lines(crlf, longest);
        got += without_cr(crlf);
        continue;
      }
      // An empty run is not the end of the file: the next line may be too long, end in a bare LF
      // or be split between blocks. Only a line read that gives nothing ends the loop.
      if ((n = text::get_line(line, sizeof line, in)) == 0)
        break;
      got.append(line, n);
    }
    text::close(in);
    ASSERT_EQ(got, expected) << "file " << file;
  }
}

TEST_F(LineRunsTest, CrlfLinesCoverMostOfAPlainCrlfFile) {
  string bytes;
  for (int i = 0; i < 5000; ++i)
    bytes += "\"angle\" \"" + std::to_string(i) + "\"\r\n";
  host.files["in"] = bytes;
  text::FILE* in = text::open_read("in");
  std::size_t fast = 0;
  char line[1024];
  for (;;) {
    const char* run;
    std::size_t n = text::get_crlf_lines(in, 1024, &run);
    fast += n;
    if (n == 0 && text::get_line(line, sizeof line, in) == 0)
      break;
  }
  text::close(in);
  // The file is 78890 bytes, so more than 71001 must come through runs; CRs are counted on both
  // sides.
  EXPECT_GT(fast, bytes.size() * 9 / 10);
}

TEST_F(LineRunsTest, CrlfLinesStopBeforeALineTooLong) {
  string bytes = string(40, 'a') + "\r\n" + string(2000, 'b') + "\r\n" + string(300, 'c') + "\r\n";
  host.files["in"] = bytes;
  text::FILE* in = text::open_read("in");
  const char* run;
  EXPECT_EQ(text::get_crlf_lines(in, 1024, &run), 42u);
  // The 2002 byte line is over the limit. The call must also consume nothing, or the next one
  // could not return 2002 bytes with only 302 behind that line.
  EXPECT_EQ(text::get_crlf_lines(in, 1024, &run), 0u);
  EXPECT_GE(text::get_crlf_lines(in, SIZE_MAX, &run), 2002u);
  text::close(in);
}

}  // namespace
