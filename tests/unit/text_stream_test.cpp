/*
 * Runs text::Stream over a fake host, whose files, read limits, failures and recorded writes each
 * test sets or inspects. Reading tests store raw bytes as the file "in", open it and drain it by
 * characters, by the bytes ahead or by lines, and each way must deliver the same characters.
 * Writing tests put characters into a stream on a new file and compare the bytes that reach the
 * host, and often the size of each write. What a stream or standard output still buffers is not
 * yet at the host, so a flush, the stream's end or text::end_run comes before most of those
 * comparisons.
 */
#include "text_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_host.hpp"
#include "print.hpp"
#include "texts.hpp"

using std::string;

namespace {

void put(const string& chars, text::Stream& stream) {
  stream.put_run(chars.data(), chars.size());
}

class TextStream : public ::testing::Test {
 protected:
  // Runs before the members below are destroyed, so that standard output still held goes to this
  // test's host and not into the next test.
  void TearDown() override { text::end_run(0); }

  // Each call stores the bytes anew and opens at the first one, so one test can read the same
  // input in several ways.
  std::unique_ptr<text::Stream> reader(const string& bytes) {
    host.file("in") = bytes;
    return text::Stream::open_read("in");
  }
  std::unique_ptr<text::Stream> writer(const string& name = "out") {
    return std::make_unique<text::Stream>(host.open_new(name), text::Stream::writing);
  }

  // Everything a reading stream delivers, one way of reading at a time.
  string read_chars(const string& bytes) {
    auto in = reader(bytes);
    string got;
    // The result stays an int until it has been compared with END; narrowed first, a byte such as
    // \xff could no longer be told from it.
    for (int c; (c = in->get_char()) != text::END;)
      got += static_cast<char>(c);
    return got;
  }
  // The bytes ahead as they stand, up to each CR, whose byte after it is
  // then taken character by character.
  string read_ahead(const string& bytes) {
    auto in = reader(bytes);
    string got;
    for (;;) {
      text::Ahead ahead = in->ahead();
      if (ahead.size == 0)
        break;
      got.append(ahead.bytes, ahead.first_cr);
      in->consume(ahead.first_cr);
      // first_cr equals size where no CR is ahead. For "a\r\nb" the piece "a" is taken, get_char
      // drops the CR and gives the LF, and the next round takes "b". A CR that ends the data gives
      // END here instead.
      if (ahead.first_cr < ahead.size) {
        int c = in->get_char();
        if (c == text::END)
          break;
        got += static_cast<char>(c);
      }
    }
    // Both ways out of the loop must leave the stream at its end, and asking again must not
    // deliver more.
    EXPECT_EQ(in->get_char(), text::END);
    return got;
  }
  std::vector<string> read_lines(const string& bytes, std::size_t size = 1024) {
    auto in = reader(bytes);
    std::vector<string> lines;
    std::vector<char> line(size);
    // Zero means the end, since even an empty line delivers its LF. The count gives the length,
    // because a line may itself hold NUL bytes.
    for (std::size_t n; (n = in->get_line(line.data(), size)) > 0;) {
      EXPECT_EQ(line[n], '\0');
      lines.emplace_back(line.data(), n);
    }
    return lines;
  }
  string written(const string& chars) {
    auto out = writer();
    out->put_run(chars.data(), chars.size());
    EXPECT_TRUE(out->flush());
    return host.file("out");
  }

