// What a killed run left, and what others left at its names: a run proves
// each before it trusts it. A user's save after a cut-off rewrite stays; a
// journal that another user planted, or a link at its name, is never read
// into the map; another program that has the map open for writing is told
// apart; two runs through two names of one map never abort each other; a
// root run never follows another user's link. Real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fault_library.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using Files = std::map<string, string>;
using faults::find_call;
using faults::preload;
using faults::runs_under_launcher;
using texts::shown;

const string& original() {
  return texts::several_blocks();
}

// A map with a second name, whose run rewrites it in place.
void hard_linked(const Folder& folder) {
  folder.write("e1m1.map", original());
  std::filesystem::create_hard_link(at(folder, "e1m1.map"), at(folder, "other.map"));
}

// The calls of a whole run on a hard-linked map.
std::vector<string> calls_of_a_rewrite() {
  Folder folder, logs;
  hard_linked(folder);
  run(folder.path(), {"e1m1.map"}, preload(logs.path() + "/calls", "none", 0));
  return faults::lines_of(logs.path() + "/calls");
}

const string SAVED = "saved by the user after the cut\r\n";

// A rewrite in place killed before it cut the map to its cleaned length;
// then the user saves the map in place, by a new file renamed over it, or
// deleted and made anew; then a run. The save is kept, the original too,
// and the run says why it did not clean the map.
TEST(Leftovers, ASaveAfterACutOffRewriteIsKept) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const std::vector<string> calls = calls_of_a_rewrite();
  const std::size_t cut = find_call(calls, "ftruncate", 0);
  ASSERT_LT(cut, calls.size());
  for (const char* save : {"in place", "by rename", "anew"}) {
    Folder folder;
    hard_linked(folder);
    Result killed = run(folder.path(), {"e1m1.map"}, preload("", "SIGKILL", cut + 1));
    ASSERT_EQ(killed.status, 128 + 9) << shown(killed.err);
    ASSERT_TRUE(folder.read("e1m1.map") != original()) << "the rewrite had not begun";
    const string torn = folder.read("e1m1.map");
    if (string(save) == "in place") {
      folder.write("e1m1.map", SAVED);
    } else if (string(save) == "by rename") {
      folder.write("saving", SAVED);
      std::filesystem::rename(at(folder, "saving"), at(folder, "e1m1.map"));
    } else {
      std::filesystem::remove(at(folder, "e1m1.map"));
      folder.write("e1m1.map", SAVED);
    }
    Result r = run(folder.path(), {"e1m1.map"});
    EXPECT_EQ(r.status, 1) << save;
    EXPECT_EQ(r.err, texts::error(" : Can't write e1m1.map - original kept in e1m1.bak",
                                  "a run on it was cut off, and it changed since; the original "
                                  "is in .e1m1.bak~j"))
        << save << ": " << shown(r.err);
    Files expected = {{"e1m1.map", SAVED},
                      {"other.map", string(save) == "in place" ? SAVED : torn},
                      {"e1m1.bak", original()},
                      {".e1m1.bak~j", original()}};
    EXPECT_TRUE(folder.contents() == expected) << save;
    // The other name leads to the half rewritten file, whose mark names a
    // journal that no longer stands beside a name of that file: nothing
    // proves it the file's own, so it is not read, and nothing changes.
    if (string(save) != "in place") {
      Result other = run(folder.path(), {"other.map"});
      EXPECT_EQ(other.status, 1) << save;
      EXPECT_EQ(other.err,
                texts::error(" : Can't write other.map", "its mark names a file no run made"))
          << save << ": " << shown(other.err);
      EXPECT_TRUE(folder.contents() == expected) << save;
    }
  }
}

