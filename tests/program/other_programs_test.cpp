// Other programs at work on the map meanwhile: a change or a save at any
// moment of a run is never dropped, a second run meets the first one's lock
// until it has ended, and a program writing the map during a rewrite in
// place is never mixed in. Real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fault_library.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using Files = std::map<string, string>;
using faults::find_call;
using faults::preload;
using faults::runs_under_launcher;
using texts::repeat;
using texts::shown;

using faults::Outcome;
using texts::several_blocks;

Outcome run_with(const std::vector<string>& prefix) {
  return faults::run_on(several_blocks(), prefix);
}

// Another program appends to the map or saves it anew at any moment of a
// run: its change is never dropped. The run takes it in before its copy
// begins, or the change comes on top of the cleaned map, or the run leaves
// the map as the other program made it and says so.
TEST(OtherPrograms, AChangeMadeDuringARunIsNeverDropped) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const string& original = several_blocks();
  const string appended = "appended by another program\r\n";
  const string saved = "saved by another program\r\n";
  const faults::Logged whole = faults::logged_run(several_blocks());
  ASSERT_EQ(whole.outcome.result.status, 0);
  const std::size_t calls = whole.calls.size();
  for (const string change : {"append", "save"}) {
    const string changed = change == "append" ? original + appended : saved;
    for (std::size_t n = 1; n <= calls; ++n) {
      Outcome o = run_with(preload("", change, n));
      const Result& r = o.result;
      string where = change + " before call " + std::to_string(n);
      Files files = o.files;
      string map = files["e1m1.map"];
      bool holds_change = change == "append" ? map.size() >= appended.size() &&
                                                   map.compare(map.size() - appended.size(),
                                                               string::npos, appended) == 0
                                             : map == saved;
      EXPECT_TRUE(holds_change) << where << ": " << shown(map);
      if (r.status == 0) {
        // The saved text needs no cleaning: no backup is made of it.
        bool backup = files.count("e1m1.bak") > 0;
        EXPECT_TRUE(backup ? files["e1m1.bak"] == original || files["e1m1.bak"] == changed
                           : map == saved)
            << where;
      } else {
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_TRUE(r.err == texts::cannot_write("e1m1.map", texts::CHANGED) ||
                    (change == "append" &&
                     r.err == texts::cannot_write("e1m1.map", texts::OPEN_FOR_WRITING)) ||
                    r.err == texts::cannot_open("e1m1.map", texts::CHANGED))
            << where << ": " << shown(r.err);
        EXPECT_EQ(map, changed) << where;
        // A backup linked before the change is the changed map's own file.
        if (files.count("e1m1.bak")) {
          EXPECT_TRUE(files["e1m1.bak"] == original || files["e1m1.bak"] == changed) << where;
        }
      }
      files.erase("e1m1.map");
      files.erase("e1m1.bak");
      EXPECT_TRUE(files.empty()) << where << ": " << files.begin()->first << " left";
    }
  }
}

// A group of maps with older backups, and another program that opens the
// first map for writing and appends a line before each call of the run,
// during the group's syncs too: its change is never dropped, a map not
// replaced keeps its older backup at the backup's name (never a name of its
// own file there), and the other maps end as they would alone.
TEST(OtherPrograms, AWriterDuringAGroupKeepsTheOlderBackupOfAMapNotReplaced) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const string& original = several_blocks();
  const string cleaned = faults::run_on(original, {}).files["e1m1.map"];
  const string older = "an older backup\r\n";
  const string appended = "appended by another program\r\n";
  const std::vector<string> maps = {"e1m1.map", "e1m2.map", "e1m3.map"};
  auto set_up = [&](const Folder& folder) {
    for (const string& map : maps) {
      folder.write(map, original);
      folder.write(map.substr(0, 4) + ".bak", older);
    }
  };
  Folder whole, logs;
  set_up(whole);
  run(whole.path(), maps, preload(logs.path() + "/calls", "none", 0));
  const std::size_t calls = faults::lines_of(logs.path() + "/calls").size();
  ASSERT_GT(calls, 0u);
  int kept = 0;
  for (std::size_t n = 1; n <= calls; ++n) {
    Folder folder;
    set_up(folder);
    Result r = run(folder.path(), maps, preload("", "append", n));
    const string where = "append before call " + std::to_string(n) + ": " + shown(r.err);
    Files files = folder.contents();
    const string map = files["e1m1.map"];
    EXPECT_TRUE(map == original + appended || map == cleaned + appended) << where;
    const string backup = files["e1m1.bak"];
    // Appended before the run read it, the change is in the backup too.
    const bool replaced = map == cleaned + appended;
    EXPECT_TRUE(replaced ? backup == original || backup == original + appended : backup == older)
        << where << ": the backup is " << (backup == original ? "the original" : shown(backup));
    struct stat a {
    }, b{};
    if (!replaced && stat(at(folder, "e1m1.map").c_str(), &a) == 0 &&
        stat(at(folder, "e1m1.bak").c_str(), &b) == 0) {
      EXPECT_FALSE(a.st_dev == b.st_dev && a.st_ino == b.st_ino) << where;
    }
    for (const char* other : {"e1m2", "e1m3"}) {
      EXPECT_TRUE(files[string(other) + ".map"] == cleaned) << where << ": " << other;
      EXPECT_TRUE(files[string(other) + ".bak"] == original) << where << ": " << other;
    }
    EXPECT_EQ(files.size(), 6u) << where;
    EXPECT_EQ(r.status, replaced ? 0 : 1) << where;
    kept += !replaced;
  }
  EXPECT_GT(kept, 0) << "no change came while the first map could not take it in";
}

