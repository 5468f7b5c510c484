// Signals: a run ended by one leaves the map whole, the mask it found is
// the one it keeps, and a file size limit is a failed write. Real processes,
// at a table of delays.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;

// A run that cleaned the map, or found it clean already.
bool succeeded(const Result& r) {
  return r.status == 0 && r.err.empty() && texts::succeeded(r.out);
}

TEST(Signals, ARunEndedBySignalLeavesTheMapWhole) {
  if (windows_program())
    GTEST_SKIP() << "wine ends a run that a console event meets before the program has started "
                    "with status 0, so no table of delays holds; its console handler was checked "
                    "by hand";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int delay : {0, 2, 5, 10, 20, 40}) {
      Folder folder;
      folder.write("e1m1.map", big_map());
      Started running(folder.path(), {"e1m1.map"});
      sleep_ms(delay);
      kill(running.pid(), sig);
      Result r = running.wait();
      EXPECT_TRUE(r.status == 128 + sig || succeeded(r)) << sig << " at " << delay << " ms";
      Files files = folder.contents();
      bool whole = files["e1m1.map"] == big_map() || files["e1m1.map"] == big_map_cleaned();
      EXPECT_TRUE(whole) << sig << " at " << delay << " ms";
      if (files.count("e1m1.bak")) {
        EXPECT_TRUE(files["e1m1.bak"] == big_map()) << sig << " at " << delay << " ms";
      }
      files.erase("e1m1.map");
      files.erase("e1m1.bak");
      EXPECT_TRUE(files.empty()) << sig << " at " << delay << " ms: left " << files.begin()->first;
    }
  }
}

// A run started with SIGTERM held and waiting keeps it held, through the
// holds of its own around a rewrite in place, and so ends as it would have.
TEST(Signals, TheSignalMaskTheRunFoundIsTheOneItKeeps) {
  if (windows_program())
    GTEST_SKIP() << "signal masks are POSIX ones";
  if (std::system("command -v perl >/dev/null") != 0)
    GTEST_SKIP() << "needs perl to start the program with a signal held";
  Folder folder;
  folder.write("e1m1.map", MAP);
  std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/other.map");
  const std::vector<string> held = {
      "perl", "-MPOSIX", "-e",
      "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)); kill 'TERM', $$; exec @ARGV"};
  Result r = run(folder.path(), {"e1m1.map"}, held);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(folder.contents(),
            (Files{{"e1m1.map", MAP_CLEANED}, {"other.map", MAP_CLEANED}, {"e1m1.bak", MAP}}));
}

// A file size limit (ulimit -f) below the cleaned map's size: a write that
// fails, said as such, not the end of the run by SIGXFSZ.
TEST(Signals, AFileSizeLimitIsAFailedWrite) {
  if (windows_program())
    GTEST_SKIP() << "file size limits are POSIX ones";
  Folder folder;
  const string map = repeat("\"origin\" \"0 0 0\"\n", 3000);  // 51 KB
  folder.write("e1m1.map", map);
  Result r = run(folder.path(), {"e1m1.map"}, {"sh", "-c", "ulimit -f 40 && exec \"$@\"", "sh"});
  EXPECT_EQ(r.out, banner());
  EXPECT_EQ(r.err, cannot_write("e1m1.map", TOO_LARGE));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", map}}));
}

}  // namespace