// The run through the map's other name of a killed run finds the journal
// by the mark on the map's own file, and puts the map back first.
TEST(Leftovers, ARunThroughTheOtherNamePutsTheMapBack) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const std::vector<string> calls = calls_of_a_rewrite();
  const std::size_t cut = find_call(calls, "ftruncate", 0);
  ASSERT_LT(cut, calls.size());
  Folder folder;
  hard_linked(folder);
  run(folder.path(), {"e1m1.map"}, preload("", "SIGKILL", cut + 1));
  Result r = run(folder.path(), {"other.map"});
  EXPECT_EQ(r.status, 0) << shown(r.err);
  EXPECT_EQ(r.out, texts::success("other", 500, 2500));
  const string cleaned = folder.read("other.map");
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", cleaned},
                                      {"other.map", cleaned},
                                      {"e1m1.bak", original()},
                                      {"other.bak", original()}}));
}

// A rewrite in place by the keys of a list, killed before it cut the map to
// its cleaned length: a later run by the same list puts the map back from
// its journal, whose mark holds the keys the torn text is proven by, and
// cleans it by them.
TEST(Leftovers, ARewriteByTheKeysOfAListIsPutBackByTheSameList) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const string light = "{\r\n\"classname\" \"light\"\r\n\"light\" \"0\"\r\n";
  const string map = texts::repeat(light + "\"angle\" \"0\"\r\n}\r\n", 500);
  const string cleaned = texts::repeat(light + "}\r\n", 500);
  const std::vector<string> args = {"--keep-from", "keys", "e1m1.map"};
  auto set_up = [&](const Folder& folder) {
    folder.write("e1m1.map", map);
    folder.write("keys", "light  # a light's level\n");
    std::filesystem::create_hard_link(at(folder, "e1m1.map"), at(folder, "other.map"));
  };
  Folder logs, whole;
  set_up(whole);
  run(whole.path(), args, preload(logs.path() + "/calls", "none", 0));
  const std::vector<string> calls = faults::lines_of(logs.path() + "/calls");
  const std::size_t cut = find_call(calls, "ftruncate", 0);
  ASSERT_LT(cut, calls.size());
  Folder folder;
  set_up(folder);
  Result killed = run(folder.path(), args, preload("", "SIGKILL", cut + 1));
  ASSERT_EQ(killed.status, 128 + 9) << shown(killed.err);
  ASSERT_NE(folder.read("e1m1.map"), map) << "the rewrite had not begun";
  ASSERT_EQ(folder.read(".e1m1.bak~j"), map);
  Result r = run(folder.path(), args);
  EXPECT_EQ(r.status, 0) << shown(r.err);
  EXPECT_EQ(r.out, texts::success("e1m1", 500, 2500));
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", cleaned},
                                      {"other.map", cleaned},
                                      {"e1m1.bak", map},
                                      {"keys", "light  # a light's level\n"}}));
}

// A file at the journal's name that another user planted in a sticky
// folder: never read into the map, never removed; the map that must be
// rewritten in place is not, and the run says why.
TEST(Leftovers, APlantedJournalIsNeverReadIntoTheMap) {
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  for (bool linked : {false, true}) {
    Folder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
    linked ? hard_linked(folder) : folder.write("e1m1.map", original());
    std::vector<string> plant = AS_NOBODY;
    plant.insert(plant.end(), {"sh", "-c", "printf 'planted\\r\\n' > .e1m1.bak~j"});
    ASSERT_EQ(run(folder.path(), {}, plant).status, 0) << "could not plant the journal";
    const string planted = folder.read(".e1m1.bak~j");
    Result r = run(folder.path(), {"e1m1.map"});
    const char* how = linked ? "linked" : "one name";
    EXPECT_EQ(folder.read(".e1m1.bak~j"), planted) << how;
    if (linked) {
      EXPECT_EQ(r.status, 1) << how;
      EXPECT_EQ(r.err, texts::cannot_write("e1m1.map", ".e1m1.bak~j is another user's file"))
          << how << ": " << shown(r.err);
      EXPECT_EQ(folder.read("e1m1.map"), original()) << how;
    } else {
      EXPECT_EQ(r.status, 0) << how << ": " << shown(r.err);
      EXPECT_EQ(folder.read("e1m1.bak"), original()) << how;
    }
  }
}

