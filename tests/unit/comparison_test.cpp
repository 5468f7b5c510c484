// The clean map's comparison: a map's cleaned text told alike with its
// bytes as they are read, keeping a bounded number of them and reading the
// map again for the rest, on the in-memory host.
#include "comparison.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_host.hpp"
#include "filter.hpp"
#include "text_model.hpp"

namespace {

using std::string;

// What one comparison left behind. `reads_again` counts the calls of read_at, the reads that go
// back to the map for bytes no longer kept.
struct Compared {
  bool same;
  bool read_failed;
  string written;  // the file made at the first difference; none where there was none
  long reads_again;
};

// `most` is how many bytes may be kept, `reads` the most that one read delivers. Both sides meet
// in `alike`: the tap hands it the map's bytes as they are read, and the filter's output stream
// writes the cleaned text into it.
Compared compare(const string& map, std::size_t most, std::size_t reads, bool fail_again = false) {
  FakeHost host;
  host.read_limit = reads;
  host.file("e1m1.map") = map;
  if (fail_again)
    host.fail("read_at", host::Error(host::Error::failed, host::Cause::io_error), 0, true);
  UsingHost using_host(host);
  host::Error error;
  int handle = host::names().open_read("e1m1.map", error);
  bool made = false;
  // The function is called only when a difference turns up, so `made` tells a file that was never
  // opened from an empty one.
  Divergence alike(
      handle, Comparison::Until::end,
      [&](int& to) {
        to = host.open_new("new");
        made = true;
        return host::Error(host::Error::none);
      },
      most);
  {
    text::Stream to(alike);
    text::Stream from(handle, text::Stream::reading);
    // Must come before the filter runs, or the first bytes read would be missing from one side.
    from.tap(&alike);
    filter::remove_zero_lines(from, to);
    // Brings the text still buffered in `to` into the comparison before finish() settles the
    // result.
    EXPECT_TRUE(to.flush());
  }
  alike.finish();
  long again = static_cast<long>(std::count(host.calls.begin(), host.calls.end(), "read_at"));
  return {alike.same(), alike.read_failed(), made ? host.file("new") : "", again};
}

TEST(Comparison, KeepingFewBytesTheTextIsToldAlikeOrNotAndWrittenWhole) {
  const string line = string(5000, 'x') + "\r\n";
  const string zero = "\"angle\" \"0\"\r\n";
  const string lines = texts::repeat("\"origin\" \"1 2 3\"\r\n", 3000);
  // The row line + "\n" has no zero line, yet it changes: the bare LF is written as CR LF.
  const string maps[] = {
      line,        line + lines,        lines + line + lines, line + zero,
      zero + line, lines + zero + line, line + "\n",          string(200000, 'y'),
  };
  for (const string& map : maps) {
    const model::Run want = model::clean(map);
    for (std::size_t most : {std::size_t{0}, std::size_t{100}, Divergence::MOST}) {
      for (std::size_t reads : {text::BLOCK, std::size_t{7}}) {
        Compared got = compare(map, most, reads);
        string where = texts::shown(map.substr(0, 40)) + ", " + std::to_string(map.size()) +
                       " bytes, keeping " + std::to_string(most) + ", reads of " +
                       std::to_string(reads);
        EXPECT_EQ(got.same, !want.changes) << where;
        EXPECT_EQ(got.written, want.changes ? want.map : "") << where;
        EXPECT_FALSE(got.read_failed) << where;
        if (!want.changes && most == Divergence::MOST) {
          EXPECT_EQ(got.reads_again, 0) << where;
        }
        if (!want.changes && most < Divergence::MOST && reads < text::BLOCK) {
          EXPECT_GT(got.reads_again, 0) << where;
        }
      }
    }
  }
}

// The same line, kept bytes and read size make the test above read again, so the failure is sure
// to be met. A map that cannot be compared to its end must not pass as the same.
TEST(Comparison, AMapThatCannotBeReadAgainIsSaid) {
  const string map = string(5000, 'x') + "\r\n";
  Compared got = compare(map, 100, 7, true);
  EXPECT_TRUE(got.read_failed);
  EXPECT_FALSE(got.same);
}

}  // namespace