// The first run stops just before its report, its map already replaced: a
// second run meets the lock on the new map, and the first then ends well.
TEST(OtherPrograms, ASecondRunMeetsTheLockUntilTheFirstHasEnded) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const faults::Logged whole = faults::logged_run(several_blocks());
  ASSERT_EQ(whole.outcome.result.status, 0);
  const std::vector<string>& calls = whole.calls;
  std::size_t report = find_call(calls, "write 1", 0);
  ASSERT_LT(report, calls.size());

  Folder folder;
  folder.write("e1m1.map", several_blocks());
  Started first(folder.path(), {"e1m1.map"}, preload("", "SIGSTOP", report + 1));
  ASSERT_TRUE(faults::wait_stopped(first.pid()));
  Result second = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(second.err, texts::cannot_open("e1m1.map", held_lock()));
  EXPECT_EQ(second.status, 1);
  kill(first.pid(), SIGCONT);
  Result one = first.wait();
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(folder.read("e1m1.bak"), several_blocks());
}

// A map with a second name, rewritten in place, and another program that
// opens it at a table of delays and appends a line: the line comes after
// the whole cleaned text, or after the whole original (the run put it back
// and says so); never within either.
TEST(OtherPrograms, AWriterDuringARewriteInPlaceIsNeverMixedIn) {
  if (windows_program())
    GTEST_SKIP() << "the writer here is a POSIX process";
  const string map = repeat(texts::crlf({"{", "\"classname\" \"light\"", "\"angle\" \"0\"",
                                         "\"origin\" \"0 0 64\"", "}"}),
                            300000);
  const string cleaned =
      repeat(texts::crlf({"{", "\"classname\" \"light\"", "\"origin\" \"0 0 64\"", "}"}), 300000);
  const string line = "appended by another program\r\n";
  int put_back = 0, came_after = 0, came_before = 0;
  for (int delay : {0, 2, 5, 10, 20, 40, 80}) {
    Folder folder;
    folder.write("e1m1.map", map);
    std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/other.map");
    Started running(folder.path(), {"e1m1.map"});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::ofstream(folder.path() + "/other.map", std::ios::binary | std::ios::app) << line;
    Result r = running.wait();
    string now = folder.read("e1m1.map");
    bool after_cleaned = now == cleaned + line && r.status == 0;
    // Put back, or refused at once: the writer had it open when the run
    // asked for the map to itself.
    bool after_original = now == map + line && r.status == 1 &&
                          (r.err == texts::cannot_write("e1m1.map", texts::CHANGED) ||
                           r.err == texts::cannot_open("e1m1.map", texts::CHANGED) ||
                           r.err == texts::cannot_write("e1m1.map", texts::OPEN_FOR_WRITING));
    bool before_the_run = now == cleaned && r.status == 0;  // it came first, and was cleaned
    EXPECT_TRUE(after_cleaned || after_original || before_the_run)
        << delay << " ms: status " << r.status << ", " << shown(r.err) << ", map of " << now.size()
        << " bytes";
    put_back += after_original;
    came_after += after_cleaned;
    came_before += before_the_run;
  }
  std::cout << "[ the writer came before the run " << came_before << ", after it " << came_after
            << ", during it (the map put back) " << put_back << " times ]" << std::endl;
}

// Another program that merely holds the map or its backup open for reading
// makes no run fail: for a map replaced by a new file and for one rewritten
// in place (where the reader keeps the run from taking a lease, so the map
// is compared with its cleaned text afterwards).
TEST(OtherPrograms, AReaderOfTheMapOrTheBackupMakesNoRunFail) {
  for (const char* held : {"e1m1.map", "e1m1.bak"}) {
    for (bool hard_linked : {false, true}) {
      Folder folder;
      folder.write("e1m1.map", several_blocks());
      folder.write("e1m1.bak", "an older backup\r\n");
      if (hard_linked)
        std::filesystem::create_hard_link(folder.path() + "/e1m1.map",
                                          folder.path() + "/other.map");
      std::ifstream reader(folder.path() + "/" + held, std::ios::binary);
      ASSERT_TRUE(reader.is_open());
      Result r = run(folder.path(), {"e1m1.map"});
      string what = string(held) + (hard_linked ? ", hard-linked map" : "");
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(folder.read("e1m1.bak"), several_blocks()) << what;
    }
  }
}

}  // namespace