// A link at the journal's name, to a file the user may not read: the run
// never follows it, and the linked file's bytes reach no map.
TEST(Leftovers, ALinkAtTheJournalsNameIsNeverFollowed) {
  if (windows_program())
    GTEST_SKIP() << "the links here are POSIX symbolic links";
  for (bool linked : {false, true}) {
    Folder folder;
    linked ? hard_linked(folder) : folder.write("e1m1.map", original());
    folder.write("secret", "the key of another user\r\n");
    std::filesystem::create_symlink("secret", at(folder, ".e1m1.bak~j"));
    Result r = run(folder.path(), {"e1m1.map"});
    const char* how = linked ? "linked" : "one name";
    EXPECT_EQ(folder.read("e1m1.map").find("the key"), string::npos) << how;
    EXPECT_EQ(folder.read("secret"), "the key of another user\r\n") << how;
    EXPECT_TRUE(std::filesystem::is_symlink(at(folder, ".e1m1.bak~j"))) << how;
    if (linked)
      EXPECT_EQ(r.err, texts::cannot_write("e1m1.map", ".e1m1.bak~j is not a file a run made"))
          << how << ": " << shown(r.err);
    else
      EXPECT_EQ(r.status, 0) << how << ": " << shown(r.err);
  }
}

// Another program holding the map open for writing would write into the
// backup once the map is replaced: the run leaves the map and says why.
TEST(Leftovers, AProgramWritingTheMapIsToldApart) {
  if (windows_program())
    GTEST_SKIP() << "the writer here is a POSIX process";
  Folder folder;
  folder.write("e1m1.map", original());
  int writer = open(at(folder, "e1m1.map").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const Files before = folder.contents();
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, texts::cannot_write("e1m1.map", texts::OPEN_FOR_WRITING)) << shown(r.err);
  EXPECT_EQ(folder.contents(), before);
  close(writer);
  EXPECT_EQ(run(folder.path(), {"e1m1.map"}).status, 0);
}

// Two runs on one map through its two names, at a table of delays: one
// cleans it, the other meets its lock or finds it clean; neither breaks the
// other's lease, so neither says Can't write.
TEST(Leftovers, TwoRunsThroughTwoNamesNeverAbortEachOther) {
  for (int delay : {0, 1, 2, 5, 10, 20, 40, 80}) {
    Folder folder;
    folder.write("e1m1.map", texts::big_map());
    std::filesystem::create_hard_link(at(folder, "e1m1.map"), at(folder, "e2m1.map"));
    Started first(folder.path(), {"e1m1.map"});
    sleep_ms(delay);
    Result second = run(folder.path(), {"e2m1.map"});
    Result one = first.wait();
    for (const auto& [name, r] : {std::pair<string, const Result&>{"e1m1.map", one},
                                  std::pair<string, const Result&>{"e2m1.map", second}}) {
      bool fine = (r.status == 0 && r.err.empty()) ||
                  (r.status == 1 && r.err == texts::cannot_open(name, held_lock()));
      EXPECT_TRUE(fine) << delay << " ms, " << name << ": " << r.status << " " << shown(r.err);
    }
    EXPECT_TRUE(one.status == 0 || second.status == 0) << delay << " ms";
    EXPECT_TRUE(folder.read("e1m1.map") == texts::big_map_cleaned()) << delay << " ms";
  }
}

// Where no exchange in one step exists (FAT), a run killed between its two
// renames leaves the old map set aside beside the file the map's link leads
// to, and the link leading nowhere: the next run puts it back there.
TEST(Leftovers, AMapSetAsideBesideALinksTargetIsPutBack) {
  if (windows_program())
    GTEST_SKIP() << "the links here are POSIX symbolic links";
  Folder folder;
  std::filesystem::create_directory(at(folder, "store"));
  folder.write("store/.real.map~o", texts::MAP);
  std::filesystem::create_hard_link(at(folder, "store/.real.map~o"), at(folder, "e1m1.bak"));
  std::filesystem::create_symlink("store/real.map", at(folder, "e1m1.map"));
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.status, 0) << shown(r.err);
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", "<link> store/real.map"},
                                      {"e1m1.bak", texts::MAP},
                                      {"store", "<folder>"},
                                      {"store/real.map", texts::MAP_CLEANED}}));
}

