// The command line, the banner, the options, several maps in one run, and
// the checks made before any file changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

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
    // "folder.map/" is made as a folder itself, while "maps/e1m1.map" only gets its parent "maps".
    // A name must not be empty, since back() reads its last character.
    std::filesystem::create_directories(name.back() == '/' ? path : path.parent_path());
    if (name.back() != '/')
      folder.write(name, MAP);
  }
}

TEST(RunDriver, NoMapGivesTheUsageTextAndTouchesNothing) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  // A lone "--" only ends the options, so it leaves no map, just like an empty command line. The
  // usage text then goes to the error stream, unlike the one asked for with --help, and the status
  // is still 0.
  for (const std::vector<string>& args : {std::vector<string>{}, {"--"}}) {
    Result r = run(folder.path(), args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage());
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}}));
}

// Every option the command line takes, as the user types it. A new option
// is a new row; an option that acts on maps shows an example in its entry of
// the help.
struct Option {
  string named;               // as the help's first column names it
  string option;              // the option it spells: its long name
  std::vector<string> typed;  // a command line that uses it, beside e1m1.map
  bool acts_on_maps;
  bool in_help = true;
  std::vector<string> before = {};  // a run that sets up what it acts on, if any
};

const Option OPTIONS[] = {
    {"--check", "--check", {"--check", "e1m1.map"}, true},
    {"--list", "--list", {"--list", "e1m1.map"}, true},
    {"--keep KEY", "--keep", {"--keep", "light", "e1m1.map"}, true},
    {"--keep=KEY", "--keep", {"--keep=light", "e1m1.map"}, true},
    {"--keep-from FILE", "--keep-from", {"--keep-from", "keys", "e1m1.map"}, true},
    {"--keep-from=FILE", "--keep-from", {"--keep-from=keys", "e1m1.map"}, true},
    {"--keep-line-ends", "--keep-line-ends", {"--keep-line-ends", "e1m1.map"}, true},
    {"--restore", "--restore", {"--restore", "e1m1.map"}, true, true, {"e1m1.map"}},
    {"-q", "--quiet", {"-q", "e1m1.map"}, true},
    {"--quiet", "--quiet", {"--quiet", "e1m1.map"}, true},
    {"-", "-", {"-"}, true},
    {"--help", "--help", {"--help"}, false},
    {"-h", "--help", {"-h"}, false},
    // The DOS habits: taken, as the README and the manual say, but not
    // named in the help.
    {"-?", "--help", {"-?"}, false, false},
    {"/?", "--help", {"/?"}, false, false},
    {"--version", "--version", {"--version"}, false},
    {"-V", "--version", {"-V"}, false},
    {"--", "--", {"--", "e1m1.map"}, false},
};

string help_text() {
  Folder folder;
  return run(folder.path(), {"--help"}).out;
}

TEST(RunDriver, HelpAndVersionGoToStandardOutputAndCleanNothing) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  const string help = help_text();
  EXPECT_EQ(help.substr(0, usage().size() + console("Options:\n").size()),
            usage() + console("Options:\n"));
  const std::pair<std::vector<string>, string> cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"-?"}, help},
      {{"/?"}, help},
      {{"--help", "e1m1.map"}, help},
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

TEST(RunDriver, EveryOptionInTheTableIsTaken) {
  for (const Option& option : OPTIONS) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    folder.write("keys", "light\n");
    if (!option.before.empty()) {
      ASSERT_EQ(run(folder.path(), option.before).status, 0) << option.named;
    }
    Result r = run(folder.path(), option.typed);
    EXPECT_EQ(r.err, "") << option.named;
    EXPECT_LT(r.status, 2) << option.named;
  }
}

// The word an option is typed with: "--keep" of "--keep KEY" and of
// "--keep=light".
string word_of(const string& spelling) {
  return spelling.substr(0, spelling.find_first_of(" ="));
}

const Option* option_named(const string& name) {
  for (const Option& option : OPTIONS)
    if (option.named == name)
      return &option;
  return nullptr;
}

// An option's entry in the help: the lines from the first that names it to
// the next that names another option; its text the description column's.
struct Entry {
  string option;
  std::vector<string> names;
  string text;
};

// The names stand in the first columns of a line, the description after.
constexpr std::size_t NAME_COLUMNS = 20;