  // Declared before using_host, which refers to it, so that it is built first and destroyed last.
  FakeHost host;
  UsingHost using_host{host};
};

struct ReadCase {
  const char* name;
  string bytes;
  string delivered;
};

// GoogleTest finds this by argument lookup and prints the name in place of bytes that may fill a
// whole block.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

string block_of(char c, std::size_t n = text::BLOCK) {
  return string(n, c);
}

// A CR is dropped and the byte after it is delivered whatever it is, even a Ctrl-Z or a second CR:
// "a\r\r\nb" gives "a\r\nb". Any other Ctrl-Z ends the data. Literals are split after \x1a because
// a following b or c would be read as part of the hex escape. The block cases put the CR or Ctrl-Z
// on the last byte of a block, or just past it.
const ReadCase read_cases[] = {
    {"empty", "", ""},
    {"crlf_becomes_lf", "a\r\nb\r\n", "a\nb\n"},
    {"bare_lf_stays", "a\nb", "a\nb"},
    {"cr_cr_lf", "a\r\r\nb", "a\r\nb"},
    {"cr_then_letter", "a\rbc", "abc"},
    {"cr_at_the_end", "ab\r", "ab"},
    {"cr_before_ctrl_z_delivers_it",
     "a\r\x1a"
     "b\x1a"
     "c",
     "a\x1a"
     "b"},
    {"ctrl_z_first",
     "\x1a"
     "abc",
     ""},
    {"ctrl_z_in_middle",
     "ab\x1a"
     "cd\r\n",
     "ab"},
    {"nul_and_high_bytes", string("a\0b\x80\xff\n", 6), string("a\0b\x80\xff\n", 6)},
    {"ctrl_z_after_first_block",
     block_of('x') + "yz\x1a"
                     "tail",
     block_of('x') + "yz"},
    {"ctrl_z_last_of_first_block",
     block_of('x', text::BLOCK - 1) + "\x1a"
                                      "tail",
     block_of('x', text::BLOCK - 1)},
    {"crlf_across_block_edge", block_of('x', text::BLOCK - 1) + "\r\nb",
     block_of('x', text::BLOCK - 1) + "\nb"},
    {"cr_ctrl_z_across_block_edge",
     block_of('x', text::BLOCK - 1) + "\r\x1a"
                                      "b\x1a",
     block_of('x', text::BLOCK - 1) + "\x1a"
                                      "b"},
    {"cr_cr_across_block_edge", block_of('x', text::BLOCK - 1) + "\r\r\n",
     block_of('x', text::BLOCK - 1) + "\r\n"},
    {"cr_last_of_whole_block", block_of('x', text::BLOCK - 1) + "\r",
     block_of('x', text::BLOCK - 1)},
};

class TextStreamReading : public TextStream, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextStreamReading, EveryWayOfReadingDeliversTheSameCharacters) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(read_chars(c.bytes), c.delivered);
  EXPECT_EQ(read_ahead(c.bytes), c.delivered);
  // A line of more than 1023 characters comes in pieces, so the lines are compared joined.
  string joined;
  for (const string& line : read_lines(c.bytes))
    joined += line;
  EXPECT_EQ(joined, c.delivered);
}

TEST_P(TextStreamReading, ShortReadsChangeNothing) {
  const ReadCase& c = GetParam();
  // With reads of one byte a CR and the byte after it never arrive together, so the stream must
  // remember the CR from one read to the next.
  for (std::size_t limit : {1, 2, 3, 7}) {
    host.read_limit = limit;
    EXPECT_EQ(read_ahead(c.bytes), c.delivered) << "reads of " << limit;
    EXPECT_EQ(read_chars(c.bytes), c.delivered) << "reads of " << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextStreamReading, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return string(info.param.name); });

TEST_F(TextStream, WritingTurnsEachLfIntoCrLfAndNothingElse) {
  // A CR already before an LF is not taken as half of a line end: "a\r\nb" gains a second CR. The
  // explicit lengths keep the NUL bytes in the strings.
  const std::pair<string, string> cases[] = {
      {"", ""},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\r\nb", "a\r\r\nb"},
      {"a\rb\x1a", "a\rb\x1a"},
      {string("\0\n\xff", 3), string("\0\r\n\xff", 4)},
  };
  for (const auto& [chars, bytes] : cases)
    EXPECT_EQ(written(chars), bytes);
}

TEST_F(TextStream, ReadThenWrittenBackKeepsCrLfFilesAndMendsBareLf) {
  EXPECT_EQ(written(read_chars("a\r\nb\r\n\r\n")), "a\r\nb\r\n\r\n");
  EXPECT_EQ(written(read_chars("a\nb\n")), "a\r\nb\r\n");
  EXPECT_EQ(written(read_chars("a\r\r\nb")), "a\r\r\nb");
}

