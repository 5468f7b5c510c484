// The log of a run's calls, from the fault library: data on the disk before
// its name, names before the report, and a map that cannot be read named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_library.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using Files = std::map<string, string>;
using faults::descriptor;
using faults::find_call;
using faults::preload;
using faults::runs_under_launcher;
using texts::repeat;

using faults::Outcome;
using texts::several_blocks;

Outcome run_with(const std::vector<string>& prefix) {
  return faults::run_on(several_blocks(), prefix);
}

// The cleaned text and the original are on the disk before the original
// takes the backup's name, and the backup's name before the new map takes
// the map's; all of it before the report.
TEST(FaultLog, DataIsOnTheDiskBeforeItsNameAndTheNamesBeforeTheReport) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const faults::Logged whole = faults::logged_run(several_blocks());
  ASSERT_EQ(whole.outcome.result.status, 0);
  const std::vector<string>& calls = whole.calls;
  std::size_t at = 0;
  // Each step is looked for after the one before it.
  auto next = [&](const string& prefix) {
    at = find_call(calls, prefix, at);
    EXPECT_LT(at, calls.size()) << "no " << prefix << " after the steps before it";
    return at < calls.size() ? calls[at++] : "";
  };
  // The map's folder is held from the first, and every name reached in it.
  string folder = descriptor(next("open . (folder)"));
  // The map is found without opening it, and opened through that handle.
  string found = descriptor(next("open e1m1.map"));
  string original = descriptor(next("open /proc/self/fd/" + found));
  next("read " + original);
  // The new file: the first nameless one, made once the cleaned text
  // differs from what was read.
  while (at < calls.size() &&
         !(calls[at].rfind("open ", 0) == 0 && calls[at].find("(new)") != string::npos))
    ++at;
  string cleaned = descriptor(next("open "));
  next("write " + cleaned);
  next("fsync " + cleaned);
  next("fsync " + original);
  // Nothing stands at the backup's name: the map's file takes it in one step.
  next("linkat e1m1.bak");
  next("fsync " + folder);
  next("flock " + cleaned);
  // Named as the map is, no link on the way: beside it, by its own name.
  next("linkat .e1m1.map~n");
  next("renameat2 .e1m1.map~n e1m1.map");
  next("unlink ");
  next("fsync " + folder);
  next("write 1");
}

// A read of the map that keeps failing, from its first read on or from its
// last: the run names the map, and changes nothing.
TEST(FaultLog, AMapThatCannotBeReadIsNamed) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const faults::Logged whole = faults::logged_run(several_blocks());
  ASSERT_EQ(whole.outcome.result.status, 0);
  const std::vector<string>& calls = whole.calls;
  string found = descriptor(calls[find_call(calls, "open e1m1.map", 0)]);
  string map = descriptor(calls[find_call(calls, "open /proc/self/fd/" + found, 0)]);
  std::size_t first = find_call(calls, "read " + map, 0);
  std::size_t last = first;
  for (std::size_t i = first; i < calls.size(); i = find_call(calls, "read " + map, i + 1))
    last = i;
  ASSERT_LT(first, last);
  for (std::size_t index : {first, last}) {
    Outcome o = run_with(preload("", "EIO", index + 1, true));
    EXPECT_EQ(o.result.err, texts::error(" : Can't read e1m1.map", texts::IO_ERROR))
        << calls[index];
    EXPECT_EQ(o.result.status, 1) << calls[index];
    EXPECT_EQ(o.files, (Files{{"e1m1.map", several_blocks()}})) << calls[index];
  }
}

// A folder that cannot be synced is named by its full name, as the
// system gives it, though the map was named without it; the original is
// the backup.
TEST(FaultLog, AFolderThatCannotBeSyncedIsNamedInFull) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const faults::Logged whole = faults::logged_run(several_blocks());
  const std::vector<string>& calls = whole.calls;
  std::size_t last = calls.size();
  for (std::size_t i = 0; i < calls.size(); i = find_call(calls, "fsync ", i + 1))
    last = calls[i].rfind("fsync ", 0) == 0 ? i : last;
  ASSERT_LT(last, calls.size());
  const string folder_held = descriptor(calls[find_call(calls, "open . (folder)", 0)]);
  ASSERT_EQ(calls[last], "fsync " + folder_held);
  Folder folder;
  folder.write("e1m1.map", several_blocks());
  Result r = run(folder.path(), {"e1m1.map"}, preload("", "EIO", last + 1));
  const string full = std::filesystem::canonical(folder.path()).string() + "/";
  EXPECT_EQ(r.err, texts::error(" : Can't write " + full, texts::IO_ERROR));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.read("e1m1.bak"), several_blocks());
}

}  // namespace
