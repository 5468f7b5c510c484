// The sequence that keeps the original safe, on the in-memory host: on each
// of its paths, every call of a run fails in turn, or the run dies there;
// the original is never lost, a failure is always said, and a second run
// always ends as one whole run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "failures.hpp"
#include "fake_host.hpp"
#include "group.hpp"
#include "journal.hpp"
#include "text_model.hpp"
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

// One map's run, alone in its group, as a run given one map makes it.
void clean(const string& name, const filter::Rules& rules, Told& told) {
  replacement::Group group(1);
  group.add(name, rules, told);
  group.finish();
}

// How a run on `name` ended: "done", "unchanged", or the failure, and
// with `cause`, the failure's cause where it has one.
string run_once(FakeHost& fake, const string& name = "e1m1.map", bool cause = false) {
  UsingHost using_host(fake);
  Told told;
  clean(name, filter::Rules{}, told);
  const string& why = told.outcome.why.cause;
  if (told.outcome.failure != Failure::none)
    return failure(told.outcome.failure) + (cause && !why.empty() ? ": " + why : "");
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
    // FAT and exFAT on Windows: a file's number follows its directory
    // entry, so the run's own rename aside changes it.
    {"aside_renumbering",
     [](FakeHost& f) {
       f.can_exchange = f.can_link = false;
       f.renumbers_on_rename = true;
     },
     false},
    {"named_new_files", [](FakeHost& f) { f.can_make_nameless = false; }, false},
    {"journal_hard_link", [](FakeHost& f) { f.hard_link("e1m1.map", "other.map"); }, true},
    {"journal_hard_link_big", [](FakeHost& f) { f.hard_link("e1m1.map", "other.map"); }, true,
     true},
    {"journal_no_carry", [](FakeHost& f) { f.can_carry = false; }, true},
    // Windows: one handle of the map reads, writes and puts it back.
    {"journal_one_handle",
     [](FakeHost& f) {
       f.hard_link("e1m1.map", "other.map");
       f.one_handle = true;
       f.can_exchange = false;
     },
     true, true},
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
  auto take = [&](const string& name) { return texts::take(files, name); };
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

// A mark never names a journal that a signal would take away: from the
// moment the map is marked until the mark goes, a signal leaves the
// journal's name for the next run to put the map back from.
TEST(Replacement, ASignalNeverTakesTheJournalThatTheMarkNames) {
  for (const Path& path : paths) {
    if (!path.in_place)
      continue;
    FakeHost fake;
    make(fake, path);
    std::vector<string> exposed;
    fake.before_call = [&](const string& call) {
      if (fake.has("e1m1.map") && fake.file_at("e1m1.map").marked &&
          fake.removed_on_signal.count(".e1m1.bak~j"))
        exposed.push_back(call);
    };
    EXPECT_EQ(run_once(fake), "done") << path.name;
    EXPECT_TRUE(exposed.empty()) << path.name << ": before " << exposed.front();
  }
}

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
    // Only read: no new file, nothing written, no byte of the map read again.
    for (const string& call : fake.calls)
      EXPECT_TRUE(call != "link" && call != "rename" && call != "exchange" && call != "create" &&
                  call != "write" && call != "read_at")
          << how << ": " << call;
  }
}

// Nothing is written until the cleaned text first differs from the map's
// bytes; the bytes before are then copied from the map. Wherever that
// first difference falls, the new map is the cleaned text.
TEST(Replacement, TheNewFileBeginsWhereTheCleanedTextFirstDiffers) {
  struct Case {
    const char* what;
    string map;
  };
  const Case cases[] = {
      {"the first line goes", MAP + KEPT_LINES},
      {"the last line goes, blocks after the start", KEPT_LINES + MAP},
      {"a bare LF at the end", KEPT_LINES + "}\n"},
      {"a CR that reading drops", KEPT_LINES + "a\rb\r\n"},
      {"the Ctrl-Z that ends the data", KEPT_LINES + "\x1a"},
      {"none: a last line without its end stays so", KEPT_LINES + "}"},
      {"none: Ctrl-Z bytes kept with the map's line ends", KEPT_LINES + "\x1a\x1a"},
  };
  for (const Case& c : cases) {
    const bool keep_ends = string(c.what).find("line ends") != string::npos;
    const model::Run expected = model::clean(c.map);
    FakeHost fake;
    fake.file("e1m1.map") = c.map;
    UsingHost using_host(fake);
    Told told;
    filter::Rules rules;
    rules.keep_line_ends = keep_ends;
    clean("e1m1.map", rules, told);
    const bool changes = expected.changes && !keep_ends;
    EXPECT_EQ(told.outcome.failure, Failure::none) << c.what;
    EXPECT_EQ(told.outcome.unchanged, !changes) << c.what;
    const Files after = changes ? Files{{"e1m1.map", expected.map}, {"e1m1.bak", c.map}}
                                : Files{{"e1m1.map", c.map}};
    EXPECT_EQ(fake.contents(), after) << c.what;
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "create"), changes ? 1 : 0)
        << c.what;
  }
}