TEST_F(TextStream, FilesAreWrittenInWholeBlocks) {
  auto out = writer();
  string chars(text::WRITE_BLOCK * 2 + 5, 'x');
  out->put_run(chars.data(), chars.size());
  EXPECT_EQ(text::WRITE_BLOCK % text::BLOCK, 0u);
  // Both full blocks go out during put_run itself; the 5 characters left over wait for the flush.
  EXPECT_EQ(host.write_sizes, (std::vector<std::size_t>{text::WRITE_BLOCK, text::WRITE_BLOCK}));
  ASSERT_TRUE(out->flush());
  EXPECT_EQ(host.write_sizes.back(), 5u);
}

// Writes of any size, with LF anywhere in them, end to end over several
// blocks: the same bytes as one character at a time, still in whole blocks.
TEST_F(TextStream, WritesWithManyLfsCrossBlocksWhole) {
  string chars;
  // Line lengths run from 0 to 40 and every third line ends in three LFs, so line ends fall at
  // shifting places against both the steps and the block edges.
  for (std::size_t i = 0; chars.size() < 3 * text::WRITE_BLOCK; ++i)
    chars += string(i % 41, 'a' + i % 26) + (i % 3 ? "\n" : "\n\n\n");
  string bytes;
  for (char c : chars)
    bytes += c == '\n' ? "\r\n" : string(1, c);
  for (std::size_t step : {1, 5, 16, 31, 32, 33, 47, 100, 4099}) {
    auto out = writer();
    // The passes share one host, so the sizes of the pass before must go first.
    host.write_sizes.clear();
    for (std::size_t at = 0; at < chars.size(); at += step)
      out->put_run(chars.data() + at, std::min(step, chars.size() - at));
    ASSERT_TRUE(out->flush());
    EXPECT_EQ(host.file("out"), bytes) << "writes of " << step;
    // The last write is left out, since it carries the remainder and may be short.
    for (std::size_t i = 0; i + 1 < host.write_sizes.size(); ++i)
      EXPECT_EQ(host.write_sizes[i], text::WRITE_BLOCK) << "writes of " << step;
  }
}

TEST_F(TextStream, LineReadStopsAtLfOrAtSizeMinusOne) {
  // A buffer of 1024 bytes takes 1023 characters and the closing NUL. So 1023 letters fill it and
  // their LF comes alone as the next line, 1022 leave room for the LF, and 1500 split into 1023
  // and 477.
  string long_line(1023, 'a');
  EXPECT_EQ(read_lines(long_line + "\r\nnext"), (std::vector<string>{long_line, "\n", "next"}));
  EXPECT_EQ(read_lines(string(1022, 'b') + "\r\n"),
            (std::vector<string>{string(1022, 'b') + "\n"}));
  EXPECT_EQ(read_lines(string(1500, 'c') + "\n"),
            (std::vector<string>{string(1023, 'c'), string(477, 'c') + "\n"}));
  EXPECT_EQ(read_lines("\n\nlast"), (std::vector<string>{"\n", "\n", "last"}));
  EXPECT_EQ(read_lines(string("a\0b\n", 4)), (std::vector<string>{string("a\0b\n", 4)}));
  EXPECT_EQ(read_lines("abcdef", 3), (std::vector<string>{"ab", "cd", "ef"}));
}

TEST_F(TextStream, DroppedCrTakesNoRoomInTheLine) {
  // 511 and 512 letters make exactly 1023. Were the dropped CR counted, the last b would slip into
  // the next line.
  EXPECT_EQ(read_lines(string(511, 'a') + "\r" + string(512, 'b') + "\r\n"),
            (std::vector<string>{string(511, 'a') + string(512, 'b'), "\n"}));
}

