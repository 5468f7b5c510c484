// The sequence that keeps the original safe, on the in-memory host: on each
// of its paths, every call of a run fails in turn, or the run dies there;
// the original is never lost, a failure is always said, and a second run
// always ends as one whole run does.
#include "replacement.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "failures.hpp"
#include "fake_host.hpp"
#include "texts.hpp"

namespace {

using host::Error;
using std::string;
using Files = std::map<string, string>;

const string MAP = texts::MAP;
const string CLEANED = texts::MAP_CLEANED;
const string OLD_BACKUP = "an older backup\r\n";

// What a run tells as it goes, and how it ended.
struct Told : replacement::Progress {
  void backing_up(const string& backup) override { steps += "backing up " + backup + "; "; }
  void replacing() override { steps += "replacing; "; }
  void ended(const replacement::Outcome& ended) override { outcome = ended; }
  string steps;
  replacement::Outcome outcome;
};

string failure(Failure failure) {
  return "failure " + name_of(failure);
}

// How a run ended: "done", "unchanged", or the failure.
string run_once(FakeHost& fake) {
  UsingHost using_host(fake);
  Told told;
  replacement::clean("e1m1.map", told);
  if (told.outcome.failure != Failure::none)
    return failure(told.outcome.failure);
  return told.outcome.unchanged ? "unchanged" : "done";
}

struct Path {
  const char* name;
  std::function<void(FakeHost&)> make;
  bool in_place;
  bool big = false;  // a map of two written blocks, whose first differs from its cleaned text
};

// A pass that only compares stops at the first written block that
// differs, and then only reads on: here after 128 KiB of some 190 KB.
const string KEPT_LINES = texts::repeat("\"origin\" \"1 2 3\"\r\n", 10000);
const string BIG_MAP = MAP + KEPT_LINES;
const string BIG_CLEANED = CLEANED + KEPT_LINES;

const string& original(const Path& path) {
  return path.big ? BIG_MAP : MAP;
}
const string& cleaned(const Path& path) {
  return path.big ? BIG_CLEANED : CLEANED;
}

const Path paths[] = {
    {"link", [](FakeHost&) {}, false},
    {"older_backup", [](FakeHost& f) { f.file("e1m1.bak") = OLD_BACKUP; }, false},
    {"copy", [](FakeHost& f) { f.can_link = false; }, false},
    {"aside", [](FakeHost& f) { f.can_exchange = false; }, false},
    {"aside_stamping_time",
     [](FakeHost& f) {
       f.can_exchange = f.can_link = false;
       f.renames_stamp_time = true;
     },
     false},
    {"named_new_files", [](FakeHost& f) { f.can_make_nameless = false; }, false},
    {"journal_hard_link", [](FakeHost& f) { f.hard_link("e1m1.map", "other.map"); }, true},
    {"journal_hard_link_big", [](FakeHost& f) { f.hard_link("e1m1.map", "other.map"); }, true,
     true},
    {"journal_no_carry", [](FakeHost& f) { f.can_carry = false; }, true},
    {"journal_unguarded", [](FakeHost& f) { f.can_carry = f.can_guard = false; }, true},
    {"journal_unguarded_big",
     [](FakeHost& f) {
       f.hard_link("e1m1.map", "other.map");
       f.can_guard = false;
     },
     true, true},
    {"journal_copy", [](FakeHost& f) { f.can_carry = f.can_link = false; }, true},
};

void make(FakeHost& fake, const Path& path) {
  fake.file("e1m1.map") = original(path);
  path.make(fake);
}

// What is wrong with the files a run left, or "". The map may be half
// rewritten only while the journal holds the original for the next run,
// and missing only while the old map is set aside.
string broken(const FakeHost& fake, const Path& path, const string& ended) {
  const string& old = original(path);
  const string& clean = cleaned(path);
  Files files = fake.contents();
  auto take = [&](const string& name) {
    auto found = files.find(name);
    string bytes = found == files.end() ? "<none>" : found->second;
    if (found != files.end())
      files.erase(found);
    return bytes;
  };
  string map = take("e1m1.map");
  string backup = take("e1m1.bak");
  bool journal = files.count(".e1m1.bak~j") > 0 && take(".e1m1.bak~j") == old;
  // Where no exchange exists, the old map is set aside for a moment.
  bool aside = map == "<none>" && files.count(".e1m1.map~o") > 0 && take(".e1m1.map~o") == old;
  if (map != old && backup != old)
    return "the original is neither the map nor the backup";
  if (map != old && map != clean && !journal && !aside)
    return "the map is neither its old bytes nor its cleaned text";
  if (ended == "done" && (map != clean || backup != old))
    return "a run said it was done, but did not do it";
  if (ended.rfind("failure", 0) == 0 && map != old &&
      ended != failure(Failure::original_in_journal) &&
      ended != failure(Failure::cannot_write_folder))
    return "a failed run changed the map without saying so";
  if (path.in_place && fake.has("other.map") &&
      fake.file_at("other.map").number != fake.file_at("e1m1.map").number)
    return "the map's other name no longer leads to it";
  files.erase("other.map");
  // A run that failed may leave hidden files, which the next run removes.
  for (const auto& [name, bytes] : files)
    if (ended == "done" || name[0] != '.')
      return "left behind: " + name;
  return "";
}

// Name operations are never cut short by a signal.
string unheld_name_operation(const FakeHost& fake) {
  for (std::size_t i = 0; i < fake.calls.size(); ++i) {
    const string& call = fake.calls[i];
    if ((call == "link" || call == "rename" || call == "exchange") && !fake.held_at_call[i])
      return call + " at call " + std::to_string(i + 1);
  }
  return "";
}

// A second run after any first one ends as one whole run does.
string second_run_broken(FakeHost& fake, const Path& path) {
  fake.restart();
  fake.writer_came = false;
  string ended = run_once(fake);
  if (ended != "done" && ended != "unchanged")
    return "the second run ended with " + ended;
  if (fake.file("e1m1.map") != cleaned(path) || fake.file("e1m1.bak") != original(path))
    return "the second run did not end with the cleaned map and the original as the backup";
  return broken(fake, path, "done");
}

class ReplacementOnEveryPath : public ::testing::TestWithParam<Path> {};

TEST_P(ReplacementOnEveryPath, AFailureAnywhereLosesNothingAndIsSaid) {
  const Path& path = GetParam();
  FakeHost clean;
  make(clean, path);
  ASSERT_EQ(run_once(clean), "done");
  ASSERT_EQ(broken(clean, path, "done"), "");
  ASSERT_EQ(unheld_name_operation(clean), "");
  ASSERT_TRUE(clean.removed_on_signal.empty());
  const std::vector<string> calls = clean.calls;
  for (Error error : {Error::failed, Error::no_space, Error::denied}) {
    std::map<string, int> seen;
    for (const string& call : calls) {
      FakeHost fake;
      make(fake, path);
      fake.fail(call, error, seen[call]++);
      string ended = run_once(fake);
      string where = call + " #" + std::to_string(seen[call]) + " failing: " + ended;
      EXPECT_EQ(broken(fake, path, ended), "") << where;
      EXPECT_TRUE(fake.removed_on_signal.empty()) << where;
      EXPECT_EQ(second_run_broken(fake, path), "") << where;
    }
  }
}

TEST_P(ReplacementOnEveryPath, ARunThatDiesAnywhereIsFinishedOrUndoneByTheNext) {
  const Path& path = GetParam();
  FakeHost clean;
  make(clean, path);
  ASSERT_EQ(run_once(clean), "done");
  for (std::size_t n = 1; n <= clean.calls.size(); ++n) {
    FakeHost fake;
    make(fake, path);
    fake.die_at(n);
    run_once(fake);
    fake.restart();
    string where = "dead at call " + std::to_string(n) + " (" + clean.calls[n - 1] + ")";
    EXPECT_EQ(broken(fake, path, "dead"), "") << where;
    EXPECT_EQ(second_run_broken(fake, path), "") << where;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplacementOnEveryPath, ::testing::ValuesIn(paths),
                         [](const auto& info) { return string(info.param.name); });

// Also a map with another name, whose pass only compares and makes no file.
TEST(Replacement, AMapThatCleaningLeavesAsItIsChangesNoFile) {
  for (bool linked : {false, true}) {
    FakeHost fake;
    fake.file("e1m1.map") = CLEANED;
    fake.file("e1m1.bak") = MAP;
    Files after = {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}};
    if (linked) {
      fake.hard_link("e1m1.map", "other.map");
      after["other.map"] = CLEANED;
    }
    const FakeHost::File before = fake.file_at("e1m1.map");
    const char* how = linked ? "linked" : "plain";
    EXPECT_EQ(run_once(fake), "unchanged") << how;
    EXPECT_EQ(fake.contents(), after) << how;
    EXPECT_EQ(fake.file_at("e1m1.map").modified, before.modified) << how;
    EXPECT_EQ(fake.file_at("e1m1.map").changed, before.changed) << how;
    for (const string& call : fake.calls)
      EXPECT_TRUE(call != "link" && call != "rename" && call != "exchange" &&
                  (!linked || call != "create"))
          << how << ": " << call;
  }
}

// Another program saves the map anew (a new file renamed over it) just
// before the step that would replace it: its save stays.
TEST(Replacement, ASaveByAnotherProgramJustBeforeTheReplacementStays) {
  const string saved = "saved by another program\r\n";
  for (const char* before : {"exchange", "rename"}) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    fake.can_exchange = string(before) == "exchange";
    int renames = 0;
    bool done = false;
    fake.before_call = [&](const string& call) {
      // The backup's rename comes first; the map's is the second.
      if (!done && call == before && (call == "exchange" || ++renames == 2)) {
        done = true;
        fake.file("saving") = saved;
        fake.rename("saving", "e1m1.map", true);
      }
    };
    EXPECT_EQ(run_once(fake), failure(Failure::cannot_write_map)) << before;
    EXPECT_EQ(fake.contents(), (Files{{"e1m1.map", saved}, {"e1m1.bak", MAP}})) << before;
  }
}

