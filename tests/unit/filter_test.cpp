// The zero-line filter over text streams on an in-memory host.
#include "filter.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "filter_cases.hpp"

namespace {

// The cleaned bytes, the filter's counts, and whether the input stream was in its error state
// after the run.
struct Filtered {
  std::string cleaned;
  filter::Counts counts;
  bool read_failed;
};

// Puts the bytes in as file "in", filters them to "out" and reads the result back from the host.
// The host is the caller's, so a test can set read sizes or failures first.
Filtered run_filter(FakeHost& host, const std::string& bytes) {
  host.file("in") = bytes;
  UsingHost using_host(host);
  Filtered result;
  {
    std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
    text::Stream out(host.open_new("out"), text::Stream::writing);
    result.counts = filter::remove_zero_lines(*in, out);
    // Asked after the filter has returned: a failed read ends the text just as the end of the file
    // does, and only the stream's error state tells the two apart.
    result.read_failed = in->error();
    EXPECT_TRUE(out.flush());
  }
  // Read after the block, when the output has been flushed and both streams are gone.
  result.cleaned = host.file("out");
  return result;
}

TEST(Filter, LeavesOutEveryLineThatHoldsTheMarker) {
  for (const FilterCase& c : filter_cases()) {
    // The size of a read must not show in the result. Reads of one byte part each CR from its LF
    // and each marker within itself; 7 and 1000 move the cuts to other places.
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

// With the first read failing there is no text at all: nothing is written and no line counted,
// though the map is not empty. The caller must look at the error state to tell this from an empty
// map.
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

// Puts what the filter tells into one string, a line each, as in `3: "angle" "0"`. Parts are
// joined without a mark between them, so a long line told in several parts reads the same as one
// told at once.
struct Listed : filter::Listener {
  void begin(std::int64_t line) override { lines += std::to_string(line) + ": "; }
  void part(const char* text, std::size_t size) override { lines.append(text, size); }
  void end() override { lines += "\n"; }
  std::string lines;
};

// How the filter comes back to a line read in pieces: from the bytes it
// held, by reading the file again (every line that leaves a read's block,
// where it may hold none), or never reading back.
enum class Way { held, read_again, in_order };

const char* name_of(Way way) {
  return way == Way::held ? "held" : way == Way::read_again ? "read again" : "in order";
}

// Runs the filter by the given rules in one of the three ways. The two that may read back differ
// only in the last argument, the number of bytes to hold: 0 leaves nothing to come back to but the
// file. With no `listed`, no one is told of the lines.
Filtered run_by_rules(FakeHost& host, const std::string& bytes, const filter::Rules& rules, Way way,
                      Listed* listed = nullptr) {
  host.file("in") = bytes;
  UsingHost using_host(host);
  Filtered result;
  {
    std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
    text::Stream out(host.open_new("out"), text::Stream::writing);
    result.counts =
        way == Way::in_order
            ? filter::remove_zero_lines_in_order(*in, out, rules, listed)
            : filter::remove_zero_lines(*in, out, rules, listed,
                                        way == Way::held ? filter::HOLD : std::size_t{0});
    result.read_failed = in->error();
    EXPECT_TRUE(out.flush());
  }
  result.cleaned = host.file("out");
  return result;
}

// By plain rules, each way is the filter; the one that never reads back
// ends the text before a NUL byte's line (below).
TEST(Filter, ByPlainRulesEveryWayLeavesOutWhatTheFilterDoes) {
  for (const FilterCase& c : filter_cases()) {
    for (Way way : {Way::held, Way::read_again, Way::in_order}) {
      // Only the way that never reads back treats a NUL differently, so those maps are skipped for
      // it alone and still run the other two ways.
      if (way == Way::in_order && c.map.find('\0') != std::string::npos)
        continue;
      for (std::size_t reads : {text::BLOCK, std::size_t{1}, std::size_t{7}}) {
        FakeHost host;
        host.read_limit = reads;
        Filtered f = run_by_rules(host, c.map, filter::Rules{}, way);
        EXPECT_EQ(f.cleaned, c.cleaned) << c.name << ", " << name_of(way) << ", reads of " << reads;
        EXPECT_EQ(f.counts.read - f.counts.kept, c.removed) << c.name << ", " << name_of(way);
        EXPECT_EQ(f.counts.read, c.total) << c.name << ", " << name_of(way);
      }
    }
  }
}

TEST(Filter, AKeptKeysZeroLineIsItsNameBlanksAndTheZeroAlone) {
  const std::vector<std::string> keep = {"light", "wait", "two words"};
  // Most of the rows that are not kept are one step from a kept line. `"light" ""0"` still holds
  // the marker `"0"`, but a quote stands before it, so the line is not just name, blanks and zero.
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
  using std::string;
  using texts::crlf;
  const string light = crlf({"{", "\"light\" \"0\"", "\"angle\" \"0\"", "}"});
  // Six lines, yet seven are counted: lines are counted in pieces of up to 1023 characters, and
  // the fifth, 1200 letters with the marker and LF, is 1204 long and makes two. With b, c and
  // those two pieces gone, four are removed. The listing numbers whole lines instead, so the long
  // one is 5.
  const string raw =
      "a\n\"b\" \"0\"\r\n\"c\" \"0\"\rx\nd\r\r\n" + string(1200, 'e') + "\"0\"\n\"light\" \"0\"";
  // Lines longer than a piece, with lone CRs, CR CR LF, a Ctrl-Z after a
  // CR, across the blocks that reads of any size make.
  const string x = string(1500, 'x');
  // Read as text, this is 4503 characters and makes five pieces; the marked line after it has 3004
  // and makes three. With the three short lines of `odd` that is the expected total of 11.
  const string odd_long = x + "\r" + x + "\r\x1a" + x + "\r\r\n";
  const string odd_marked = x + "\r\"0\"" + x + "\r\n";
  // The rules of one case keep the key b, and its line still goes: the first of the two CRs before
  // the LF counts as something after the zero.
  const string odd = "k\n" + odd_long + odd_marked + "\"b\" \"0\"\r\r\nk\r\n";
  // A kept key's line fits in one piece of 1023 characters, its LF counted.
  const string k1016(1016, 'k');
  // With 1016 letters the line is 1022 characters and its LF makes 1023, one full piece. One
  // letter more makes 1024 and two pieces, so the line is taken out; the same line at the end of
  // the file has no LF, fits in 1023 and is kept.
  const string k1017(1017, 'k');
  const string edge =
      crlf({"\"" + k1016 + "\" \"0\"", "\"" + k1017 + "\" \"0\""}) + "\"" + k1017 + "\" \"0\"";
  // Line numbers across runs of short lines and lines in pieces.
  const string many = texts::repeat(crlf({"\"angle\" \"0\"", "k"}), 2000) +
                      crlf({string(3000, 'm') + "\"0\"", "\"wait\"\t\"0\""}) +
                      texts::repeat(crlf({"k", "\"angle\" \"0\""}), 2000);
  string many_listed;
  // Zero lines stand at the odd numbers 1 to 3999 in the first run. The long line is 4001 and the
  // kept one 4002, so the second run starts at 4003 with a "k" and its first zero line is 4004.
  for (int i = 0; i < 2000; ++i)
    many_listed += std::to_string(2 * i + 1) + ": \"angle\" \"0\"\n";
  many_listed += "4001: " + string(3000, 'm') + "\"0\"\n";
  for (int i = 0; i < 2000; ++i)
    many_listed += std::to_string(4003 + 2 * i + 1) + ": \"angle\" \"0\"\n";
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
       "2: \"b\" \"0\"\n3: \"c\" \"0\"x\n5: " + string(1200, 'e') + "\"0\"\n"},
      {"long lines with lone CRs, kept as they stand",
       odd,
       {{"b"}, true},
       "k\n" + odd_long + "k\r\n",
       4,
       11,
       "3: " + x + "\"0\"" + x + "\n4: \"b\" \"0\"\n"},
      {"long lines with lone CRs, kept as reading delivers them",
       odd,
       {},
       "k\r\n" + x + x + "\x1a" + x + "\r\r\nk\r\n",
       4,
       11,
       "3: " + x + "\"0\"" + x + "\n4: \"b\" \"0\"\n"},
      {"a key's line in one piece is kept, in two it is not",
       edge,
       {{k1016, k1017}, false},
       crlf({"\"" + k1016 + "\" \"0\""}) + "\"" + k1017 + "\" \"0\"",
       2,
       4,
       "2: \"" + k1017 + "\" \"0\"\n"},
      {"numbers counted across runs and lines in pieces",
       many,
       {{"wait"}, false},
       texts::repeat(crlf({"k"}), 2000) + crlf({"\"wait\"\t\"0\""}) +
           texts::repeat(crlf({"k"}), 2000),
       4003,
       8004,
       many_listed},
  };
  for (const auto& c : cases) {
    for (Way way : {Way::held, Way::read_again, Way::in_order}) {
      for (std::size_t reads : {text::BLOCK, std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        FakeHost host;
        host.read_limit = reads;
        Listed listed;
        // A new listener for each run, since its text only grows. All ways and read sizes must
        // give the same bytes, counts and listing.
        Filtered f = run_by_rules(host, c.map, c.rules, way, &listed);
        string where = string(c.what) + ", " + name_of(way) + ", reads of " + std::to_string(reads);
        EXPECT_EQ(f.cleaned, c.cleaned) << where;
        EXPECT_EQ(f.counts.read - f.counts.kept, c.removed) << where;
        EXPECT_EQ(f.counts.read, c.total) << where;
        EXPECT_EQ(listed.lines, c.listed) << where;
        EXPECT_FALSE(f.read_failed) << where;
      }
    }
  }
}

// Never reading back, the filter writes and tells nothing from the line
// that holds a NUL byte on, wherever it stands; the lines before are the
// filter's, and their line ends are counted.
TEST(Filter, InOrderTheTextEndsBeforeTheLineThatHoldsANul) {
  using std::string;
  using texts::crlf;
  // Made by count, because a string built from the literal "\0" would be empty.
  const string nul(1, '\0');
  const string before = crlf({"{", "\"angle\" \"0\"", "k"});
  // 6000 lines in all, of which the 3000 with "a" are kept. The line after them in its case holds
  // both the marker and a NUL, and must be neither listed nor counted.
  const string lines = texts::repeat(crlf({"a", "\"0\""}), 3000);
  const string lines_kept = texts::repeat(crlf({"a"}), 3000);
  // `line_ends` is the number of line ends before the line with the NUL, so that line's own number
  // is one more.
  const struct {
    const char* what;
    std::string map;
    std::string cleaned;
    long line_ends;
  } cases[] = {
      {"in a short line", before + "x" + nul + "y\r\nz\r\n", crlf({"{", "k"}), 3},
      {"the first byte", nul + before, "", 0},
      {"in the last line, without an end", before + "x" + nul, crlf({"{", "k"}), 3},
      {"after a CR", before + "x\r" + nul + "\r\n", crlf({"{", "k"}), 3},
      {"in a line in pieces", before + string(3000, 'x') + nul + "\r\nk\r\n", crlf({"{", "k"}), 3},
      {"after many lines, in one", lines + "\"0\"" + nul + "\n" + lines, lines_kept, 6000},
      {"after a Ctrl-Z, which ends the text first", before + "\x1a" + nul, crlf({"{", "k"}), 3},
  };
  for (const auto& c : cases) {
    for (std::size_t reads : {text::BLOCK, std::size_t{1}, std::size_t{7}}) {
      FakeHost host;
      host.read_limit = reads;
      Listed listed;
      filter::Rules rules;
      Filtered f = run_by_rules(host, c.map, rules, Way::in_order, &listed);
      string where = string(c.what) + ", reads of " + std::to_string(reads);
      EXPECT_EQ(f.cleaned, c.cleaned) << where;
      // counts.lines counts line ends, not pieces. In the case of 3000 letters before the NUL it
      // stays 3, although pieces of the fourth line had been read by then.
      EXPECT_EQ(f.counts.lines, c.line_ends) << where;
      // The line with the NUL must not even be begun in the listing: with three line ends before
      // it, no "4: " may appear.
      EXPECT_EQ(listed.lines.find(std::to_string(c.line_ends + 1) + ": "), std::string::npos)
          << where;
      // The lines kept in these cases all end with CR LF already, so keeping the map's own line
      // ends must give the same text.
      rules.keep_line_ends = true;
      f = run_by_rules(host, c.map, rules, Way::in_order);
      EXPECT_EQ(f.cleaned, c.cleaned) << where << ", the map's own line ends";
    }
  }
}

}  // namespace
