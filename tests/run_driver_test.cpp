// The command line, the banner, and the checks made before any file changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "program.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

// Words are counted after expansion: "*.map" and "@list" are one argument as typed, yet each
// yields the two maps here and ends with 2. "--help" beside a name is a wrong count too, not a
// call for help. The usage text goes to standard error here, even with status 0, and no banner
// comes before it.
TEST(RunDriver, WrongArgumentCountGivesTheUsageTextAndTouchesNothing) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  folder.write("e2m1.map", MAP);
  folder.write("list", "e1m1.map e2m1.map\r\n");
  const auto before = folder.contents();
  // No argument is a call for the usage text; more than one is a mistake.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 0},        {{"e1m1.map", "e1m1.map"}, 2}, {{"a", "b", "c"}, 2}, {{"*.map"}, 2},
      {{"@list"}, 2}, {{"--help", "e1m1.map"}, 2},
  };
  for (const auto& [args, status] : cases) {
    Result r = run(folder.path(), args);
    std::string shown_args = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.out, "") << shown_args;
    EXPECT_EQ(r.err, USAGE) << shown_args;
    EXPECT_EQ(r.status, status) << shown_args;
  }
  EXPECT_EQ(folder.contents(), before);
}

// The same usage text as for an empty command line, but asked for by name, so it goes to standard
// output and standard error stays empty. The map is there so that a run which worked on files
// after all would show in the last check.
TEST(RunDriver, HelpAndVersionGoToStandardOutput) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  const std::pair<std::string, std::string> cases[] = {
      {"--help", USAGE},
      {"-h", USAGE},
      {"-?", USAGE},
      {"/?", USAGE},
      {"--version", "Vantrel " VANTREL_VERSION "\r\n"},
  };
  for (const auto& [word, out] : cases) {
    Result r = run(folder.path(), {word});
    EXPECT_EQ(r.out, out) << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_EQ(r.status, 0) << word;
  }
  EXPECT_EQ(folder.contents(), (std::map<std::string, std::string>{{"e1m1.map", MAP}}));
}

struct Rejection {
  std::string argument;
  std::string message;
  int status;
};

// The type is the text from the first dot of the whole argument, folders included:
// "my.dir/e1m1.map" gives ".dir/e1m1.map", "e1m1.map.old" gives ".map.old", and "e1m1" gives an
// empty one. Case counts, so ".MAP" is refused. Opening is judged before the type, which is why
// "nosuch.txt" ends with the cannot-open message and 1 rather than the type message and 2.
TEST(RunDriver, RejectedArgumentsWriteTheBannerThenOneErrorAndChangeNoFile) {
  Folder folder;
  std::filesystem::create_directories(folder.path() + "/maps");
  std::filesystem::create_directories(folder.path() + "/my.dir");
  std::filesystem::create_directories(folder.path() + "/folder.map");
  // These names must exist, since a missing one would be answered with the cannot-open message and
  // say nothing about its type.
  for (const char* name : {"E1M1.MAP", "e1m1.mapx", "e1m1.map.old", "maps/e1m1.map",
                           "my.dir/e1m1.map", "e1m1", "e1m1.txt"})
    folder.write(name, MAP);
  const auto before = folder.contents();

  const Rejection cases[] = {
      {"E1M1.MAP", wrong_type(".MAP"), 2},
      {"e1m1.mapx", wrong_type(".mapx"), 2},
      {"e1m1.map.old", wrong_type(".map.old"), 2},
      {"e1m1.txt", wrong_type(".txt"), 2},
      {"my.dir/e1m1.map", wrong_type(".dir/e1m1.map"), 2},
      {"./maps/e1m1.map", wrong_type("./maps/e1m1.map"), 2},
      {"e1m1", wrong_type(""), 2},
      {"nosuch.map", cannot_open("nosuch.map"), 1},
      {"nosuch.txt", cannot_open("nosuch.txt"), 1},
      {"nosuch", cannot_open("nosuch"), 1},
      {"folder.map", cannot_open("folder.map"), 1},
      {"nowhere/e1m1.map", cannot_open("nowhere/e1m1.map"), 1},
      {"", cannot_open(""), 1},
  };
  for (const Rejection& c : cases) {
    Result r = run(folder.path(), {c.argument});
    EXPECT_EQ(r.out, BANNER) << c.argument;
    EXPECT_EQ(r.err, c.message) << c.argument;
    EXPECT_EQ(r.status, c.status) << c.argument;
  }
  EXPECT_EQ(folder.contents(), before);
}

