// The command line, the banner, the options, several maps in one run, and
// the checks made before any file changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "program.hpp"
#include "texts.hpp"

namespace {

using namespace texts;
using std::string;
using Files = std::map<string, string>;

// A name that ends in '/' makes a folder; any other a map.
void fill(const Folder& folder, const std::vector<string>& names) {
  for (const string& name : names) {
    std::filesystem::path path = folder.path() + "/" + name;
    std::filesystem::create_directories(name.back() == '/' ? path : path.parent_path());
    if (name.back() != '/')
      folder.write(name, MAP);
  }
}

TEST(RunDriver, NoMapGivesTheUsageTextAndTouchesNothing) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  for (const std::vector<string>& args : {std::vector<string>{}, {"--"}}) {
    Result r = run(folder.path(), args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage());
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}}));
}

const string OPTIONS = console(
    "Options:\n"
    "  --check           tell for each map how many useless fields cleaning would\n"
    "                    remove, and change nothing; status 1 when a map would\n"
    "                    change (vantrel --check maps/*.map)\n"
    "  --list            the same, and before each map's line the lines cleaning\n"
    "                    would leave out, as NAME:LINE: TEXT\n"
    "                    (vantrel --list e1m1.map)\n"
    "  --keep KEY        keep the lines of the field KEY whose value is \"0\"; more\n"
    "  --keep=KEY        than once for more keys (vantrel --keep light e1m1.map)\n"
    "  --keep-from FILE  the same for the keys in FILE, one a line, text from # on\n"
    "  --keep-from=FILE  left aside; more than once for more files\n"
    "                    (vantrel --keep-from /usr/share/vantrel/quake.keys\n"
    "                    e1m1.map)\n"
    "  --keep-line-ends  take the lines out of the map's own bytes, and change no\n"
    "                    other byte (vantrel --keep-line-ends e1m1.map)\n"
    "  -q, --quiet       write nothing but the errors (vantrel -q *.map)\n"
    "  -                 read a map on standard input and write it cleaned to\n"
    "                    standard output (vantrel - <e1m1.map >clean.map)\n"
    "  --help, -h        this text\n"
    "  --version, -V     the program's name and version\n"
    "  --                the words after it are names of maps, even those that\n"
    "                    begin with -\n\n");

TEST(RunDriver, HelpAndVersionGoToStandardOutputAndCleanNothing) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  const std::pair<std::vector<string>, string> cases[] = {
      {{"--help"}, usage() + OPTIONS},
      {{"-h"}, usage() + OPTIONS},
      {{"-?"}, usage() + OPTIONS},
      {{"/?"}, usage() + OPTIONS},
      {{"--help", "e1m1.map"}, usage() + OPTIONS},
      {{"e1m1.map", "-V"}, console("Vantrel " VANTREL_VERSION "\n")},
      {{"--version"}, console("Vantrel " VANTREL_VERSION "\n")},
  };
  for (const auto& [args, out] : cases) {
    Result r = run(folder.path(), args);
    EXPECT_EQ(r.out, out) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
  }
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}}));
}