// Where writers are held off, one that waited is told; where they cannot
// be, the map is compared with its cleaned text once it is written, and a
// write by another program that landed just after it is found.
TEST(Replacement, AWriterThatCameDuringARewriteInPlaceGetsTheOriginalBack) {
  for (bool guarded : {true, false}) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    fake.hard_link("e1m1.map", "other.map");
    fake.can_guard = guarded;
    fake.writer_came = guarded;
    bool cut = false, written = false;
    fake.before_call = [&](const string& call) {
      if (!guarded && cut && !written) {
        written = true;
        fake.file("e1m1.map") += "written by another program\r\n";
      }
      cut = cut || call == "truncate_here";
    };
    const char* how = guarded ? "guarded" : "compared";
    EXPECT_EQ(run_once(fake), failure(Failure::cannot_write_map)) << how;
    EXPECT_EQ(written, !guarded) << how;
    EXPECT_EQ(fake.file("e1m1.map"), MAP) << how;
    EXPECT_EQ(fake.file("e1m1.bak"), MAP) << how;
    EXPECT_FALSE(fake.has(".e1m1.bak~j")) << how;
  }
}

// As a rollback journal: what an ended run left is settled before anything
// else, whatever state it left the map in.
TEST(Replacement, WhatAnEndedRunLeftIsSettledFirst) {
  struct Left {
    const char* what;
    Files files;
  };
  const Left cases[] = {
      {"a half rewritten map and its journal",
       {{"e1m1.map", "{\r\n}\r\n\"angle\" \"0\"\r\n}\r\n"},
        {"e1m1.bak", MAP},
        {".e1m1.bak~j", MAP}}},
      {"a cleaned map and its journal",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}, {".e1m1.bak~j", MAP}}},
      {"a hidden backup and a hidden new map",
       {{"e1m1.map", MAP}, {".e1m1.bak~b", MAP}, {".e1m1.map~n", CLEANED}}},
      {"an old map set aside", {{"e1m1.map", MAP}, {".e1m1.map~o", MAP}}},
  };
  for (const Left& left : cases) {
    FakeHost fake;
    for (const auto& [name, bytes] : left.files)
      fake.file(name) = bytes;
    EXPECT_EQ(run_once(fake), "done") << left.what;
    EXPECT_EQ(fake.contents(), (Files{{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}})) << left.what;
  }
}

