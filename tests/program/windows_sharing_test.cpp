// The Windows program among other Windows programs, under wine: one that
// has the map open, the 8.3 name of another file at the backup's name, a
// run ended at any moment and the run after it. Where wine does not do as
// Windows does, the test says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;
namespace fs = std::filesystem;

const char NOT_WINDOWS[] = "these are the Windows program's sharing and names";

// Another program that has a file open, with the access and sharing that
// hold_open takes, until this object goes.
class HeldOpen {
 public:
  HeldOpen(const Folder& folder, const string& access, const string& share, const string& name)
      : release_(at(folder, "release")) {
    string command = "cd '" + folder.path() + "' && exec " +
                     through_launcher({VANTREL_HOLD_OPEN, access, share, name, "release"});
    pipe_ = popen(command.c_str(), "r");
    char line[64] = "";
    if (pipe_ && std::fgets(line, sizeof line, pipe_))
      held_ = string(line).rfind("held", 0) == 0;
  }
  ~HeldOpen() {
    std::FILE* release = std::fopen(release_.c_str(), "w");
    if (release)
      std::fclose(release);
    if (pipe_)
      pclose(pipe_);
    fs::remove(release_);
  }
  bool held() const { return held_; }

 private:
  string release_;
  std::FILE* pipe_ = nullptr;
  bool held_ = false;
};

// A program that has the map open so that the run may not have it to
// itself is told apart from another run, before anything is made: the map
// stays as it is and nothing is left beside it. One that only reads and
// lets others write and remove does not stand in the way.
TEST(WindowsSharing, AnotherProgramThatHasTheMapOpenIsToldApart) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  if (!fs::exists(VANTREL_HOLD_OPEN))
    GTEST_SKIP() << "hold_open.exe is built beside the Windows program; it is not there";
  struct Case {
    const char* what;
    const char* access;
    const char* share;
    bool cleaned;
  };
  const Case cases[] = {
      {"an editor that writes it and lets others read", "rw", "r", false},
      {"a writer that shares everything", "w", "rwd", false},
      {"a reader the C library's way, sharing read and write", "r", "rw", false},
      {"a reader that lets others read and remove, not write", "r", "rd", false},
      {"a reader that shares everything", "r", "rwd", true},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    Result r;
    {
      HeldOpen other(folder, c.access, c.share, "e1m1.map");
      ASSERT_TRUE(other.held()) << c.what;
      r = run(folder.path(), {"e1m1.map"});
    }
    if (c.cleaned) {
      EXPECT_EQ(r.out, success("e1m1", 1, 3)) << c.what;
      EXPECT_EQ(r.status, 0) << c.what << ": " << shown(r.err);
      EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}})) << c.what;
    } else {
      EXPECT_EQ(r.out, banner()) << c.what;
      EXPECT_EQ(r.err, cannot_write("e1m1.map", "another program has it open")) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}})) << c.what;
    }
  }
}

// An older backup that another program has open is replaced only where
// that program lets others remove it (Windows then moves the name, and the
// program keeps the old file); else the run says who stands in its way,
// and the map and the older backup stay as they are.
TEST(WindowsSharing, AnOlderBackupThatAnotherProgramHasOpenIsReplacedOrNamed) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  if (!fs::exists(VANTREL_HOLD_OPEN))
    GTEST_SKIP() << "hold_open.exe is built beside the Windows program; it is not there";
  struct Case {
    const char* what;
    const char* access;
    const char* share;
    bool cleaned;
  };
  const Case cases[] = {
      {"an editor that writes it and lets others read", "rw", "r", false},
      {"a reader that lets others read and write, not remove", "r", "rw", false},
      {"a writer that lets others read and write, not remove", "w", "rw", false},
      {"a reader that shares everything", "r", "rwd", true},
      {"an editor that shares everything", "rw", "rwd", true},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    folder.write("e1m1.bak", "older\r\n");
    Result r;
    {
      HeldOpen other(folder, c.access, c.share, "e1m1.bak");
      ASSERT_TRUE(other.held()) << c.what;
      r = run(folder.path(), {"e1m1.map"});
    }
    if (c.cleaned) {
      EXPECT_EQ(r.out, success("e1m1", 1, 3)) << c.what;
      EXPECT_EQ(r.status, 0) << c.what << ": " << shown(r.err);
      EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}})) << c.what;
    } else {
      EXPECT_EQ(r.out, banner() + creating("e1m1")) << c.what;
      EXPECT_EQ(r.err, cannot_create("e1m1.bak", "another program has it open")) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}, {"e1m1.bak", "older\r\n"}})) << c.what;
    }
  }
}