// A run killed between its two renames leaves the map missing and its old
// file set aside: a pattern that reaches the program finds it as the map,
// in its place among the others, and the run puts it back and cleans it.
// A hidden name that no run of this map makes is no map.
TEST(Leftovers, AMapSetAsideIsFoundByAPattern) {
  Folder folder;
  folder.write(".e1m2.map~o", texts::MAP);
  std::filesystem::create_hard_link(at(folder, ".e1m2.map~o"), at(folder, "e1m2.bak"));
  folder.write("e1m1.map", texts::MAP);
  folder.write("e1m3.map", texts::MAP);
  folder.write(".notes.txt~o", "notes\r\n");
  Result r = run(folder.path(), {"*.map"});
  EXPECT_EQ(r.status, 0) << shown(r.err);
  EXPECT_EQ(r.out, texts::banner() + texts::cleaned("e1m1", 1, 3) + texts::cleaned("e1m2", 1, 3) +
                       texts::cleaned("e1m3", 1, 3) + texts::tally(3, 3, 3, 9));
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", texts::MAP_CLEANED},
                                      {"e1m1.bak", texts::MAP},
                                      {"e1m2.map", texts::MAP_CLEANED},
                                      {"e1m2.bak", texts::MAP},
                                      {"e1m3.map", texts::MAP_CLEANED},
                                      {"e1m3.bak", texts::MAP},
                                      {".notes.txt~o", "notes\r\n"}}));
}

// A root run follows a link to a map only where the link is root's or the
// map's owner's: never through another user's link into root's file.
TEST(Leftovers, ARootRunFollowsNoOtherUsersLink) {
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  Folder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at(folder, "root").c_str(), 0700), 0);
  folder.write("root/secret.map", original());
  folder.write("own.map", original());
  ASSERT_EQ(chown(at(folder, "own.map").c_str(), 65534, 65534), 0);
  std::vector<string> links = AS_NOBODY;
  links.insert(links.end(),
               {"sh", "-c", "ln -s root/secret.map e1m1.map && ln -s own.map e2m1.map"});
  ASSERT_EQ(run(folder.path(), {}, links).status, 0);
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, texts::cannot_open("e1m1.map", "a link of another user's leads there"))
      << shown(r.err);
  EXPECT_EQ(folder.read("root/secret.map"), original());
  // A link of the map's owner to the map is followed.
  Result own = run(folder.path(), {"e2m1.map"});
  EXPECT_EQ(own.status, 0) << shown(own.err);
  EXPECT_NE(folder.read("own.map"), original());
}

// A run cut off after the original took the backup's name, its older
// backup set aside, and the map saved anew since: nothing proves the map
// replaced, so the older backup stays set aside and no backup is made over
// it. Where the map is a cleaned text of the original, the run had
// replaced it: the older backup goes, as it would have.
TEST(Leftovers, AnOlderBackupSetAsideGoesOnlyWithItsMap) {
  const string older = "an older backup\r\n";
  struct Case {
    const char* what;
    string map;
    string err;
    int status;
    Files after;  // besides e1m1.map, unchanged
  };
  const Case cases[] = {
      {"saved anew, no text",
       string("a\0b\r\n", 5),
       texts::not_text("e1m1.map", "a NUL byte on line 1"),
       2,
       {{".e1m1.bak~p", older}, {"e1m1.bak", texts::MAP}}},
      {"saved anew, with zero fields",
       "saved\r\n\"x\" \"0\"\r\n",
       texts::cannot_create("e1m1.bak",
                            ".e1m1.bak~p holds an older backup that a run cut off set aside"),
       1,
       {{".e1m1.bak~p", older}, {"e1m1.bak", texts::MAP}}},
      {"replaced by the run", texts::MAP_CLEANED, "", 0, {{"e1m1.bak", texts::MAP}}},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write(".e1m1.bak~p", older);
    folder.write("e1m1.bak", texts::MAP);
    folder.write("e1m1.map", c.map);
    Result r = run(folder.path(), {"e1m1.map"});
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    Files expected = c.after;
    expected["e1m1.map"] = c.map;
    EXPECT_EQ(folder.contents(), expected) << c.what;
  }
}

}  // namespace
