// Maps cleaned in a group, on the in-memory host: one sync of the file
// system serves the group, a failed sync fails every map it served and
// says so, and a run that dies at any call is finished by the next.
#include "group.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "failures.hpp"
#include "fake_host.hpp"
#include "texts.hpp"

namespace {

using host::Error;
using std::string;

const string MAP = texts::MAP;
const string CLEANED = texts::MAP_CLEANED;
// Each name is one letter before its type, which broken() relies on to derive the backup's name
// from the first character.
const char* const MAPS[] = {"a.map", "b.map", "c.map"};

struct Told : replacement::Progress {
  void backing_up(const string&) override {}
  void replacing() override {}
  void replaced(const replacement::Outcome&) override { was_replaced = true; }
  void ended(const replacement::Outcome& ended) override { outcome = ended; }
  bool was_replaced = false;
  replacement::Outcome outcome;
};

// c.map starts with an older backup, so a run over the three also has to replace a file that
// already stands at a backup's name.
void three_maps(FakeHost& fake) {
  for (const char* name : MAPS)
    fake.file(name) = MAP;
  fake.file("c.bak") = "an older backup\r\n";
}

// How each map's run ended, in order: "done", or its failure.
std::vector<string> run_group(FakeHost& fake, std::size_t bound = 3) {
  UsingHost using_host(fake);
  // Declared outside the group's block so that each Told outlives the group that reports to it.
  std::deque<Told> told(3);
  {
    // With the default bound of 3 all the maps share one group; with 1 each map is a group of its
    // own.
    replacement::Group group(bound);
    for (std::size_t i = 0; i < 3; ++i)
      group.add(MAPS[i], filter::Rules{}, told[i]);
    group.finish();
  }
  std::vector<string> ended;
  // Only the failure is looked at, so a map that needed no change also reads as "done".
  for (const Told& t : told)
    ended.push_back(t.outcome.failure == Failure::none ? "done"
                                                       : "failure " + name_of(t.outcome.failure));
  return ended;
}

// Names are compared whole, so counting "sync" takes in neither "sync_folder" nor
// "sync_file_system".
std::size_t count(const FakeHost& fake, const string& call) {
  std::size_t n = 0;
  for (const string& each : fake.calls)
    n += each == call ? 1 : 0;
  return n;
}

// Each map its original, or cleaned with the original as its backup.
string broken(FakeHost& fake) {
  for (const char* name : MAPS) {
    string stem = string(name).substr(0, 1);
    string map = fake.file(name), backup = fake.file(stem + ".bak");
    // An original map passes whatever its backup holds. A cleaned one passes only if its backup
    // holds the original, so a cleaned c.map still beside its older backup is reported.
    if (map != MAP && (map != CLEANED || backup != MAP))
      return string(name) + " is neither its original nor cleaned beside its backup";
  }
  return "";
}

TEST(Group, OneSyncOfTheFileSystemServesTheWholeGroup) {
  for (bool whole : {true, false}) {
    FakeHost fake;
    three_maps(fake);
    fake.syncs_whole = whole;
    std::vector<string> all_done(3, "done");
    ASSERT_EQ(run_group(fake), all_done);
    EXPECT_EQ(count(fake, "sync_file_system"), whole ? 1u : 0u);
    EXPECT_EQ(count(fake, "sync"), whole ? 0u : 6u) << "each new file and each map alone";
    EXPECT_EQ(count(fake, "sync_folder"), 2u) << "after the backups, and after the exchanges";
    for (const char* name : MAPS)
      EXPECT_EQ(fake.file(name), CLEANED) << name;
    EXPECT_EQ(fake.file("c.bak"), MAP);
  }
}

// A group of one syncs each file alone, as a single map's run does.
TEST(Group, AGroupOfOneSyncsItsFilesAlone) {
  FakeHost fake;
  three_maps(fake);
  fake.syncs_whole = true;
  std::vector<string> all_done(3, "done");
  ASSERT_EQ(run_group(fake, 1), all_done);
  EXPECT_EQ(count(fake, "sync_file_system"), 0u);
  EXPECT_EQ(count(fake, "sync"), 6u);
  // Two folder syncs for each of three groups, against two in all when the maps share one.
  EXPECT_EQ(count(fake, "sync_folder"), 6u);
}

TEST(Group, AFailedSyncFailsEveryMapItServed) {
  struct Case {
    const char* call;
    // How many calls of that name succeed before the one that fails: with 1, the first sync_folder
    // passes and the second fails.
    int skip;
    const char* ended;
    const char* map;  // what the maps are then
  } cases[] = {
      {"sync_file_system", 0, "failure cannot_write_map", "original"},
      {"sync_folder", 0, "failure cannot_write_backup", "original"},
      {"sync_folder", 1, "failure cannot_write_folder", "cleaned"},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    three_maps(fake);
    fake.syncs_whole = true;
    fake.fail(c.call, Error::failed, c.skip);
    std::vector<string> want(3, c.ended);
    EXPECT_EQ(run_group(fake), want) << c.call << " #" << c.skip;
    for (const char* name : MAPS)
      EXPECT_EQ(fake.file(name), string(c.map) == "original" ? MAP : CLEANED) << c.call;
    EXPECT_EQ(broken(fake), "") << c.call;
    fake.restart();
    std::vector<string> all_done(3, "done");
    // The maps may already be cleaned here, as after the second sync_folder fails; the run must
    // still end without a failure.
    EXPECT_EQ(run_group(fake), all_done) << "a second run after " << c.call;
    EXPECT_EQ(broken(fake), "");
  }
}

TEST(Group, ARunThatDiesAnywhereIsFinishedByTheNext) {
  FakeHost clean;
  three_maps(clean);
  clean.syncs_whole = true;
  run_group(clean);
  // The files an undisturbed run leaves, which every interrupted run must arrive at after its
  // second run.
  const std::map<string, string> whole = clean.contents();
  // Calls are numbered from 1 for die_at, while the recorded names are indexed from 0, hence n - 1
  // below.
  for (std::size_t n = 1; n <= clean.calls.size(); ++n) {
    FakeHost fake;
    three_maps(fake);
    fake.syncs_whole = true;
    fake.die_at(n);
    run_group(fake);
    fake.restart();
    string where = "dead at call " + std::to_string(n) + " (" + clean.calls[n - 1] + ")";
    // Checked before the second run, which could otherwise cover up a state in which an original
    // was lost.
    EXPECT_EQ(broken(fake), "") << where;
    std::vector<string> all_done(3, "done");
    EXPECT_EQ(run_group(fake), all_done) << where;
    // Comparing all the contents also catches any extra file left behind, which broken() does not
    // look for.
    EXPECT_EQ(fake.contents(), whole) << where;
  }
}

}  // namespace
