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
