// Windows names through the program: every name reaches its own file,
// whatever its characters or length, and is printed as typed. Each case
// needs the Windows program; for another it skips and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;
namespace fs = std::filesystem;

const char NOT_WINDOWS[] =
    "UTF-16 names, 8.3 short names, \\\\?\\ long names and DOS devices are the Windows "
    "program's";

// Runs that must end within seconds: a hang is killed and shows as 124.
const std::vector<string> WITHIN_SECONDS = {"timeout", "10"};

string windows_form(const string& unix_name) {
  string name = unix_name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Under wine the drive z: is the root of the Unix file system.
string on_drive_z(const string& unix_path) {
  return "z:" + windows_form(unix_path);
}

struct Cleaned {
  const char* what;
  std::vector<string> maps;  // made with MAP, '/' between folders
  string argument;
  string stem;  // the map cleaned, as printed, without ".map"
};

// The map named is cleaned, and no other file changes.
void expect_only_cleaned(const Folder& folder, const Files& before, const string& stem,
                         const string& printed, const Result& r, const string& what) {
  Files expected = before;
  expected[stem + ".map"] = MAP_CLEANED;
  expected[stem + ".bak"] = MAP;
  EXPECT_EQ(r.out, success(printed, 1, 3)) << what;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(r.status, 0) << what;
  EXPECT_EQ(folder.contents(), expected) << what;
}

void make(const Folder& folder, const std::vector<string>& maps) {
  for (const string& map : maps) {
    fs::create_directories(fs::path(folder.path() + "/" + map).parent_path());
    folder.write(map, MAP);
  }
}

// Names that a code page cannot hold, and names that one would turn into
// others by "best fit": each is its own file.
TEST(WindowsNames, EveryNameReachesItsOwnFile) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  const Cleaned cases[] = {
      {"outside every ANSI code page", {"д1m1.map"}, "д1m1.map", "д1m1"},
      {"best fit would give a1m1.map", {"ā1m1.map", "a1m1.map"}, "ā1m1.map", "ā1m1"},
      {"a folder outside the code page", {"карты/д1m1.map"}, "карты\\д1m1.map", "карты\\д1m1"},
      {"full-width drive, colon and backslashes",
       {"Ｚ：＼maps＼e1m1.map", "maps/e1m1.map"},
       "Ｚ：＼maps＼e1m1.map",
       "Ｚ：＼maps＼e1m1"},
      {"full-width backslash, as a wildcard's match",
       {"maps＼e1m1.map", "maps/e1m1.map"},
       "*.map",
       "maps＼e1m1"},
      {"full-width drive, as a wildcard's match",
       {"Ｚ：＼maps＼e1m1.map", "maps/e1m1.map"},
       "*.map",
       "Ｚ：＼maps＼e1m1"},
  };
  for (const Cleaned& c : cases) {
    Folder folder;
    make(folder, c.maps);
    const Files before = folder.contents();
    Result r = run(folder.path(), {c.argument});
    string stem = c.stem;
    std::replace(stem.begin(), stem.end(), '\\', '/');
    expect_only_cleaned(folder, before, stem, c.stem, r, c.what);
  }
}

// A name of `total` characters in its full Windows form, in a folder of
// its own below the test's folder: "folder/name" from there.
string long_name(const Folder& folder, std::size_t total) {
  const string part = string(120, 'f');
  const std::size_t fixed = on_drive_z(folder.path()).size() + 1 + part.size() + 1 + 4;
  return part + "/" + string(total - fixed, 'n');
}

// From 246 characters on the plain calls fail; every one of these names
// is cleaned, its backup and hidden names as long or longer.
TEST(WindowsNames, LongFullNamesAreCleaned) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  for (std::size_t total : {250, 259, 260, 261, 300, 400}) {
    for (bool full : {true, false}) {
      Folder folder;
      const string stem = long_name(folder, total);
      make(folder, {stem + ".map"});
      const Files before = folder.contents();
      const string typed = full ? on_drive_z(folder.path() + "/" + stem) : windows_form(stem);
      Result r = run(folder.path(), {typed + ".map"});
      std::ostringstream what;
      what << total << " characters, typed " << (full ? "full" : "relative");
      expect_only_cleaned(folder, before, stem, typed, r, what.str());
    }
  }
}

TEST(WindowsNames, AShortNameGivesTheBackupOfTheLongName) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  for (const string sub : {"", "maps/"}) {
    Folder folder;
    const string stem = sub + "averylongname";
    make(folder, {stem + ".map"});
    const string short_form = short_name(folder.path() + "/" + sub, "averylongname.map");
    if (short_form.empty())
      GTEST_SKIP() << "wine gave averylongname.map no 8.3 short name here";
    const Files before = folder.contents();
    Result r = run(folder.path(), {windows_form(sub) + short_form});
    expect_only_cleaned(folder, before, stem, windows_form(stem), r, short_form);
  }
}