TEST_F(TextStream, SeekReturnsToAToldPosition) {
  host.file("in") = block_of('x', text::BLOCK - 2) +
                    "\r\nab\r\ncd\x1a"
                    "zz";
  auto in = text::Stream::open_read("in");
  char line[text::BLOCK + 8];
  // BLOCK - 2 letters and the LF are delivered, but BLOCK bytes are used up, so the mark falls
  // exactly on the block's edge.
  ASSERT_EQ(in->get_line(line, sizeof line), text::BLOCK - 1);
  std::int64_t mark = in->tell();
  // The second pass returns after Ctrl-Z has ended the data, so seek must also undo the end.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(in->seek(mark));
    ASSERT_EQ(in->get_line(line, sizeof line), 3u);
    EXPECT_EQ(string(line), "ab\n");
    ASSERT_EQ(in->get_line(line, sizeof line), 2u);
    EXPECT_EQ(string(line), "cd");
    EXPECT_EQ(in->get_line(line, sizeof line), 0u);
  }
  EXPECT_FALSE(in->error());
}

// The bytes between two told positions, read again, are the file's as
// they stand; the buffer gives those it still holds; reading goes on.
TEST_F(TextStream, BytesPassedAgainAreTheFilesAsTheyStand) {
  const string line = block_of('x', text::BLOCK - 3) +
                      "\r\ra\r\x1a"
                      "b\r\n";
  for (std::size_t reads : {text::BLOCK, std::size_t{7}}) {
    host.read_limit = reads;
    auto in = reader("k\n" + line + "z\x1a");
    char piece[text::BLOCK * 2];
    ASSERT_EQ(in->get_line(piece, sizeof piece), 2u);
    std::int64_t start = in->tell();
    // The line is BLOCK + 5 bytes in the file but delivers BLOCK + 2 characters, as three CRs are
    // dropped; pass_to below must give all the bytes, CRs included.
    ASSERT_EQ(in->get_line(piece, sizeof piece), text::BLOCK + 2);
    std::int64_t end = in->tell();
    string passed;
    ASSERT_TRUE(in->seek(start));
    ASSERT_TRUE(
        in->pass_to(end, [&](const char* bytes, std::size_t n) { passed.append(bytes, n); }));
    EXPECT_EQ(passed, line) << "reads of " << reads;
    text::Bytes held = in->buffered(end);
    ASSERT_GT(held.size, 0u);
    EXPECT_EQ(held.bytes[0], 'z');
    // A position the buffer does not hold gives an empty result, not a wrong byte.
    EXPECT_EQ(in->buffered(start - 1).size, 0u);
    ASSERT_EQ(in->get_line(piece, sizeof piece), 1u);
    EXPECT_EQ(piece[0], 'z');
    EXPECT_EQ(in->get_line(piece, sizeof piece), 0u);
    EXPECT_TRUE(in->ended_at_ctrl_z());
  }
}

TEST_F(TextStream, AReturnToWhereCtrlZEndedTheDataEndsItAgain) {
  host.file("in") = "ab\x1a" + block_of('x') + "tail\n";
  auto in = text::Stream::open_read("in");
  char line[64];
  ASSERT_EQ(in->get_line(line, sizeof line), 2u);
  std::int64_t mark = in->tell();
  ASSERT_TRUE(in->seek(mark));
  // A stream that stepped over the Ctrl-Z on its return would deliver the x block here.
  EXPECT_EQ(in->get_line(line, sizeof line), 0u);
  EXPECT_EQ(in->get_char(), text::END);
}

// A NUL byte anywhere before the data's end is seen: after a Ctrl-Z that a
// CR made data, in a later block, at the very start.
TEST_F(TextStream, ANulByteIsSeenWhereverItStands) {
  const std::pair<string, bool> cases[] = {
      {"a\r\nb\r\n", false},
      {string("\0a", 2), true},
      {string("a\r\x1a\0b", 5), true},
      {block_of('x', text::READ_BLOCK + 7) + string(1, '\0'), true},
      {"a\x1a" + string(1, '\0'), false},  // after the end: the pass looks there itself
  };
  for (const auto& [bytes, nul] : cases) {
    auto in = reader(bytes);
    while (in->get_char() != text::END) {
    }
    EXPECT_EQ(in->saw_nul(), nul) << texts::shown(bytes);
  }
}

