// Runs of whole CR LF lines, taken from a reading stream's buffer in place.
#include "line_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fake_host.hpp"

using std::string;

namespace {

class LineRuns : public ::testing::Test {
 protected:
  void TearDown() override { text::end_run(0); }

  // What line reads deliver, one after the other.
  std::vector<string> read_lines(const string& bytes) {
    host.file("in") = bytes;
    auto in = text::Stream::open_read("in");
    std::vector<string> lines;
    char line[1024];
    for (std::size_t n; (n = in->get_line(line, sizeof line)) > 0;)
      lines.emplace_back(line, n);
    return lines;
  }

  FakeHost host;
  UsingHost using_host{host};
};

// Checks that a run is whole lines that all end alike, none with more than
// `longest` characters, with no other CR and no Ctrl-Z, and that it counts
// them; returns what reading it delivers.
string expect_lines(const text::Lines& run, std::size_t longest) {
  string bytes(run.bytes, run.size);
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(run.count, static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  string chars;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_NE(bytes[i], '\x1a') << "at " << i;
    if (bytes[i] == '\r') {
      EXPECT_TRUE(run.ends == text::Ends::CrLf && bytes[i + 1] == '\n') << "lone CR at " << i;
      continue;
    }
    chars += bytes[i];
    if (bytes[i] == '\n') {
      bool crlf = i > 0 && bytes[i - 1] == '\r';
      EXPECT_EQ(crlf, run.ends == text::Ends::CrLf) << "line ends mixed at " << i;
      EXPECT_LE(i + 1 - start - crlf, longest) << "line at " << start;
      start = i + 1;
    }
  }
  return chars;
}

// A file with the bytes that matter most: CR, LF, Ctrl-Z, quotes, long
// lines; some files have bare LF line ends only, some mix them in.
string random_file(std::mt19937& random) {
  const char alphabet[] = "ab\"0 \"0\"xyz\r\n";
  const unsigned bare_lf_in_20[] = {0, 1, 10, 20};
  unsigned bare_lf = bare_lf_in_20[random() % 4];
  string bytes;
  std::size_t lines = random() % 300;
  for (std::size_t l = 0; l < lines; ++l) {
    std::size_t length = random() % 8 == 0 ? random() % 2100 : random() % 60;
    for (std::size_t i = 0; i < length; ++i)
      bytes +=
          random() % 50 == 0 ? alphabet[random() % (sizeof alphabet - 1)] : 'a' + random() % 26;
    bytes += random() % 20 < bare_lf ? "\n" : "\r\n";
  }
  if (random() % 10 == 0)
    bytes.insert(random() % (bytes.size() + 1), 1, '\x1a');
  return bytes;
}

TEST_F(LineRuns, RunsReadLikeLinesAndHoldOnlyWholeLinesThatEndAlike) {
  std::mt19937 random(1997);
  for (int file = 0; file < 400; ++file) {
    string bytes = random_file(random);
    string expected;
    for (const string& line : read_lines(bytes))
      expected += line;
    const std::size_t longests[] = {1023, 64, 5000};
    std::size_t longest = longests[file % 3];
    host.read_limit = file % 4 ? text::BLOCK : 1 + random() % 5000;
    host.file("in") = bytes;
    auto in = text::Stream::open_read("in");
    text::Stream out(host.open_new("out"), text::Stream::writing);
    string got;
    char line[1024];
    for (;;) {
      text::Lines run = text::get_lines(*in, longest);
      if (run.size > 0) {
        string chars = expect_lines(run, longest);
        got += chars;
        text::put_lines(run.bytes, run.size, run.ends, out);
        continue;
      }
      std::size_t n = in->get_line(line, sizeof line);
      if (n == 0)
        break;
      got.append(line, n);
      out.put_run(line, n);
    }
    ASSERT_TRUE(out.flush());
    ASSERT_EQ(got, expected) << "file " << file;
    string written;
    for (char c : expected)
      written += c == '\n' ? "\r\n" : string(1, c);
    ASSERT_EQ(host.file("out"), written) << "file " << file;
  }
}

// The fast path takes most of a plain map, whatever its line ends and
// lengths.
TEST_F(LineRuns, RunsCoverMostOfAPlainFile) {
  for (const char* ends : {"\r\n", "\n"}) {
    for (std::size_t padding : {0, 600}) {
      string bytes;
      for (int i = 0; i < 5000; ++i)
        bytes += "\"angle\" \"" + std::to_string(i) + "\"" + string(padding, ' ') + ends;
      host.file("in") = bytes;
      auto in = text::Stream::open_read("in");
      std::size_t fast = 0;
      char line[1024];
      for (;;) {
        std::size_t n = text::get_lines(*in, 1023).size;
        fast += n;
        if (n == 0 && in->get_line(line, sizeof line) == 0)
          break;
      }
      EXPECT_GT(fast, bytes.size() * 9 / 10) << padding << (ends[0] == '\r' ? " CR LF" : " LF");
    }
  }
}

struct Edge {
  const char* what;
  string bytes;
  std::vector<std::size_t> runs;  // the sizes of the runs, one after the other
};

TEST_F(LineRuns, RunsEndBeforeALineTooLongOrEndingOtherwise) {
  const string a1023(1023, 'a');
  const Edge cases[] = {
      {"1022 characters with CR LF are one piece", string(1022, 'a') + "\r\n" + "b\r\n", {1027}},
      {"1023 characters with CR LF are not", "b\r\n" + a1023 + "\r\n", {3, 0}},
      {"1022 characters and a bare LF", string(1022, 'a') + "\n", {1023}},
      {"1023 characters and a bare LF are not", a1023 + "\n", {0}},
      {"line ends do not mix", "a\r\nb\nc\r\n", {3, 2, 3}},
      {"a lone CR ends the run", "a\r\nb\rc\r\n", {3, 0}},
      {"a CR LF in a bare LF run ends it", "a\nb\r\n", {2, 3}},
      {"a Ctrl-Z ends the run", "a\r\nb\x1a\r\n", {3, 0}},
      {"a line without its end is no line", "a\r\nb", {3, 0}},
  };
  for (const Edge& c : cases) {
    host.file("in") = c.bytes;
    auto in = text::Stream::open_read("in");
    std::vector<std::size_t> runs;
    for (std::size_t n; runs.size() < c.runs.size();) {
      runs.push_back(n = text::get_lines(*in, 1023).size);
      if (n == 0)
        break;
    }
    EXPECT_EQ(runs, c.runs) << c.what;
  }
}

}  // namespace