// Devices are no response files: refused at once, never read (a serial
// port would wait for data, the console for a line).
TEST(WindowsNames, DevicesAreNoResponseFiles) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  Folder folder;
  folder.write("e1m1.map", MAP);
  const Files before = folder.contents();
  for (const string word : {"@COM1", "@CON", "@NUL", "@con.txt", "@\\\\.\\NUL"}) {
    Result r = run(folder.path(), {word}, WITHIN_SECONDS);
    EXPECT_EQ(r.out, banner()) << word;
    // Only a name that is a device itself is one; the others lead nowhere.
    EXPECT_EQ(r.err, cannot_open(word, string(word) == "@\\\\.\\NUL" ? NOT_REGULAR : NO_SUCH_FILE))
        << word;
    EXPECT_EQ(r.status, 1) << word;
  }
  EXPECT_EQ(folder.contents(), before);
}

const std::vector<string> THROUGH_A_PIPE = {"bash", "-c", "set -o pipefail; \"$@\" | cat", "bash"};

// To a file or a pipe the names go as UTF-8 bytes; to a console as its
// wide text, which wine's console shows in UTF-8 on the terminal.
TEST(WindowsNames, NamesArePrintedAsTyped) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  Folder folder;
  make(folder, {"д1m1.map", "ā1m1.map", "ｅ１ｍ１.map"});
  Result to_file = run(folder.path(), {"д1m1.map"});
  EXPECT_EQ(to_file.out,
            "\r\n\r\nVantrel by Tobrand 11.97\r\n"
            "\r\nCreating Backup-File \xd0\xb4"
            "1m1.bak ...\r\n\r\n"
            "Eliminating Zero-Lines in \xd0\xb4"
            "1m1.map ...\r\n"
            "\r\n1 useless fields of 3 total removed...\r\n\r\n");
  EXPECT_EQ(to_file.status, 0);
  Result to_pipe = run(folder.path(), {"ā1m1.map"}, THROUGH_A_PIPE);
  EXPECT_EQ(to_pipe.out, success("\xc4\x81"
                                 "1m1",
                                 1, 3));
  EXPECT_EQ(to_pipe.status, 0);
  Result missing = run(folder.path(), {"нет.map"});
  EXPECT_EQ(
      missing.err,
      "\r\nERROR : Can't open \xd0\xbd\xd0\xb5\xd1\x82.map\r\n  No such file or directory\r\n\r\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(run_on_terminal(folder.path(), {"нет.map"}),
            banner() + cannot_open("нет.map", NO_SUCH_FILE));
  EXPECT_EQ(run_on_terminal(folder.path(), {"ｅ１ｍ１.map"}), success("ｅ１ｍ１", 1, 3));
}

struct WindowsName {
  string folder;  // where the program runs, below the test's folder
  string argument;
  string out;
};

TEST(WindowsNames, BackslashesAndDrivesFollowTheSameRules) {
  if (!windows_program())
    GTEST_SKIP() << "only a Windows build reads '\\' and drive letters as parts of a name";
  Folder folder;
  for (const char* sub : {"maps", "my.dir", "work"})
    std::filesystem::create_directories(folder.path() + "/" + sub);
  const string drive = on_drive_z(folder.path());
  const WindowsName cases[] = {
      {"", "maps\\e1m1.map", success("maps\\e1m1", 1, 3)},
      {"", ".\\maps\\e1m1.map", success(".\\maps\\e1m1", 1, 3)},
      {"work", "..\\maps\\e1m1.map", success("..\\maps\\e1m1", 1, 3)},
      {"", drive + "\\maps\\e1m1.map", success(drive + "\\maps\\e1m1", 1, 3)},
      {"", drive + "\\my.dir\\..\\maps\\e1m1.map",
       success(drive + "\\my.dir\\..\\maps\\e1m1", 1, 3)},
  };
  for (const WindowsName& c : cases) {
    std::filesystem::remove(folder.path() + "/maps/e1m1.bak");
    folder.write("maps/e1m1.map", MAP);
    Result r = run(folder.path() + "/" + c.folder, {c.argument});
    EXPECT_EQ(r.out, c.out) << c.argument;
    EXPECT_EQ(r.err, "") << c.argument;
    EXPECT_EQ(r.status, 0) << c.argument;
    EXPECT_EQ(folder.read("maps/e1m1.bak"), MAP) << c.argument;
    EXPECT_EQ(folder.read("maps/e1m1.map"), MAP_CLEANED) << c.argument;
  }
}

}  // namespace