// Another program saves the map anew (a new file renamed over it) just
// before the step that would replace it: its save stays, and no name of
// the old map is left at the backup's.
TEST(Replacement, ASaveByAnotherProgramJustBeforeTheReplacementStays) {
  const string saved = "saved by another program\r\n";
  for (const char* before : {"exchange", "rename", "rename, renumbering"}) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    fake.can_exchange = string(before) == "exchange";
    // FAT, which renumbers, has no links either.
    fake.renumbers_on_rename = string(before) == "rename, renumbering";
    fake.can_link = !fake.renumbers_on_rename;
    int renames = 0;
    bool done = false;
    // A backup linked takes its name in one step; a copy is renamed to it
    // first, and the map's own rename comes after.
    const int map_rename = fake.can_link ? 1 : 2;
    fake.before_call = [&](const string& call) {
      if (!done && string(before).rfind(call, 0) == 0 &&
          (call == "exchange" || ++renames == map_rename)) {
        done = true;
        fake.file("saving") = saved;
        fake.rename("saving", "e1m1.map", true);
      }
    };
    EXPECT_EQ(run_once(fake), failure(Failure::cannot_write_map)) << before;
    EXPECT_EQ(fake.contents(), (Files{{"e1m1.map", saved}})) << before;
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

// A program that writes the map just as the run passes its lock over to
// a handle for writing, to rewrite it in place, changed it: the run says
// so, and it was no other run.
TEST(Replacement, AWriteWhileTheLockPassesOverIsAChangeNotAnotherRun) {
  FakeHost fake;
  fake.file("e1m1.map") = MAP;
  fake.hard_link("e1m1.map", "other.map");
  const string line = "written by another program\r\n";
  bool written = false;
  fake.before_call = [&](const string& call) {
    if (call == "reopen" && !written) {
      written = true;
      fake.file("e1m1.map") += line;
    }
  };
  EXPECT_EQ(run_once(fake, "e1m1.map", true),
            failure(Failure::cannot_write_map) + ": " + cause::CHANGED);
  EXPECT_TRUE(written);
  EXPECT_EQ(fake.file("e1m1.map"), MAP + line);
  EXPECT_FALSE(fake.has("e1m1.bak"));
}

// What an ended run left is settled before anything else, and only where
// it is proven a run's own: a journal by the mark on the map's file, which
// names it with its identity, or, where there is no mark, by being the
// backup's own file or holding its bytes; the map by being still what a
// rewrite or a put-back may leave. A file that no run made is never read
// into the map, removed or renamed, and where the run needs its name, the
// run fails and says so.
TEST(Replacement, WhatAnEndedRunLeftIsSettledOnlyWhereItIsProven) {
  // A rewrite cut off: the cleaned text's first bytes over the original's.
  const string TORN = CLEANED + MAP.substr(CLEANED.size());
  const string SAVED = "saved since\r\n";
  const string NOTES = "the user's own notes\r\n";
  const string not_made = failure(Failure::cannot_write_map) + ": ";
  const string not_made_mark = not_made + "its mark names a file no run made";
  // The mark a rewrite leaves on `map`, naming `journal` as it names the
  // file at `as`.
  auto mark = [](FakeHost& f, const string& map, const string& journal, const string& as,
                 const filter::Rules& rules = filter::Rules{}) {
    const FakeHost::File& file = f.file_at(as);
    journal::Mark made{1,    f.file_at(map).number, journal,
                       1,    file.number,           static_cast<std::int64_t>(file.bytes.size()),
                       rules};
    f.set_mark(map, journal::text_of(made));
  };
  // A map whose run kept the zero line of a key.
  const string LIT = texts::crlf({"{", "\"light\" \"0\"", "\"angle\" \"0\"", "}"});
  const string LIT_KEPT = texts::crlf({"{", "\"light\" \"0\"", "}"});
  // A map with two names, rewritten in place when it was cut off.
  auto linked = [](FakeHost& f) { f.hard_link("e1m1.map", "other.map"); };
  // The same, its journal a second name of the backup, its file marked:
  // what a run cut off in its rewrite leaves, the map then holding `text`.
  auto cut_off_rewrite = [&](FakeHost& f, const string& text) {
    f.file("e1m1.map") = text;
    linked(f);
    f.file("e1m1.bak") = MAP;
    f.hard_link("e1m1.bak", ".e1m1.bak~j");
    mark(f, "e1m1.map", ".e1m1.bak~j", "e1m1.bak");
  };
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> make;
    string name;  // the run's map
    string ended;
    Files after;
  };
  const Case cases[] = {
      {"a half rewritten map, and a journal of the backup's bytes",
       [&](FakeHost& f) {
         f.file("e1m1.map") = TORN;
         f.file("e1m1.bak") = f.file(".e1m1.bak~j") = MAP;
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a cleaned map, and the journal the backup's own file",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file("e1m1.bak") = MAP;
         f.hard_link("e1m1.bak", ".e1m1.bak~j");
       },
       "e1m1.map",
       "unchanged",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a map saved since the cut, beside its journal",
       [&](FakeHost& f) {
         f.file("e1m1.map") = SAVED;
         f.file("e1m1.bak") = f.file(".e1m1.bak~j") = MAP;
       },
       "e1m1.map",
       failure(Failure::original_in_journal) +
           ": a run on it was cut off, and it changed since; the original is in .e1m1.bak~j",
       {{"e1m1.map", SAVED}, {"e1m1.bak", MAP}, {".e1m1.bak~j", MAP}}},
      {"a file at the journal's name that no run made",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.file(".e1m1.bak~j") = NOTES;
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}, {".e1m1.bak~j", NOTES}}},
      {"the same, where the run needs the journal's name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         linked(f);
         f.file(".e1m1.bak~j") = NOTES;
       },
       "e1m1.map",
       not_made + ".e1m1.bak~j is not a file a run made",
       {{"e1m1.map", MAP}, {"other.map", MAP}, {".e1m1.bak~j", NOTES}}},
      {"a link at the journal's name, to the backup",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.file("e1m1.bak") = "an older backup\r\n";
         f.symlinks[".e1m1.bak~j"] = "e1m1.bak";
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a FIFO at the journal's name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.others.insert(".e1m1.bak~j");
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a marked map, half rewritten",
       [&](FakeHost& f) { cut_off_rewrite(f, TORN); },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"other.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a marked map, come to by its other name",
       [&](FakeHost& f) { cut_off_rewrite(f, TORN); },
       "other.map",
       "done",
       {{"e1m1.map", CLEANED}, {"other.map", CLEANED}, {"e1m1.bak", MAP}, {"other.bak", MAP}}},
      {"a marked map whose backup was removed after the cut",
       [&](FakeHost& f) {
         f.file("e1m1.map") = TORN;
         linked(f);
         f.file(".e1m1.bak~j") = MAP;
         mark(f, "e1m1.map", ".e1m1.bak~j", ".e1m1.bak~j");
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"other.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a marked map whose journal is gone, the backup its own file",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         linked(f);
         f.file("e1m1.bak") = MAP;
         mark(f, "e1m1.map", ".e1m1.bak~j", "e1m1.bak");
       },
       "e1m1.map",
       "unchanged",
       {{"e1m1.map", CLEANED}, {"other.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a marked map saved in place since the cut",
       [&](FakeHost& f) { cut_off_rewrite(f, SAVED); },
       "e1m1.map",
       failure(Failure::original_in_journal) +
           ": a run on it was cut off, and it changed since; the original is in .e1m1.bak~j",
       {{"e1m1.map", SAVED}, {"other.map", SAVED}, {"e1m1.bak", MAP}, {".e1m1.bak~j", MAP}}},
      {"a marked map saved by a new file renamed over it, run by that name",
       [&](FakeHost& f) {
         cut_off_rewrite(f, TORN);
         f.file("saving") = SAVED;
         f.rename("saving", "e1m1.map", true);
       },
       "e1m1.map",
       failure(Failure::original_in_journal) +
           ": a run on it was cut off, and it changed since; the original is in .e1m1.bak~j",
       {{"e1m1.map", SAVED}, {"other.map", TORN}, {"e1m1.bak", MAP}, {".e1m1.bak~j", MAP}}},
      // The journal the mark names no longer stands beside a name of the
      // map's file: nothing proves it the run's own.
      {"the same, run by the other name, which leads to the half rewritten file",
       [&](FakeHost& f) {
         cut_off_rewrite(f, TORN);
         f.file("saving") = SAVED;
         f.rename("saving", "e1m1.map", true);
       },
       "other.map",
       not_made_mark,
       {{"e1m1.map", SAVED}, {"other.map", TORN}, {"e1m1.bak", MAP}, {".e1m1.bak~j", MAP}}},
      {"a copy of a marked map, its attributes kept, beside a copy of its journal",
       [&](FakeHost& f) {
         f.file("saved/e1m1.map") = TORN;
         f.file("saved/.e1m1.bak~j") = MAP;
         mark(f, "saved/e1m1.map", "saved/.e1m1.bak~j", "saved/.e1m1.bak~j");
         f.file("e1m1.map") = TORN;
         f.file("e1m1.bak") = f.file(".e1m1.bak~j") = MAP;
         f.set_mark("e1m1.map", f.file_at("saved/e1m1.map").mark);
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED},
        {"e1m1.bak", MAP},
        {"saved/e1m1.map", TORN},
        {"saved/.e1m1.bak~j", MAP}}},
      {"a marked map cut off while its run kept a key: proven by the mark's rules",
       [&](FakeHost& f) {
         f.file("e1m1.map") = LIT_KEPT + LIT.substr(LIT_KEPT.size());
         linked(f);
         f.file("e1m1.bak") = LIT;
         f.hard_link("e1m1.bak", ".e1m1.bak~j");
         mark(f, "e1m1.map", ".e1m1.bak~j", "e1m1.bak", filter::Rules{{"light"}, false});
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED.substr(0, 3) + "}\r\n"},
        {"other.map", CLEANED.substr(0, 3) + "}\r\n"},
        {"e1m1.bak", LIT}}},
      {"a marked map whose journal is another file of the same bytes",
       [&](FakeHost& f) {
         f.file("e1m1.map") = TORN;
         linked(f);
         f.file(".e1m1.bak~j") = MAP;
         mark(f, "e1m1.map", ".e1m1.bak~j", "e1m1.map");
       },
       "e1m1.map",
       not_made_mark,
       {{"e1m1.map", TORN}, {"other.map", TORN}, {".e1m1.bak~j", MAP}}},
      {"a hidden backup that is the map's own file, and a cleaned map cut off",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.hard_link("e1m1.map", ".e1m1.bak~b");
         f.file(".e1m1.map~n") = CLEANED.substr(0, 3);
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a copy of the map cut off under the backup's hidden name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.file(".e1m1.bak~b") = MAP.substr(0, 7);
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a file that no run made at the backup's hidden name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.file(".e1m1.bak~b") = NOTES;
       },
       "e1m1.map",
       not_made + ".e1m1.bak~b is not a file a run made",
       {{"e1m1.map", MAP}, {".e1m1.bak~b", NOTES}}},
      {"a file that no run made at the cleaned map's hidden name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = MAP;
         f.file(".e1m1.map~n") = NOTES;
       },
       "e1m1.map",
       not_made + ".e1m1.map~n is not a file a run made",
       {{"e1m1.map", MAP}, {".e1m1.map~n", NOTES}}},
      {"a clean map beside the old map set aside, the backup's own file",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file("e1m1.bak") = MAP;
         f.hard_link("e1m1.bak", ".e1m1.map~o");
       },
       "e1m1.map",
       "unchanged",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"a clean map beside a file set aside that no run made",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file(".e1m1.map~o") = NOTES;
       },
       "e1m1.map",
       "unchanged",
       {{"e1m1.map", CLEANED}, {".e1m1.map~o", NOTES}}},
      {"the map set aside, the backup its own file",
       [&](FakeHost& f) {
         f.file("e1m1.bak") = MAP;
         f.hard_link("e1m1.bak", ".e1m1.map~o");
       },
       "e1m1.map",
       "done",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      {"the map's name free, and a file set aside that is not the backup",
       [&](FakeHost& f) {
         f.file("e1m1.bak") = MAP;
         f.file(".e1m1.map~o") = NOTES;
       },
       "e1m1.map",
       failure(Failure::cannot_open),
       {{"e1m1.bak", MAP}, {".e1m1.map~o", NOTES}}},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    c.make(fake);
    EXPECT_EQ(run_once(fake, c.name, true), c.ended) << c.what;
    EXPECT_EQ(fake.contents(), c.after) << c.what;
    for (const char* name : {"e1m1.map", "other.map"}) {
      if (fake.has(name)) {
        EXPECT_TRUE(c.ended.rfind("failure", 0) == 0 || !fake.file_at(name).marked)
            << c.what << ": the mark stays on " << name;
      }
    }
  }
}

