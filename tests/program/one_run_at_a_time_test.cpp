// One run works on a map at a time, and a run ended by a signal leaves the
// map whole: real processes, at a table of delays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;

// What a run may end with besides success: another run holds the map.
bool refused(const Result& r) {
  return r.status == 1 && r.err == cannot_open("e1m1.map", held_lock());
}

// A run that cleaned the map, or found it clean already.
bool succeeded(const Result& r) {
  return r.status == 0 && r.err.empty() && texts::succeeded(r.out);
}

TEST(OneRunAtATime, AMapLockedByAnotherRunIsRefusedByEveryName) {
  if (windows_program())
    GTEST_SKIP() << "the test holds a POSIX lock, which the Windows program does not see; "
                    "two runs of it are tested below";
  Folder folder;
  folder.write("e1m1.map", MAP);
  std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/e2m1.map");
  int held = open((folder.path() + "/e1m1.map").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Files before = folder.contents();
  for (const string& name : {string("e1m1.map"), string("e2m1.map"), folder.path() + "/e1m1.map"}) {
    Result r = run(folder.path(), {name});
    EXPECT_EQ(r.out, banner()) << name;
    EXPECT_EQ(r.err, cannot_open(name, held_lock())) << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  close(held);
  EXPECT_EQ(folder.contents(), before);
  EXPECT_EQ(run(folder.path(), {"e1m1.map"}).status, 0);
}

TEST(OneRunAtATime, TwoRunsOnOneMapLoseNothing) {
  for (int delay : {0, 1, 2, 5, 10, 20, 40, 80}) {
    Folder folder;
    folder.write("e1m1.map", big_map());
    Started first(folder.path(), {"e1m1.map"});
    sleep_ms(delay);
    Result second = run(folder.path(), {"e1m1.map"});
    Result one = first.wait();
    EXPECT_TRUE(succeeded(one) || refused(one)) << delay << " ms: " << one.status << " " << one.err;
    EXPECT_TRUE(succeeded(second) || refused(second))
        << delay << " ms: " << second.status << " " << second.err;
    EXPECT_TRUE(succeeded(one) || succeeded(second)) << delay << " ms";
    Files files = folder.contents();
    EXPECT_EQ(files.size(), 2u) << delay << " ms";
    EXPECT_TRUE(files["e1m1.map"] == big_map_cleaned()) << delay << " ms";
    EXPECT_TRUE(files["e1m1.bak"] == big_map()) << delay << " ms";
  }
}

}  // namespace