namespace {

// The lines a list shows are a map's bytes: to a pipe as they stand; to a
// console window as UTF-8 where they are, else each byte as its character
// of code page 1252, as Worldcraft wrote them.
TEST(WindowsNames, ListedLinesReachAConsoleAsText) {
  if (!windows_program())
    GTEST_SKIP() << "the console window is the Windows program's";
  Folder folder;
  folder.write("e1m1.map", "\"caf\xe9\" \"0\"\r\n\"d\xc3\xa9j\xc3\xa0\" \"0\"\r\n");
  Result to_file = run(folder.path(), {"--list", "e1m1.map"});
  EXPECT_EQ(to_file.out,
            "e1m1.map:1: \"caf\xe9\" \"0\"\r\ne1m1.map:2: \"d\xc3\xa9j\xc3\xa0\" \"0\"\r\n"
            "e1m1.map: 2 useless fields of 2\r\n");
  EXPECT_EQ(run_on_terminal(folder.path(), {"--list", "e1m1.map"}),
            "e1m1.map:1: \"caf\xc3\xa9\" \"0\"\r\ne1m1.map:2: \"d\xc3\xa9j\xc3\xa0\" \"0\"\r\n"
            "e1m1.map: 2 useless fields of 2\r\n");
}

}  // namespace

// Windows names are not case-sensitive: a pattern matches a name whatever
// the case of either, ranges too, and matches long names only, never the
// 8.3 names the system also gives them. The match is printed as the folder
// holds it.
TEST(WindowsNames, PatternsMatchWithoutCase) {
  if (!windows_program())
    GTEST_SKIP() << "Linux names are case-sensitive, and so are patterns there";
  struct Case {
    const char* pattern;
    const char* map;   // the one file in the folder
    const char* stem;  // cleaned, "" for none
  };
  const Case cases[] = {
      {"*.MAP", "e1m1.map", "e1m1"},         {"*.map", "E1M1.MAP", "E1M1"},
      {"E?M?.MAP", "e1m1.map", "e1m1"},      {"[d-f]1M1.map", "E1m1.map", "E1m1"},
      {"[!a-d]1m1.map", "E1M1.map", "E1M1"}, {"*~*.map", "averylongname.map", ""},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write(c.map, MAP);
    Result r = run(folder.path(), {c.pattern});
    const string stem = c.stem;
    if (stem.empty()) {
      EXPECT_EQ(r.err, cannot_open(c.pattern, NO_SUCH_FILE)) << c.pattern;
      EXPECT_EQ(r.status, 1) << c.pattern;
      EXPECT_EQ(folder.contents(), (Files{{c.map, MAP}})) << c.pattern;
      continue;
    }
    const string type = string(c.map).substr(stem.size());
    const string backup = stem + (type == ".MAP" ? ".BAK" : ".bak");
    EXPECT_EQ(r.out, banner() + cleaned_as(c.map, backup, 1, 3)) << c.pattern;
    EXPECT_EQ(r.status, 0) << c.pattern << ": " << shown(r.err);
    EXPECT_EQ(folder.contents(), (Files{{c.map, MAP_CLEANED}, {backup, MAP}})) << c.pattern;
  }
}