// What may stand at the backup's name, and what it gives.
TEST(Replacement, OnlyWhatMayBeReplacedIsReplacedAtTheBackupsName) {
  struct AtBackup {
    const char* what;
    std::function<void(FakeHost&)> make;
    string ended;
  };
  const string refused = failure(Failure::cannot_create_backup);
  const AtBackup cases[] = {
      {"an older backup", [](FakeHost& f) { f.file("e1m1.bak") = OLD_BACKUP; }, "done"},
      {"the map's own file, linked by an ended run",
       [](FakeHost& f) { f.hard_link("e1m1.map", "e1m1.bak"); }, "done"},
      {"a backup this process may not write",
       [](FakeHost& f) {
         f.file("e1m1.bak") = OLD_BACKUP;
         f.read_only.insert("e1m1.bak");
       },
       refused},
      {"a folder", [](FakeHost& f) { f.folders.insert("e1m1.bak"); }, refused},
  };
  for (const AtBackup& c : cases) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    c.make(fake);
    EXPECT_EQ(run_once(fake), c.ended) << c.what;
    if (c.ended == "done") {
      EXPECT_EQ(fake.contents(), (Files{{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}})) << c.what;
    } else {
      EXPECT_EQ(fake.file("e1m1.map"), MAP) << c.what;
    }
  }
}