// The mark that names the journal is on the disk before the first byte of
// the map is rewritten, and goes once the rewrite is whole.
TEST(Replacement, TheMarkIsOnTheDiskBeforeTheMapIsRewritten) {
  for (bool linked : {true, false}) {
    FakeHost fake;
    fake.file("e1m1.map") = MAP;
    if (linked)
      fake.hard_link("e1m1.map", "other.map");
    else
      fake.can_carry = false;
    const std::uint64_t map = fake.file_at("e1m1.map").number;
    bool marked_before_rewrite = false;
    fake.before_call = [&](const string& call) {
      if (call == "truncate_here")
        marked_before_rewrite = fake.file_at("e1m1.map").mark_on_disk;
    };
    const char* how = linked ? "linked" : "one name";
    EXPECT_EQ(run_once(fake), "done") << how;
    EXPECT_TRUE(marked_before_rewrite) << how;
    EXPECT_EQ(fake.written_unmarked.count(map), 0u) << how;
    EXPECT_FALSE(fake.file_at("e1m1.map").marked) << how;
    EXPECT_EQ(fake.file("e1m1.map"), CLEANED) << how;
  }
}

// Where the file system keeps no mark, a run through another name of a map
// could not find its journal: a map with other names is not rewritten in
// place. One with one name is, its journal found beside its backup.
TEST(Replacement, WithoutMarksAMapWithOtherNamesIsNotRewrittenInPlace) {
  for (bool linked : {true, false}) {
    FakeHost fake;
    fake.can_mark = false;
    fake.file("e1m1.map") = MAP;
    Files after = {{"e1m1.map", MAP}};
    if (linked) {
      fake.hard_link("e1m1.map", "other.map");
      after["other.map"] = MAP;
    } else {
      fake.can_carry = false;
      after = {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}};
    }
    const char* how = linked ? "linked" : "one name";
    EXPECT_EQ(
        run_once(fake, "e1m1.map", true),
        linked ? failure(Failure::cannot_write_map) + ": its file system keeps no mark of a rewrite"
               : "done")
        << how;
    EXPECT_EQ(fake.contents(), after) << how;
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
      {"the backup may not take its name, by a link or a copy", false, "link", 0, true,
       Error::denied, failure(Failure::cannot_create_backup), untouched},
      // A map that is not replaced leaves no name of its file at the backup's.
      {"the backup's folder cannot be synced", false, "sync_folder", 0, false, Error::failed,
       failure(Failure::cannot_write_backup), untouched},
      {"the exchange fails", false, "exchange", 0, false, Error::failed,
       failure(Failure::cannot_write_map), untouched},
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

// A restore: a map cleaned before, its cleaned text beside the original
// as its backup, given the original back on each path of a run that
// replaces a map (but the older backup's, which a restore never meets).
void restore(const string& name, const filter::Rules& rules, Told& told) {
  replacement::Group group(1, replacement::Task::restore);
  group.add(name, rules, told);
  group.finish();
}

string restore_once(FakeHost& fake, bool cause = false, const filter::Rules& rules = {}) {
  UsingHost using_host(fake);
  Told told;
  restore("e1m1.map", rules, told);
  const string& why = told.outcome.why.cause;
  if (told.outcome.failure != Failure::none)
    return failure(told.outcome.failure) + (cause && !why.empty() ? ": " + why : "");
  return told.outcome.unchanged ? "unchanged" : "done";
}

void make_restore(FakeHost& fake, const Path& path) {
  fake.file("e1m1.map") = cleaned(path);
  fake.file("e1m1.bak") = original(path);
  path.make(fake);
}

// What is wrong with the files a restore left, or "". The backup is never
// written, moved or removed; the map is its cleaned text or the backup's
// bytes, torn only while the journal holds those, and missing only while
// its cleaned text is set aside.
string restore_broken(const FakeHost& fake, const Path& path, std::uint64_t backup,
                      const string& ended) {
  const string& old = cleaned(path);
  const string& restored = original(path);
  Files files = fake.contents();
  auto take = [&](const string& name) { return texts::take(files, name); };
  string map = take("e1m1.map");
  if (take("e1m1.bak") != restored || fake.file_at("e1m1.bak").number != backup)
    return "the backup changed";
  bool journal = files.count(".e1m1.bak~j") > 0 && take(".e1m1.bak~j") == restored;
  bool aside = map == "<none>" && files.count(".e1m1.map~o") > 0 && take(".e1m1.map~o") == old;
  if (map != old && map != restored && !journal && !aside)
    return "the map is neither its cleaned text nor the backup's bytes";
  if (ended == "done" && map != restored)
    return "a restore said it was done, but did not do it";
  if (ended.rfind("failure", 0) == 0 && map != old &&
      ended != failure(Failure::original_in_journal) &&
      ended != failure(Failure::cannot_write_folder))
    return "a failed restore changed the map without saying so";
  if (fake.has("other.map") && fake.file_at("other.map").number != fake.file_at("e1m1.map").number)
    return "the map's other name no longer leads to it";
  files.erase("other.map");
  for (const auto& [name, bytes] : files)
    if (ended == "done" || name[0] != '.')
      return "left behind: " + name;
  return "";
}

// After any first restore, a second one ends as one whole restore does; and
// a plain run, on what a dead one left, as one whole run does.
string second_restore_broken(FakeHost& fake, const Path& path, std::uint64_t backup) {
  fake.restart();
  fake.writer_came = false;
  string ended = restore_once(fake);
  if (ended != "done" && ended != "unchanged")
    return "the second restore ended with " + ended;
  return restore_broken(fake, path, backup, "done");
}

string plain_run_broken(FakeHost& fake, const Path& path) {
  fake.restart();
  string ended = run_once(fake);
  if (ended != "done" && ended != "unchanged")
    return "the plain run ended with " + ended;
  if (fake.file("e1m1.map") != cleaned(path) || fake.file("e1m1.bak") != original(path))
    return "the plain run did not end with the cleaned map and the original as the backup";
  return broken(fake, path, "done");
}

class ReplacementOnEveryRestorePath : public ::testing::TestWithParam<Path> {};

TEST_P(ReplacementOnEveryRestorePath, AFailureAnywhereLosesNothingAndIsSaid) {
  const Path& path = GetParam();
  FakeHost clean;
  make_restore(clean, path);
  const std::uint64_t backup = clean.file_at("e1m1.bak").number;
  ASSERT_EQ(restore_once(clean), "done");
  ASSERT_EQ(restore_broken(clean, path, backup, "done"), "");
  ASSERT_EQ(unheld_name_operation(clean), "");
  ASSERT_TRUE(clean.removed_on_signal.empty());
  const std::vector<string> calls = clean.calls;
  for (Error error : {Error::failed, Error::no_space, Error::denied}) {
    std::map<string, int> seen;
    for (const string& call : calls) {
      FakeHost fake;
      make_restore(fake, path);
      fake.fail(call, error, seen[call]++);
      string ended = restore_once(fake);
      string where = call + " #" + std::to_string(seen[call]) + " failing: " + ended;
      EXPECT_EQ(restore_broken(fake, path, backup, ended), "") << where;
      EXPECT_TRUE(fake.removed_on_signal.empty()) << where;
      EXPECT_EQ(second_restore_broken(fake, path, backup), "") << where;
    }
  }
}

TEST_P(ReplacementOnEveryRestorePath, ARestoreThatDiesAnywhereIsFinishedOrUndoneByTheNextRun) {
  const Path& path = GetParam();
  FakeHost clean;
  make_restore(clean, path);
  const std::uint64_t backup = clean.file_at("e1m1.bak").number;
  ASSERT_EQ(restore_once(clean), "done");
  for (std::size_t n = 1; n <= clean.calls.size(); ++n) {
    string where = "dead at call " + std::to_string(n) + " (" + clean.calls[n - 1] + ")";
    for (bool plain : {false, true}) {
      FakeHost fake;
      make_restore(fake, path);
      fake.die_at(n);
      restore_once(fake);
      fake.restart();
      EXPECT_EQ(restore_broken(fake, path, backup, "dead"), "") << where;
      EXPECT_EQ(plain ? plain_run_broken(fake, path) : second_restore_broken(fake, path, backup),
                "")
          << where << (plain ? ", then a plain run" : ", then a restore");
    }
  }
}

std::vector<Path> restore_paths() {
  std::vector<Path> chosen;
  for (const Path& path : paths)
    if (string(path.name) != "older_backup")
      chosen.push_back(path);
  return chosen;
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplacementOnEveryRestorePath, ::testing::ValuesIn(restore_paths()),
                         [](const auto& info) { return string(info.param.name); });

// A restore goes on only where the map is what cleaning its backup gives,
// by the rules given, or holds its bytes already; nothing changes
// otherwise, and the backup never does.
TEST(Replacement, ARestoreGoesOnOnlyWhereTheMapIsItsBackupCleaned) {
  const string LIT = texts::crlf({"{", "\"light\" \"0\"", "\"angle\" \"0\"", "}"});
  const string LIT_KEPT = texts::crlf({"{", "\"light\" \"0\"", "}"});
  const string EDITED = CLEANED + "\"origin\" \"1 2 3\"\r\n";
  const string refused = failure(Failure::cannot_write_map) + ": " + cause::NOT_CLEANED_BACKUP;
  const filter::Rules keep_light{{"light"}, false};
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> make;
    filter::Rules rules;
    string ended;
    Files after;
  };
  const Case cases[] = {
      {"the cleaned map",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file("e1m1.bak") = MAP;
       },
       {},
       "done",
       {{"e1m1.map", MAP}, {"e1m1.bak", MAP}}},
      {"a map edited since",
       [&](FakeHost& f) {
         f.file("e1m1.map") = EDITED;
         f.file("e1m1.bak") = MAP;
       },
       {},
       refused,
       {{"e1m1.map", EDITED}, {"e1m1.bak", MAP}}},
      {"a map cleaned with a key kept, restored without it",
       [&](FakeHost& f) {
         f.file("e1m1.map") = LIT_KEPT;
         f.file("e1m1.bak") = LIT;
       },
       {},
       refused,
       {{"e1m1.map", LIT_KEPT}, {"e1m1.bak", LIT}}},
      {"the same, restored with it",
       [&](FakeHost& f) {
         f.file("e1m1.map") = LIT_KEPT;
         f.file("e1m1.bak") = LIT;
       },
       keep_light,
       "done",
       {{"e1m1.map", LIT}, {"e1m1.bak", LIT}}},
      {"a map restored before",
       [&](FakeHost& f) { f.file("e1m1.map") = f.file("e1m1.bak") = MAP; },
       {},
       "unchanged",
       {{"e1m1.map", MAP}, {"e1m1.bak", MAP}}},
      {"no backup",
       [&](FakeHost& f) { f.file("e1m1.map") = CLEANED; },
       {},
       failure(Failure::cannot_open_backup),
       {{"e1m1.map", CLEANED}}},
      {"a link at the backup's name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file("real.bak") = MAP;
         f.symlinks["e1m1.bak"] = "real.bak";
       },
       {},
       failure(Failure::cannot_open_backup),
       {{"e1m1.map", CLEANED}, {"real.bak", MAP}}},
      {"a backup that is no text",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file("e1m1.bak") = string("{\r\n\0}\r\n", 6);
       },
       {},
       refused,
       {{"e1m1.map", CLEANED}, {"e1m1.bak", string("{\r\n\0}\r\n", 6)}}},
      {"a backup that cannot be read",
       [&](FakeHost& f) {
         f.file("e1m1.map") = CLEANED;
         f.file("e1m1.bak") = MAP;
         f.fail("read", Error(Error::failed, host::Cause::io_error), 0, true);
       },
       {},
       failure(Failure::cannot_read_backup) + ": Input/output error",
       {{"e1m1.map", CLEANED}, {"e1m1.bak", MAP}}},
      // What a cleaning run stopped after linking the backup's hidden name
      // left, its map cleaned by other rules before.
      {"a second name of the map at the backup's hidden name",
       [&](FakeHost& f) {
         f.file("e1m1.map") = LIT_KEPT;
         f.file("e1m1.bak") = LIT;
         f.hard_link("e1m1.map", ".e1m1.bak~b");
       },
       keep_light,
       "done",
       {{"e1m1.map", LIT}, {"e1m1.bak", LIT}}},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    c.make(fake);
    EXPECT_EQ(restore_once(fake, true, c.rules), c.ended) << c.what;
    EXPECT_EQ(fake.contents(), c.after) << c.what;
  }
}