// A folder that tells case (wine on a Linux folder; on Windows, a folder
// made case-sensitive) may hold a map or a backup beside a twin whose name
// differs only in case, which any call may take for it: the run refuses it
// before anything changes, and says why. A backup's name that the folder
// holds in another case only is the older backup, as on any Windows folder.
TEST(WindowsNames, ANameWithACaseTwinIsRefusedBeforeAnythingChanges) {
  if (!windows_program())
    GTEST_SKIP() << "Linux names are case-sensitive: two such names are two maps there";
  const string twin = "another file's name differs from it only in case";
  struct Case {
    const char* what;
    Files files;  // besides e1m1.map
    string out, err;
    Files after;  // empty: all as it was
  };
  const Case cases[] = {
      {"the map's twin",
       {{"E1M1.MAP", "twin\r\n"}, {"e1m1.bak", "older\r\n"}},
       banner(),
       cannot_write("e1m1.map", twin),
       {}},
      {"the older backup's twin",
       {{"e1m1.bak", "older\r\n"}, {"E1M1.BAK", "twin\r\n"}},
       banner() + creating("e1m1"),
       cannot_create("e1m1.bak", twin),
       {}},
      {"the older backup in another case",
       {{"E1M1.BAK", "older\r\n"}},
       banner() + cleaned_as("e1m1.map", "e1m1.bak", 1, 3),
       "",
       {{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    for (const auto& [name, bytes] : c.files)
      folder.write(name, bytes);
    const Files before = folder.contents();
    Result r = run(folder.path(), {"e1m1.map"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(folder.contents(), c.after.empty() ? before : c.after) << c.what;
  }
}

// A name that the system may hold but UTF-16 may not (a lone surrogate, as
// a response file can give it) reaches the calls as its own units, and a
// message to a file or a pipe shows it as U+FFFD. Wine makes no such name
// (its Unix names are UTF-8), so here it is a map that is not there.
TEST(WindowsNames, ALoneSurrogateIsShownAsTheReplacementCharacterInAFile) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  Folder folder;
  folder.write("list", utf16le(u"b") + string("\0\xd8", 2) + utf16le(u".map\r\n").substr(2));
  Result r = run(folder.path(), {"@list"});
  EXPECT_EQ(r.err, cannot_open("b\xef\xbf\xbd.map", NO_SUCH_FILE));
  EXPECT_EQ(r.status, 1);
}

namespace {

// A run with one stream, standard output (1) or standard error (2), on a
// raw terminal, which wine makes a console window of, and the other
// captured: what the terminal received (but the escapes with which wine's
// console hides and shows the cursor), and the result.
Result run_with_one_stream_on_a_terminal(const Folder& folder, const std::vector<string>& args,
                                         int stream, string& screen) {
  constexpr int TERMINAL = 9;  // as the program's launcher gets it
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  dup2(slave, TERMINAL);
  close(slave);
  const string redirect = stream == 1 ? "exec \"$@\" >&9 9>&-" : "exec \"$@\" 2>&9 9>&-";
  Started running(folder.path(), args, {"sh", "-c", redirect, "sh"});
  close(TERMINAL);
  screen.clear();
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;  // EIO once the program has gone
    screen.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  for (const char* cursor : {"\x1b[?25l", "\x1b[?25h"})
    for (std::size_t at; (at = screen.find(cursor)) != string::npos;)
      screen.erase(at, std::strlen(cursor));
  return running.wait();
}

// A name in a message to a console window shows each control character
// (C0, DEL, C1) and each lone surrogate as one '?', so that no name moves
// the cursor, clears the window or starts an escape sequence; to a file or
// a pipe a name goes as its bytes (a lone surrogate as U+FFFD, above).
TEST(WindowsNames, ANameOnAConsoleShowsNoControlCharacter) {
  if (!windows_program())
    GTEST_SKIP() << "the console window is the Windows program's";
  struct Case {
    const char* what;
    string typed;  // a map that is not there
    string shown;  // on the console
  };
  const Case cases[] = {
      {"a C0 control character", "e1\x01m1.map", "e1?m1.map"},
      {"an escape sequence that clears the window", "e1\x1b[2Jm1.map", "e1?[2Jm1.map"},
      {"DEL", "e1\x7fm1.map", "e1?m1.map"},
      {"a C1 control character: CSI",
       "e1\xc2\x9b"
       "2Jm1.map",
       "e1?2Jm1.map"},
      {"two at once, beside other characters", "\xd0\xb4\t\r.map", "\xd0\xb4??.map"},
  };
  for (const Case& c : cases) {
    Folder folder;
    EXPECT_EQ(run_on_terminal(folder.path(), {c.typed}),
              banner() + cannot_open(c.shown, NO_SUCH_FILE))
        << c.what;
    EXPECT_EQ(run(folder.path(), {c.typed}).err, cannot_open(c.typed, NO_SUCH_FILE)) << c.what;
  }
  Folder folder;
  folder.write("list", utf16le(u"b") + string("\0\xd8", 2) + utf16le(u".map\r\n").substr(2));
  EXPECT_EQ(run_on_terminal(folder.path(), {"@list"}),
            banner() + cannot_open("b?.map", NO_SUCH_FILE))
      << "a lone surrogate";
}

// Standard output and standard error are each judged by itself: the one
// that is a console shows the name so, the other gets its bytes.
TEST(WindowsNames, EachStreamShowsNamesAsItsOwnKindShowsThem) {
  if (!windows_program())
    GTEST_SKIP() << "the console window is the Windows program's";
  const string cleaned_map = "a\xc2\x9b[2J.map", missing = "b\x01.map";
  for (int on_terminal : {1, 2}) {
    Folder folder;
    folder.write(cleaned_map, MAP);
    string screen;
    Result r =
        run_with_one_stream_on_a_terminal(folder, {cleaned_map, missing}, on_terminal, screen);
    const string out = banner() + cleaned("a?[2J", 1, 3) + tally(1, 2, 1, 3);
    const string err = cannot_open("b?.map", NO_SUCH_FILE);
    if (on_terminal == 1) {
      EXPECT_EQ(screen, out);
      EXPECT_EQ(r.err, cannot_open(missing, NO_SUCH_FILE));
    } else {
      EXPECT_EQ(r.out, banner() + cleaned("a\xc2\x9b[2J", 1, 3) + tally(1, 2, 1, 3));
      EXPECT_EQ(screen, err);
    }
    EXPECT_EQ(r.status, 1) << on_terminal;
    EXPECT_EQ(folder.read(cleaned_map), MAP_CLEANED) << on_terminal;
  }
}

}  // namespace
