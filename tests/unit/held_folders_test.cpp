// The folders that a run's names reached, on the in-memory host: the host
// holds them (on Windows, so that no other program renames them) until it
// is told to let go, which a group does at its end, once every name of its
// runs has been reached, and a check at its own, whatever it came to. On
// Windows, where a group is one map, a map's folders are held until its
// report is out, and go before the next map is reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.hpp"
#include "fake_host.hpp"
#include "group.hpp"
#include "texts.hpp"

namespace {

using std::string;

struct Told : replacement::Progress {
  void backing_up(const string&) override {}
  void replacing() override {}
  void replaced(const replacement::Outcome&) override {}
  void ended(const replacement::Outcome& ended) override { outcome = ended; }
  replacement::Outcome outcome;
};

TEST(HeldFolders, EachGroupOfOneLetsGoOfItsFoldersBeforeTheNextMapIsReached) {
  FakeHost fake;
  fake.file("a.map") = texts::MAP;
  fake.file("b.map") = texts::MAP;
  std::vector<int> released_before;  // at each call of the host, how often it let go so far
  fake.before_call = [&](const string&) { released_before.push_back(fake.folders_released); };
  UsingHost using_host(fake);
  Told told[2];
  replacement::Group group(1);
  group.add("a.map", filter::Rules{}, told[0]);
  const std::size_t calls_of_a = released_before.size();
  EXPECT_EQ(fake.folders_released, 1);
  group.add("b.map", filter::Rules{}, told[1]);
  EXPECT_EQ(fake.folders_released, 2);
  group.finish();
  ASSERT_GT(calls_of_a, 0u);
  ASSERT_GT(released_before.size(), calls_of_a);
  for (std::size_t i = 0; i < released_before.size(); ++i)
    EXPECT_EQ(released_before[i], i < calls_of_a ? 0 : 1) << "call " << i << ": " << fake.calls[i];
  EXPECT_EQ(fake.file("a.map"), texts::MAP_CLEANED);
  EXPECT_EQ(fake.file("b.map"), texts::MAP_CLEANED);
}

TEST(HeldFolders, ACheckLetsGoOfItsFoldersWhateverItComesTo) {
  FakeHost fake;
  fake.file("a.map") = texts::MAP;
  fake.file("notes.txt") = texts::MAP;
  UsingHost using_host(fake);
  int released = 0;
  for (const char* name : {"a.map", "missing.map", "notes.txt"}) {
    replacement::check(name, filter::Rules{});
    EXPECT_EQ(fake.folders_released, ++released) << name;
  }
}

}  // namespace