// A map restored before is only read: nothing is made or written.
TEST(Replacement, ARestoreOfAMapThatHoldsItsBackupsBytesChangesNoFile) {
  FakeHost fake;
  fake.file("e1m1.map") = fake.file("e1m1.bak") = MAP;
  const FakeHost::File before = fake.file_at("e1m1.map");
  EXPECT_EQ(restore_once(fake), "unchanged");
  EXPECT_EQ(fake.file_at("e1m1.map").changed, before.changed);
  for (const string& call : fake.calls)
    EXPECT_TRUE(call != "link" && call != "rename" && call != "exchange" && call != "create" &&
                call != "write" && call != "copy")
        << call;
}

// Another program that writes the backup while the restore reads it, or
// the map while it is restored in place, keeps what it wrote.
TEST(Replacement, AWriteByAnotherProgramDuringARestoreStays) {
  const string written = "written by another program\r\n";
  for (bool in_place : {false, true}) {
    FakeHost fake;
    fake.file("e1m1.map") = CLEANED;
    fake.file("e1m1.bak") = MAP;
    if (in_place)
      fake.hard_link("e1m1.map", "other.map");
    bool done = false;
    fake.before_call = [&](const string& call) {
      if (!done && call == "copy") {
        done = true;
        fake.file("e1m1.bak") += written;
      }
    };
    const char* how = in_place ? "in place" : "by a new file";
    EXPECT_EQ(restore_once(fake, true),
              failure(Failure::cannot_read_backup) + ": " + cause::CHANGED)
        << how;
    EXPECT_EQ(fake.file("e1m1.map"), CLEANED) << how;
    EXPECT_EQ(fake.file("e1m1.bak"), MAP + written) << how;
    EXPECT_FALSE(fake.has(".e1m1.bak~j")) << how;
    EXPECT_FALSE(fake.has(".e1m1.map~n")) << how;
  }
  for (bool guarded : {true, false}) {
    FakeHost fake;
    fake.file("e1m1.map") = CLEANED;
    fake.file("e1m1.bak") = MAP;
    fake.hard_link("e1m1.map", "other.map");
    fake.can_guard = guarded;
    fake.writer_came = guarded;
    bool cut = false, done = false;
    fake.before_call = [&](const string& call) {
      if (!guarded && cut && !done) {
        done = true;
        fake.file("e1m1.map") += written;
      }
      cut = cut || call == "truncate_here";
    };
    const char* how = guarded ? "guarded" : "compared";
    EXPECT_EQ(restore_once(fake), failure(Failure::cannot_write_map)) << how;
    EXPECT_EQ(fake.file("e1m1.map"), CLEANED) << how;
    EXPECT_EQ(fake.file("e1m1.bak"), MAP) << how;
    EXPECT_FALSE(fake.has(".e1m1.bak~j")) << how;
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
