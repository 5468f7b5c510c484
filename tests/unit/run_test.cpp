// A map's run moves through its states only by their stages, in order: a
// stage called in any other state is a bug, which the program says and
// ends at, in every build; and a group never goes with a run unfinished.
// So too a restore's, which goes from synced straight to backed_up.
#include "run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_host.hpp"
#include "group.hpp"
#include "texts.hpp"

namespace {

using host::Error;
using MapRun = replacement::Run;
using std::string;
using State = MapRun::State;

struct Quiet : replacement::Progress {
  void backing_up(const string&) override {}
  void replacing() override {}
  void ended(const replacement::Outcome&) override {}
};

struct Stage {
  const char* name;
  std::function<void(MapRun&)> call;
};

const Stage stages[] = {
    {"prepare", [](MapRun& r) { r.prepare(); }},
    {"sync_data", [](MapRun& r) { r.sync_data(); }},
    {"data_synced", [](MapRun& r) { r.data_synced(Error::none); }},
    {"back_up", [](MapRun& r) { r.back_up(); }},
    {"backup_synced", [](MapRun& r) { r.backup_synced(Error::none); }},
    {"replace", [](MapRun& r) { r.replace(); }},
    {"map_synced", [](MapRun& r) { r.map_synced(Error::none); }},
    {"rewrite_in_place", [](MapRun& r) { r.rewrite_in_place(); }},
    {"end", [](MapRun& r) { r.end(); }},
    {"folder", [](MapRun& r) { r.folder(); }},
};

// A map in each state, and the stages that may be called there.
struct Reached {
  State state;
  std::string map;                  // its bytes
  bool linked;                      // a second name of the map: it is rewritten in place
  std::vector<const char*> stages;  // the steps from begun to `state`
  std::vector<string> allowed;
  string backup = "";  // a restore's, where it is one
};

const Reached states[] = {
    {State::begun, texts::MAP, false, {}, {"prepare"}},
    {State::written, texts::MAP, false, {"prepare"}, {"sync_data", "data_synced"}},
    {State::synced, texts::MAP, false, {"prepare", "sync_data"}, {"back_up"}},
    {State::backup_named,
     texts::MAP,
     false,
     {"prepare", "sync_data", "back_up"},
     {"backup_synced", "folder"}},
    {State::backed_up,
     texts::MAP,
     false,
     {"prepare", "sync_data", "back_up", "backup_synced"},
     {"replace"}},
    {State::replaced,
     texts::MAP,
     false,
     {"prepare", "sync_data", "back_up", "backup_synced", "replace"},
     {"map_synced", "folder"}},
    {State::done, texts::MAP_CLEANED, false, {"prepare"}, {"end"}},
    {State::ended, texts::MAP_CLEANED, false, {"prepare", "end"}, {}},
    {State::to_rewrite, texts::MAP, true, {"prepare"}, {"rewrite_in_place"}},
    {State::begun, texts::MAP_CLEANED, false, {}, {"prepare"}, texts::MAP},
    {State::written,
     texts::MAP_CLEANED,
     false,
     {"prepare"},
     {"sync_data", "data_synced"},
     texts::MAP},
    {State::synced, texts::MAP_CLEANED, false, {"prepare", "sync_data"}, {"back_up"}, texts::MAP},
    {State::backed_up,
     texts::MAP_CLEANED,
     false,
     {"prepare", "sync_data", "back_up"},
     {"replace"},
     texts::MAP},
    {State::replaced,
     texts::MAP_CLEANED,
     false,
     {"prepare", "sync_data", "back_up", "replace"},
     {"map_synced", "folder"},
     texts::MAP},
    {State::done, texts::MAP, false, {"prepare"}, {"end"}, texts::MAP},
    {State::to_rewrite, texts::MAP_CLEANED, true, {"prepare"}, {"rewrite_in_place"}, texts::MAP},
};

void call(MapRun& run, const string& name) {
  for (const Stage& stage : stages)
    if (name == stage.name)
      return stage.call(run);
}

class RunStates : public ::testing::TestWithParam<Reached> {};

TEST_P(RunStates, EveryStageButItsOwnIsABugInThisState) {
  const Reached& reached = GetParam();
  for (const Stage& stage : stages) {
    bool allowed = false;
    for (const string& name : reached.allowed)
      allowed = allowed || name == stage.name;
    if (allowed)
      continue;
    EXPECT_DEATH(
        {
          FakeHost fake;
          fake.file("e1m1.map") = reached.map;
          if (reached.linked)
            fake.hard_link("e1m1.map", "other.map");
          if (!reached.backup.empty())
            fake.file("e1m1.bak") = reached.backup;
          UsingHost using_host(fake);
          Quiet quiet;
          replacement::GroupNotes notes;
          filter::Rules rules;
          MapRun run(
              "e1m1.map", rules, quiet, notes,
              reached.backup.empty() ? replacement::Task::clean : replacement::Task::restore);
          for (const char* step : reached.stages)
            call(run, step);
          if (run.state() != reached.state)
            std::exit(0);  // not reached: the death test fails
          stage.call(run);
        },
        string("vantrel: internal error: ") + stage.name + " in state " +
            replacement::name_of(reached.state) + "\n")
        << stage.name << " in state " << replacement::name_of(reached.state);
  }
}

INSTANTIATE_TEST_SUITE_P(States, RunStates, ::testing::ValuesIn(states), [](const auto& info) {
  return string(info.param.backup.empty() ? "" : "restore_") + name_of(info.param.state);
});

// A map that another run holds ends its run at once, told as such.
TEST(Run, AMapThatAnotherRunHoldsIsLockedOutAndChangesNothing) {
  FakeHost fake;
  fake.file("e1m1.map") = texts::MAP;
  fake.fail("lock", Error::busy);
  UsingHost using_host(fake);
  Quiet quiet;
  replacement::GroupNotes notes;
  filter::Rules rules;
  MapRun run("e1m1.map", rules, quiet, notes);
  run.prepare();
  EXPECT_EQ(run.state(), State::locked_out);
  run.end();
  EXPECT_EQ(run.state(), State::ended);
  EXPECT_EQ(fake.file("e1m1.map"), texts::MAP);
}

TEST(Run, AGroupThatGoesWithARunUnfinishedIsABug) {
  EXPECT_DEATH(
      {
        FakeHost fake;
        fake.file("a.map") = texts::MAP;
        UsingHost using_host(fake);
        Quiet quiet;
        replacement::Group group(2);
        group.add("a.map", filter::Rules{}, quiet);
      },
      "vantrel: internal error: a group ended with a run in state written\n");
}

}  // namespace