// The argument begins with a dot, so the whole of it counts as the type and is refused with 2,
// though the map can be reached from work.
TEST(RunDriver, TheFirstDotOfAParentFolderCounts) {
  Folder folder;
  std::filesystem::create_directories(folder.path() + "/maps");
  std::filesystem::create_directories(folder.path() + "/work");
  folder.write("maps/e1m1.map", MAP);
  Result r = run(folder.path() + "/work", {"../maps/e1m1.map"});
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err, wrong_type("../maps/e1m1.map"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(folder.read("maps/e1m1.map"), MAP);
  EXPECT_FALSE(folder.exists("maps/e1m1.bak"));
}

TEST(RunDriver, AcceptedNamesGoOnToTheBackup) {
  Folder folder;
  std::filesystem::create_directories(folder.path() + "/maps");
  folder.write("e1m1.map", MAP);
  folder.write("maps/e1m1.map", MAP);
  for (const std::string name : {"e1m1", "maps/e1m1"}) {
    Result r = run(folder.path(), {name + ".map"});
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
    const std::string start = BANNER + "\r\nCreating Backup-File " + name + ".bak ...";
    // Only the start of the output is compared, up to the backup line. If the output is shorter,
    // substr() returns what there is and the check fails without an exception.
    EXPECT_EQ(r.out.substr(0, start.size()), start) << name;
    EXPECT_EQ(folder.read(name + ".bak"), MAP);
  }
}

// MAP holds three fields, one of them useless, so 1 and 3 are the counts a run on it prints.
std::string cleaned(const std::string& stem) {
  return success(stem, 1, 3);
}

// One argument list and what the run must leave. An empty `cleaned` means that no file may change;
// otherwise that map and its .bak are the only differences allowed.
struct Expansion {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::string cleaned;  // the map cleaned, if any, without ".map"
};

// The program expands wildcards and @ files itself: no shell stands between.
TEST(RunDriver, WildcardsAndResponseFilesAreExpandedBeforeTheChecks) {
  // "e1*.map" must find e1m1.map alone: case counts, so E1M1.MAP is no match, and the map in maps
  // is not looked at. A pattern without a match, and a response file that is missing or names
  // itself, are reported as typed. Brackets are plain characters, so "a[1].map" leaves a1.map
  // alone. "E1*.MAP" does find its file, and the type check then refuses it.
  const Expansion cases[] = {
      {{"e1*.map"}, cleaned("e1m1"), "", 0, "e1m1"},
      {{"zz*.map"}, BANNER, cannot_open("zz*.map"), 1, ""},
      {{"@list"}, cleaned("maps/e1m1"), "", 0, "maps/e1m1"},
      {{"@nosuch"}, BANNER, cannot_open("@nosuch"), 1, ""},
      {{"@self"}, BANNER, cannot_open("@self"), 1, ""},
      {{"a[1].map"}, cleaned("a[1]"), "", 0, "a[1]"},
      {{"E1*.MAP"}, BANNER, wrong_type(".MAP"), 2, ""},
  };
  for (const Expansion& c : cases) {
    Folder folder;
    std::filesystem::create_directories(folder.path() + "/maps");
    for (const char* name :
         {"e1m1.map", "e2m1.map", "maps/e1m1.map", "a[1].map", "a1.map", "E1M1.MAP"})
      folder.write(name, MAP);
    folder.write("list", "maps/e1m1.map\r\n");
    folder.write("self", "@self\r\n");
    auto expected = folder.contents();
    if (!c.cleaned.empty()) {
      expected[c.cleaned + ".map"] = MAP_CLEANED;
      expected[c.cleaned + ".bak"] = MAP;
    }
    Result r = run(folder.path(), c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(folder.contents(), expected) << c.args[0];
  }
}

// Windows names: '\' separates folders and a drive may lead. Under wine the
// drive z: is the root of the Unix file system.
std::string on_drive_z(const std::string& unix_path) {
  // Needs an absolute path: "/tmp/x" becomes "z:\tmp\x", while a path without the leading slash
  // would depend on the drive's current folder.
  std::string name = "z:" + unix_path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

struct WindowsName {
  std::string folder;  // where the program runs, below the test's folder
  std::string argument;
  std::string out;
  std::string err;
  int status;
};

TEST(WindowsNames, BackslashesAndDrivesFollowTheSameRules) {
  if (!windows_program())
    GTEST_SKIP() << "only a Windows build reads '\\' and drive letters as parts of a name";
  Folder folder;
  for (const char* sub : {"maps", "my.dir", "work"})
    std::filesystem::create_directories(folder.path() + "/" + sub);
  // The first-dot rule covers this part too, so the full name under maps is accepted only while
  // the test folder's own path holds no dot.
  const std::string drive = on_drive_z(folder.path());
  const WindowsName cases[] = {
      {"", "maps\\e1m1.map", cleaned("maps\\e1m1"), "", 0},
      {"work", "..\\maps\\e1m1.map", BANNER, wrong_type("..\\maps\\e1m1.map"), 2},
      {"", drive + "\\maps\\e1m1.map", cleaned(drive + "\\maps\\e1m1"), "", 0},
      {"", drive + "\\my.dir\\e1m1.map", BANNER, wrong_type(".dir\\e1m1.map"), 2},
  };
  for (const WindowsName& c : cases) {
    // The cases share one folder, so the backup of an earlier success is removed and both maps are
    // written anew. remove() just returns false when there is no backup.
    std::filesystem::remove(folder.path() + "/maps/e1m1.bak");
    folder.write("maps/e1m1.map", MAP);
    folder.write("my.dir/e1m1.map", MAP);
    Result r = run(folder.path() + "/" + c.folder, {c.argument});
    EXPECT_EQ(r.out, c.out) << c.argument;
    EXPECT_EQ(r.err, c.err) << c.argument;
    EXPECT_EQ(r.status, c.status) << c.argument;
    if (c.status == 0) {
      EXPECT_EQ(folder.read("maps/e1m1.bak"), MAP) << c.argument;
      EXPECT_EQ(folder.read("maps/e1m1.map"), MAP_CLEANED) << c.argument;
    } else {
      EXPECT_FALSE(folder.exists("maps/e1m1.bak")) << c.argument;
      EXPECT_EQ(folder.read("maps/e1m1.map"), MAP) << c.argument;
    }
    EXPECT_EQ(folder.read("my.dir/e1m1.map"), MAP) << c.argument;
    EXPECT_FALSE(folder.exists("my.dir/e1m1.bak")) << c.argument;
  }
}

// On a terminal both outputs arrive as one text, so their order can be checked here; run() returns
// them apart.
TEST(RunDriver, OnTheConsoleTheBannerComesBeforeTheError) {
  Folder folder;
  EXPECT_EQ(run_on_terminal(folder.path(), {"nosuch.map"}), BANNER + cannot_open("nosuch.map"));
  folder.write("e1m1.txt", MAP);
  EXPECT_EQ(run_on_terminal(folder.path(), {"e1m1.txt"}), BANNER + wrong_type(".txt"));
}

}  // namespace