// Any other word that begins with '-' before "--" is an option the program
// does not know; after "--" every word is a map, and a lone "-" always is.
TEST(RunDriver, OptionsByConvention) {
  struct Case {
    std::vector<string> args;
    string out;
    string err;
    int status;
  };
  const Case cases[] = {
      {{"-v"}, "", console("vantrel: unknown option -v\n") + usage(), 2},
      {{"--frobnicate"}, "", console("vantrel: unknown option --frobnicate\n") + usage(), 2},
      {{"--", "-x.map"}, success("-x", 1, 3), "", 0},
      {{"--", "-"}, banner(), cannot_open("-", NO_SUCH_FILE), 1},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    folder.write("-x.map", MAP);
    Result r = run(folder.path(), c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

// The type is the file name's own: from its last '.' on, in any case.
TEST(RunDriver, AcceptedNamesGoOnToTheirBackup) {
  const std::pair<string, string> cases[] = {
      {"e1m1.map", "e1m1.bak"},
      {"E1M1.MAP", "E1M1.BAK"},
      {"x.Map", "x.Bak"},
      {"maps/e1m1.map", "maps/e1m1.bak"},
      {"./maps/e1m1.map", "./maps/e1m1.bak"},
      {"my.dir/e1m1.map", "my.dir/e1m1.bak"},
      {"mod.v1.2/e1m1.map", "mod.v1.2/e1m1.bak"},
      {"e1.m1.map", "e1.m1.bak"},
  };
  for (const auto& [name, backup] : cases) {
    Folder folder;
    fill(folder, {name});
    Result r = run(folder.path(), {name});
    EXPECT_EQ(r.out, banner() + cleaned_as(name, backup, 1, 3)) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(folder.read(backup), MAP) << name;
    EXPECT_EQ(folder.read(name), MAP_CLEANED) << name;
  }
}

TEST(RunDriver, AParentFolderIsFine) {
  Folder folder;
  fill(folder, {"maps/e1m1.map", "work/"});
  Result r = run(folder.path() + "/work", {"../maps/e1m1.map"});
  EXPECT_EQ(r.out, success("../maps/e1m1", 1, 3));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folder.read("maps/e1m1.bak"), MAP);
}

struct Rejection {
  string argument;
  string message;
  int status;
};

TEST(RunDriver, RejectedNamesWriteTheBannerThenOneErrorAndChangeNoFile) {
  Folder folder;
  fill(folder, {"e1m1.mapx", "e1m1.map.old", "e1m1", "e1m1.txt", "folder.map/", "e1m1.ma"});
  const Files before = folder.contents();
  const Rejection cases[] = {
      {"e1m1.mapx", wrong_type(".mapx", "e1m1.mapx"), 2},
      {"e1m1.map.old", wrong_type(".old", "e1m1.map.old"), 2},
      {"e1m1.txt", wrong_type(".txt", "e1m1.txt"), 2},
      {"e1m1.ma", wrong_type(".ma", "e1m1.ma"), 2},
      {"e1m1", wrong_type("", "e1m1"), 2},
      {"nosuch.map", cannot_open("nosuch.map", NO_SUCH_FILE), 1},
      {"nosuch.txt", cannot_open("nosuch.txt", NO_SUCH_FILE), 1},
      {"nosuch", cannot_open("nosuch", NO_SUCH_FILE), 1},
      {"folder.map", cannot_open("folder.map", IS_A_DIRECTORY), 1},
      {"nowhere/e1m1.map", cannot_open("nowhere/e1m1.map", NO_SUCH_FILE), 1},
      {"", cannot_open("", NO_SUCH_FILE), 1},
  };
  for (const Rejection& c : cases) {
    Result r = run(folder.path(), {c.argument});
    EXPECT_EQ(r.out, banner()) << c.argument;
    EXPECT_EQ(r.err, c.message) << c.argument;
    EXPECT_EQ(r.status, c.status) << c.argument;
  }
  EXPECT_EQ(folder.contents(), before);
}

// Every map in turn, the banner once; a map that fails gets its message
// and the run goes on; the status is the highest met.
TEST(RunDriver, SeveralMapsAreCleanedInTurn) {
  Folder folder;
  fill(folder, {"a.map", "b.txt", "c.map"});
  Result r = run(folder.path(), {"a.map", "nosuch.map", "b.txt", "c.map"});
  EXPECT_EQ(r.out, banner() + cleaned("a", 1, 3) + cleaned("c", 1, 3) + tally(2, 4, 2, 6));
  EXPECT_EQ(r.err, cannot_open("nosuch.map", NO_SUCH_FILE) + wrong_type(".txt", "b.txt"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(folder.read("a.map"), MAP_CLEANED);
  EXPECT_EQ(folder.read("c.map"), MAP_CLEANED);
  EXPECT_EQ(folder.read("b.txt"), MAP);
  // In a log that takes both, each message stands where it was met.
  EXPECT_EQ(run_on_terminal(folder.path(), {"a.map", "nosuch.map", "c.map"}),
            banner() + left_alone("a", 2) + cannot_open("nosuch.map", NO_SUCH_FILE) +
                left_alone("c", 2) + tally(2, 3, 0, 4));
}

TEST(RunDriver, TheStatusIsTheHighestMet) {
  const std::pair<std::vector<string>, int> cases[] = {
      {{"a.map", "c.map"}, 0},
      {{"a.map", "nosuch.map"}, 1},
      {{"nosuch.map", "b.txt", "a.map"}, 2},
      {{"b.txt", "nosuch.map"}, 2},
  };
  for (const auto& [args, status] : cases) {
    Folder folder;
    fill(folder, {"a.map", "b.txt", "c.map"});
    EXPECT_EQ(run(folder.path(), args).status, status) << args[0] << " " << args[1];
  }
}

struct Expansion {
  std::vector<string> args;
  string out;
  string err;
  int status;
  std::vector<string> cleaned;  // the maps cleaned, without ".map"
};

// The program expands wildcards and @ files itself: no shell stands between.
TEST(RunDriver, WildcardsAndResponseFilesAreExpandedBeforeTheChecks) {
  const Expansion cases[] = {
      {{"e1*.map"}, success("e1m1", 1, 3), "", 0, {"e1m1"}},
      {{"*.map"},
       banner() + cleaned("a1", 1, 3) + cleaned("a[1]", 1, 3) + cleaned("e1m1", 1, 3) +
           cleaned("e2m1", 1, 3) + tally(4, 4, 4, 12),
       "",
       0,
       {"a1", "a[1]", "e1m1", "e2m1"}},
      {{"zz*.map"}, banner(), cannot_open("zz*.map", NO_SUCH_FILE), 1, {}},
      {{"@list"}, success("maps/e1m1", 1, 3), "", 0, {"maps/e1m1"}},
      {{"@nosuch"}, banner(), cannot_open("@nosuch", NO_SUCH_FILE), 1, {}},
      {{"@self"}, banner(), cannot_open("@self", NO_SUCH_FILE), 1, {}},
      {{"a[1].map"}, success("a[1]", 1, 3), "", 0, {"a[1]"}},
      {{"E1*.MAP"}, banner() + cleaned_as("E1M1.MAP", "E1M1.BAK", 1, 3), "", 0, {}},
  };
  for (const Expansion& c : cases) {
    // Windows names differ in more than case: E1M1.MAP there is e1m1.map.
    bool case_apart = !windows_program();
    if (!case_apart && c.args[0] == "E1*.MAP")
      continue;
    Folder folder;
    fill(folder, {"e1m1.map", "e2m1.map", "maps/e1m1.map", "a[1].map", "a1.map"});
    if (case_apart)
      fill(folder, {"E1M1.MAP"});
    folder.write("list", "maps/e1m1.map\r\n");
    folder.write("self", "@self\r\n");
    auto expected = folder.contents();
    for (const string& stem : c.cleaned) {
      expected[stem + ".map"] = MAP_CLEANED;
      expected[stem + ".bak"] = MAP;
    }
    if (c.args[0] == "E1*.MAP") {
      expected["E1M1.MAP"] = MAP_CLEANED;
      expected["E1M1.BAK"] = MAP;
    }
    Result r = run(folder.path(), c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(folder.contents(), expected) << c.args[0];
  }
}

// --check reads every map and writes nothing: a line for each map, status 0
// when none would change, 1 when some would, 2 on any error.
TEST(RunDriver, CheckTellsWhatCleaningWouldDoAndChangesNothing) {
  struct Case {
    std::vector<string> args;
    string out;
    string err;
    int status;
  };
  const Case cases[] = {
      {{"--check", "clean.map"}, console("clean.map: 0 useless fields of 2\n"), "", 0},
      {{"--check", "clean.map", "e1m1.map"},
       console("clean.map: 0 useless fields of 2\ne1m1.map: 1 useless fields of 3\n") +
           check_tally(1, 2, 1, 5),
       "",
       1},
      {{"--check", "lf.map"},
       console("lf.map: 0 useless fields of 2 (line ends to CR LF)\n"),
       "",
       1},
      {{"e1m1.map", "--check", "nosuch.map"},
       console("e1m1.map: 1 useless fields of 3\n") + check_tally(1, 2, 1, 3),
       cannot_open("nosuch.map", NO_SUCH_FILE),
       2},
      {{"--check", "binary.map"}, "", not_text("binary.map", nul_on_line(1)), 2},
      {{"--check", "e1m1.txt"}, "", wrong_type(".txt", "e1m1.txt"), 2},
      // What a killed run left is not settled: the map set aside stays
      // there, and a map beside its journal, maybe half rewritten, is not read.
      {{"--check", "gone.map"}, "", cannot_open("gone.map", NO_SUCH_FILE), 2},
      {{"--check", "torn.map", "e1m1.map"},
       console("e1m1.map: 1 useless fields of 3\n") + check_tally(1, 2, 1, 3),
       error(" : Can't read torn.map", "a run on it was cut off"),
       2},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("clean.map", MAP_CLEANED);
    folder.write("e1m1.map", MAP);
    folder.write("e1m1.txt", MAP);
    folder.write("lf.map", "{\n}\n");
    folder.write("binary.map", string("BUILD\0\0\x07", 8));
    folder.write(".gone.map~o", MAP);
    folder.write("torn.map", "{\r\n}\r\n\"angle\" \"0\"\r\n");
    folder.write("torn.bak", MAP);
    folder.write(".torn.bak~j", MAP);
    const Files before = folder.contents();
    Result r = run(folder.path(), c.args);
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(folder.contents(), before) << c.args[1];
  }
}

TEST(RunDriver, OnTheConsoleTheBannerComesBeforeTheError) {
  Folder folder;
  EXPECT_EQ(run_on_terminal(folder.path(), {"nosuch.map"}),
            banner() + cannot_open("nosuch.map", NO_SUCH_FILE));
  folder.write("e1m1.txt", MAP);
  EXPECT_EQ(run_on_terminal(folder.path(), {"e1m1.txt"}),
            banner() + wrong_type(".txt", "e1m1.txt"));
}

}  // namespace