std::vector<Entry> entries_of(const string& options) {
  std::vector<Entry> entries;
  std::istringstream in(options);
  for (string line; std::getline(in, line);) {
    if (line.size() > 2 && line[2] != ' ') {
      std::istringstream column(line.substr(2, NAME_COLUMNS - 2));
      for (string name; std::getline(column >> std::ws, name, ',');) {
        name = name.substr(0, name.find_last_not_of(' ') + 1);
        const Option* option = option_named(name);
        if (!option) {
          ADD_FAILURE() << "the help names " << name << ", which OPTIONS lacks";
          continue;
        }
        if (entries.empty() || entries.back().option != option->option)
          entries.push_back({option->option, {}, ""});
        entries.back().names.push_back(name);
      }
    }
    if (!entries.empty() && line.size() > NAME_COLUMNS)
      entries.back().text += " " + line.substr(NAME_COLUMNS);
  }
  return entries;
}

// Whether the text holds an example "(vantrel ...)" that types the option,
// in any of its spellings.
bool shows_example(const string& text, const string& option) {
  for (std::size_t at = text.find("(vantrel "); at != string::npos;
       at = text.find("(vantrel ", at + 1)) {
    std::istringstream example(text.substr(at + 9, text.find(')', at) - at - 9));
    for (string word; example >> word;)
      for (const Option& spelling : OPTIONS)
        if (spelling.option == option && word_of(spelling.named) == word_of(word))
          return true;
  }
  return false;
}

TEST(RunDriver, TheHelpNamesEveryOptionAndShowsEachThatActsOnMaps) {
  string help;
  for (char c : help_text())
    if (c != '\r')
      help += c;
  std::istringstream lines(help);
  for (string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 79u) << line;
  const string head = "Options:\n";
  std::size_t at = help.find(head);
  ASSERT_NE(at, string::npos);
  const std::vector<Entry> entries = entries_of(help.substr(at + head.size()));
  for (const Option& option : OPTIONS) {
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const Entry& e) { return e.option == option.option; });
    bool named = entry != entries.end() &&
                 std::count(entry->names.begin(), entry->names.end(), option.named) == 1;
    EXPECT_EQ(named, option.in_help) << option.named;
    if (named && option.acts_on_maps) {
      EXPECT_TRUE(shows_example(entry->text, option.option))
          << option.named << " has no example in" << entry->text;
    }
  }
  // The help ends with the entry of "--", then one empty line.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().option, "--");
  ASSERT_GE(help.size(), 3u);
  EXPECT_EQ(help.substr(help.size() - 2), "\n\n");
  EXPECT_NE(help[help.size() - 3], '\n');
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
  // The backup's type follows the case of the map's: ".Map" gives ".Bak" and ".MAP" gives ".BAK".
  // Dots in folder names or earlier in the file name play no part, so "mod.v1.2/e1m1.map" changes
  // only at its end.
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
    // A folder for each case keeps e1m1.map and E1M1.MAP from meeting where the file system
    // ignores case.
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
  // The run starts in the empty "work" folder. The backup must land beside the map, not there, and
  // the dots of ".." must not be taken for a type.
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
  // The order must not matter: a good map after the errors does not lower the status, and a 1 met
  // after a 2 leaves it at 2.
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

// One command line with all it may write and change. The stems in cleaned get ".map" and ".bak" in
// small letters, so the case E1*.MAP leaves the list empty and the test adds its two files by
// hand.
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

// A part "**" stands for any number of folders: the maps of a whole tree,
// in byte order of their names, but none in a folder that begins with '.'
// nor behind a link to a folder.
TEST(RunDriver, TwoStarsFindTheMapsOfATree) {
  const Expansion cases[] = {
      {{"maps/**/*.map"},
       banner() + cleaned("maps/a", 1, 3) + cleaned("maps/sub/b", 1, 3) +
           cleaned("maps/sub/deep/c", 1, 3) + cleaned("maps/z", 1, 3) + tally(4, 4, 4, 12),
       "",
       0,
       {"maps/a", "maps/sub/b", "maps/sub/deep/c", "maps/z"}},
      {{"maps/**/deep/*.map", "nowhere/**/*.map"},
       banner() + cleaned("maps/sub/deep/c", 1, 3) + tally(1, 2, 1, 3),
       cannot_open("nowhere/**/*.map", NO_SUCH_FILE),
       1,
       {"maps/sub/deep/c"}},
  };
  for (const Expansion& c : cases) {
    Folder folder;
    fill(folder, {"maps/a.map", "maps/z.map", "maps/sub/b.map", "maps/sub/deep/c.map",
                  "maps/.old/x.map", "other/r.map"});
    folder.write("maps/sub/notes.txt", "");
    std::filesystem::create_directory_symlink("../other", at(folder, "maps/link"));
    auto expected = folder.contents();
    for (const string& stem : c.cleaned) {
      expected[stem + ".map"] = MAP_CLEANED;
      expected[stem + ".bak"] = MAP;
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