// A program that has the map open for a moment only (another run that asks
// what this one asks, a virus scanner) is waited for, 200 ms at most: the
// run then cleans the map, or says who stands in its way, and changes
// nothing. It lets go here at a table of delays after the run began, which
// wine takes some 200 to 600 ms to start.
TEST(WindowsSharing, AProgramThatHoldsTheMapForAMomentIsWaitedForOrNamed) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  if (!fs::exists(VANTREL_HOLD_OPEN))
    GTEST_SKIP() << "hold_open.exe is built beside the Windows program; it is not there";
  for (int delay : {100, 200, 300, 400, 500, 600, 800}) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    auto other = std::make_unique<HeldOpen>(folder, "rw", "r", "e1m1.map");
    ASSERT_TRUE(other->held()) << delay << " ms";
    Started running(folder.path(), {"e1m1.map"});
    sleep_ms(delay);
    other.reset();
    Result r = running.wait();
    if (r.status == 0) {
      EXPECT_EQ(r.out, success("e1m1", 1, 3)) << delay << " ms";
      EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}))
          << delay << " ms";
    } else {
      EXPECT_EQ(r.err, cannot_write("e1m1.map", "another program has it open")) << delay << " ms";
      EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}})) << delay << " ms";
    }
  }
}

// A map whose backup's name is the 8.3 name of a file of another long
// name (a map copied from an old disk keeps such a name): that file is not
// replaced, and the run says why.
TEST(WindowsSharing, ABackupNameThatIsAnotherFilesShortNameIsRefused) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  Folder folder;
  folder.write("a very long name.bak", "kept\r\n");
  const string alias = short_name(folder.path(), "a very long name.bak");
  if (alias.empty())
    GTEST_SKIP() << "wine gave the file no 8.3 name here";
  const string map = alias.substr(0, alias.size() - 4) + ".map";
  folder.write(map, MAP);
  const Files before = folder.contents();
  Result r = run(folder.path(), {map});
  EXPECT_EQ(r.err, cannot_create(alias.substr(0, alias.size() - 4) + ".bak",
                                 "another name of this file (8.3) is taken"))
      << alias;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.contents(), before);
}

int milliseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

// What a run killed at any moment left is the map, cleaned or not, or the
// map set aside; the backup is the original; and the next run, by the
// map's name or by a pattern, ends as one whole run does. Windows has no
// exchange of two names in one step, so the map is set aside for a moment.
// The rewrite in place, which needs a mark kept in a named stream, is
// refused under wine, which keeps none (NTFS keeps them); its put-back
// through the map's one handle is tested on the in-memory host.
TEST(WindowsSharing, ARunKilledAtAnyMomentIsFinishedByTheNext) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  // Delays spread over one whole run, as long as it takes here.
  auto start = std::chrono::steady_clock::now();
  {
    Folder folder;
    folder.write("e1m1.map", big_map());
    ASSERT_EQ(run(folder.path(), {"e1m1.map"}).status, 0);
  }
  const int whole = milliseconds_since(start);
  int killed = 0, set_aside = 0;
  for (int step = 0; step < 24; ++step) {
    const int delay = whole * step / 20;
    for (const char* again : {"e1m1.map", "*.map"}) {
      Folder folder;
      folder.write("e1m1.map", big_map());
      Started running(folder.path(), {"e1m1.map"});
      sleep_ms(delay);
      kill(running.pid(), SIGKILL);
      Result first = running.wait();
      killed += first.status == 128 + SIGKILL;
      Files files = folder.contents();
      set_aside += files.count(".e1m1.map~o") > 0;
      const string map = files.count("e1m1.map") ? files["e1m1.map"] : files[".e1m1.map~o"];
      EXPECT_TRUE(map == big_map() || map == big_map_cleaned()) << delay << " ms";
      if (files.count("e1m1.bak")) {
        EXPECT_TRUE(files["e1m1.bak"] == big_map()) << delay << " ms";
      }
      Result next = run(folder.path(), {again});
      EXPECT_EQ(next.status, 0) << delay << " ms, " << again << ": " << shown(next.err);
      EXPECT_EQ(folder.contents(),
                (Files{{"e1m1.map", big_map_cleaned()}, {"e1m1.bak", big_map()}}))
          << delay << " ms, " << again;
    }
  }
  std::cout << "[ " << killed << " of 48 runs were killed before they ended, " << set_aside
            << " with the map set aside ]" << std::endl;
}

}  // namespace
