// The zero-line filter over text streams on an in-memory host.
#include "filter.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "filter_cases.hpp"

namespace {

struct Filtered {
  std::string cleaned;
  filter::Counts counts;
  bool read_failed;
};

Filtered run_filter(FakeHost& host, const std::string& bytes) {
  host.file("in") = bytes;
  UsingHost using_host(host);
  Filtered result;
  {
    std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
    text::Stream out(host.open_new("out"), text::Stream::writing);
    result.counts = filter::remove_zero_lines(*in, out);
    result.read_failed = in->error();
    EXPECT_TRUE(out.flush());
  }
  result.cleaned = host.file("out");
  return result;
}

TEST(Filter, LeavesOutEveryLineThatHoldsTheMarker) {
  for (const FilterCase& c : filter_cases()) {
    for (std::size_t reads : {text::BLOCK, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
      FakeHost host;
      host.read_limit = reads;
      Filtered f = run_filter(host, c.map);
      EXPECT_EQ(f.cleaned, c.cleaned) << c.name << ", reads of " << reads;
      EXPECT_EQ(f.counts.read - f.counts.kept, c.removed) << c.name << ", reads of " << reads;
      EXPECT_EQ(f.counts.read, c.total) << c.name << ", reads of " << reads;
      EXPECT_FALSE(f.read_failed) << c.name;
    }
  }
}

TEST(Filter, AFailedReadEndsTheTextAndLeavesTheErrorState) {
  FakeHost host;
  host.fail_reads = true;
  Filtered f = run_filter(host, texts::MAP);
  EXPECT_EQ(f.cleaned, "");
  EXPECT_EQ(f.counts.read, 0);
  EXPECT_TRUE(f.read_failed);
}

}  // namespace

namespace {

struct Listed : filter::Listener {
  void left_out(std::int64_t line, const std::string& text) override {
    lines += std::to_string(line) + ": " + text + "\n";
  }
  std::string lines;
};

Filtered run_in_order(FakeHost& host, const std::string& bytes, const filter::Rules& rules,
                      Listed* listed = nullptr) {
  host.file("in") = bytes;
  UsingHost using_host(host);
  Filtered result;
  {
    std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
    text::Stream out(host.open_new("out"), text::Stream::writing);
    result.counts = filter::remove_zero_lines_in_order(*in, out, rules, listed);
    result.read_failed = in->error();
    EXPECT_TRUE(out.flush());
  }
  result.cleaned = host.file("out");
  return result;
}

// The filter that never reads back, by plain rules, is the filter.
TEST(Filter, InOrderItLeavesOutWhatTheFilterDoes) {
  for (const FilterCase& c : filter_cases()) {
    for (std::size_t reads : {text::BLOCK, std::size_t{1}, std::size_t{7}}) {
      FakeHost host;
      host.read_limit = reads;
      Filtered f = run_in_order(host, c.map, filter::Rules{});
      EXPECT_EQ(f.cleaned, c.cleaned) << c.name << ", reads of " << reads;
      EXPECT_EQ(f.counts.read - f.counts.kept, c.removed) << c.name;
      EXPECT_EQ(f.counts.read, c.total) << c.name;
    }
  }
}

TEST(Filter, AKeptKeysZeroLineIsItsNameBlanksAndTheZeroAlone) {
  const std::vector<std::string> keep = {"light", "wait", "two words"};
  const struct {
    std::string line;
    bool kept;
  } cases[] = {
      {"\"light\" \"0\"", true},     {" \t\"light\"\t \"0\" \t", true},
      {"\"two words\" \"0\"", true}, {"\"light\"\"0\"", false},  // no blank between
      {"\"Light\" \"0\"", false},                                // byte for byte
      {"\"light\" \"0\" x", false},                              // more after it
      {"x \"light\" \"0\"", false},                              // more before it
      {"\"lights\" \"0\"", false},   {"\"light\" \"0 0\"", false},
      {"\"light\" \"\"0\"", false},  {"\"\" \"0\"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter::is_kept(c.line.data(), c.line.size(), keep), c.kept) << c.line;
}

TEST(Filter, ByTheRulesLinesAreKeptListedAndTakenOutAsTheyStand) {
  using texts::crlf;
  const std::string light = crlf({"{", "\"light\" \"0\"", "\"angle\" \"0\"", "}"});
  const std::string raw = "a\n\"b\" \"0\"\r\n\"c\" \"0\"\rx\nd\r\r\n" + std::string(1200, 'e') +
                          "\"0\"\n\"light\" \"0\"";
  const struct {
    const char* what;
    std::string map;
    filter::Rules rules;
    std::string cleaned;
    long removed;
    long total;
    std::string listed;
  } cases[] = {
      {"a kept key",
       light,
       {{"light"}, false},
       crlf({"{", "\"light\" \"0\"", "}"}),
       1,
       4,
       "3: \"angle\" \"0\"\n"},
      {"the map's own line ends, and the last line kept without one",
       raw,
       {{"light"}, true},
       "a\nd\r\r\n\"light\" \"0\"",
       4,
       7,
       "2: \"b\" \"0\"\n3: \"c\" \"0\"x\n5: " + std::string(1200, 'e') + "\"0\"\n"},
  };
  for (const auto& c : cases) {
    for (std::size_t reads : {text::BLOCK, std::size_t{1}, std::size_t{5}}) {
      FakeHost host;
      host.read_limit = reads;
      Listed listed;
      Filtered f = run_in_order(host, c.map, c.rules, &listed);
      EXPECT_EQ(f.cleaned, c.cleaned) << c.what << ", reads of " << reads;
      EXPECT_EQ(f.counts.read - f.counts.kept, c.removed) << c.what;
      EXPECT_EQ(f.counts.read, c.total) << c.what;
      EXPECT_EQ(listed.lines, c.listed) << c.what;
    }
  }
}

}  // namespace