// The call that fails, and what the run then says and leaves, on the path
// of the link backup and on that of the journal.
TEST(Replacement, AFailedCallGivesItsMessageAndLeavesTheseFiles) {
  struct Case {
    const char* what;
    bool journal;
    const char* call;
    int skip;
    bool from_then_on;
    Error error;
    string ended;
    Files files;
  };
  const Files untouched = {{"e1m1.map", MAP}};
  const Files backed_up = {{"e1m1.map", MAP}, {"e1m1.bak", MAP}};
  const Files cleaned = {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}};
  const Case cases[] = {
      {"the new file cannot be made", false, "create", 0, false, Error::denied,
       failure(Failure::cannot_write_map), untouched},
      {"the cleaned text does not fit", false, "write", 0, false, Error::no_space,
       failure(Failure::cannot_write_map), untouched},
      {"the map cannot be read", false, "read", 0, false, Error::failed,
       failure(Failure::cannot_read_map), untouched},
      {"the backup may not replace what has its name", false, "rename", 0, false, Error::denied,
       failure(Failure::cannot_create_backup), untouched},
      {"the backup's folder cannot be synced", false, "sync_folder", 0, false, Error::failed,
       failure(Failure::cannot_write_backup), backed_up},
      {"the exchange fails", false, "exchange", 0, false, Error::failed,
       failure(Failure::cannot_write_map), backed_up},
      {"the map's folder cannot be synced", false, "sync_folder", 1, false, Error::failed,
       failure(Failure::cannot_write_folder), cleaned},
      {"the copy does not fit", true, "write", 1, false, Error::no_space,
       failure(Failure::cannot_write_backup), untouched},
      {"the journal cannot be made", true, "link", 1, true, Error::failed,
       failure(Failure::cannot_write_backup), backed_up},
      {"the rewrite fails, and the map is put back", true, "truncate_here", 0, false, Error::failed,
       failure(Failure::cannot_write_map), backed_up},
      {"the rewrite and the put-back fail",
       true,
       "truncate_here",
       0,
       true,
       Error::failed,
       failure(Failure::original_in_journal),
       {{"e1m1.map", MAP}, {"e1m1.bak", MAP}, {".e1m1.bak~j", MAP}}},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    if (c.journal)
      fake.can_carry = false;
    fake.fail(c.call, c.error, c.skip, c.from_then_on);
    EXPECT_EQ(run_once(fake), c.ended) << c.what;
    if (c.ended == failure(Failure::original_in_journal)) {
      // The map may be left half rewritten; the journal holds the original.
      Files files = fake.contents();
      files["e1m1.map"] = MAP;
      EXPECT_EQ(files, c.files) << c.what;
    } else {
      EXPECT_EQ(fake.contents(), c.files) << c.what;
    }
  }
}

TEST(Replacement, NothingChangesWhereTheRunMayNotWrite) {
  for (const char* name : {"e1m1.map", "."}) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    fake.read_only.insert(name);
    EXPECT_EQ(run_once(fake), failure(Failure::cannot_write_map)) << name;
    EXPECT_EQ(fake.contents(), (Files{{"e1m1.map", MAP}})) << name;
  }
}

}  // namespace