TEST_F(TextStream, FailedReadEndsTheDataAndSetsTheErrorState) {
  auto in = reader("abc");
  host.fail_reads = true;
  EXPECT_EQ(in->get_char(), text::END);
  // get_char gives END for a failed read as for a true end; only error() tells them apart.
  EXPECT_TRUE(in->error());
  in.reset();
  EXPECT_TRUE(host.open.empty());
}

TEST_F(TextStream, FailedWriteDropsTheBlockAndIsReportedAtEveryLaterFlush) {
  auto out = writer();
  host.fail_writes = true;
  put("lost\n", *out);
  EXPECT_FALSE(out->flush());
  EXPECT_TRUE(out->error());
  host.fail_writes = false;
  put("kept\n", *out);
  // The second block does reach the file, yet the flush still fails, so a caller that checks only
  // the last flush learns of the earlier loss.
  EXPECT_FALSE(out->flush());
  EXPECT_EQ(host.file("out"), "kept\r\n");
}

TEST_F(TextStream, OpeningAMissingFileForReadingGivesNoStream) {
  EXPECT_EQ(text::Stream::open_read("missing"), nullptr);
}

TEST_F(TextStream, PrintFormatsStringsAndNumbers) {
  // The numbers go past 32 bits, and INT64_MIN has no positive counterpart to take digits from.
  const std::pair<int64_t, string> numbers[] = {{0, "0"},
                                                {1, "1"},
                                                {-7, "-7"},
                                                {2147483647, "2147483647"},
                                                {4294967296LL, "4294967296"},
                                                {INT64_MIN, "-9223372036854775808"}};
  for (const auto& [number, digits] : numbers) {
    host.console_output.clear();
    text::print(text::err(), "[%s|%ld]\n", {"name", number});
    EXPECT_EQ(host.console_output[2], "[name|" + digits + "]\r\n");
  }
}

TEST_F(TextStream, StandardErrorWritesEachMessageInOneWrite) {
  text::print(text::err(), "\nERROR : Can't open %s\n\n", {"x.map"});
  EXPECT_EQ(host.console_output[2], "\r\nERROR : Can't open x.map\r\n\r\n");
  EXPECT_EQ(host.write_sizes.size(), 1u);
}

TEST_F(TextStream, StandardOutputIsLineBufferedOnlyOnTheConsole) {
  text::print(text::out(), "banner\n");
  // The fixture's host is no console, so even a whole line waits for end_run.
  EXPECT_EQ(host.console_output[1], "");
  EXPECT_EQ(text::end_run(0), 0);
  EXPECT_EQ(host.console_output[1], "banner\r\n");

  FakeHost console;
  console.console = true;
  {
    UsingHost on_console(console);
    text::print(text::out(), "banner\n");
    EXPECT_EQ(console.console_output[1], "banner\r\n");
    text::print(text::out(), "part");
    EXPECT_EQ(console.console_output[1], "banner\r\n");
    // Called while the console host is still in use, so that the held "part" goes there and not to
    // the fixture's host.
    text::end_run(0);
  }
}

// What a file stream holds is written out when the stream goes; the end of
// the run writes out standard output, and the status is taken modulo 256.
TEST_F(TextStream, NothingWrittenIsLeftInABufferAtTheEnd) {
  {
    auto first = writer("first");
    auto second = writer("second");
    // Neither stream is flushed; leaving the scope must write both.
    put("2nd line\n", *second);
    put("one\n", *first);
  }
  text::print(text::out(), "report\n");
  EXPECT_EQ(text::end_run(258), 2);
  EXPECT_EQ(host.file("first"), "one\r\n");
  EXPECT_EQ(host.file("second"), "2nd line\r\n");
  EXPECT_EQ(host.console_output[1], "report\r\n");
}

}  // namespace
