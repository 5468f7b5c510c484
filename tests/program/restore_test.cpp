// --restore, through the program: each map cleaned before gets its backup's
// bytes back, where it is still what cleaning the backup gives with the
// options given; the backup stays as it is. Exact bytes of standard
// output, standard error, the status and the files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;

// A light whose "light" "0" matters, and a map with LF line ends.
const string LIGHT =
    crlf({"{", "\"classname\" \"light\"", "\"light\" \"0\"", "\"angle\" \"0\"", "}"});
const string LF_MAP = "{\n\"angle\" \"0\"\n}\n";
const string EDITED = MAP_CLEANED + "\"origin\" \"1 2 3\"\r\n";

string restoring(const string& map, const string& backup) {
  return console("\nRestoring " + map + " from " + backup + " ...\n");
}

string restored(long done, long names) {
  return console("\n" + std::to_string(done) + " of " + std::to_string(names) +
                 " maps restored\n\n");
}

string cannot_open_backup(const string& backup) {
  return error(" : Can't open Backupfile " + backup, NO_SUCH_FILE);
}

const string NOT_CLEANED = "it is not what cleaning its backup gives (with the options given)";

struct Case {
  const char* what;
  Files maps;                     // the folder before the cleaning run
  std::vector<string> cleaning;   // that run's words, none for no run
  Files since;                    // written after it
  std::vector<string> restoring;  // the restore's words
  string out;
  string err;
  int status;
  Files after;
};

const Case cases[] = {
    {"a map cleaned before",
     {{"e1m1.map", MAP}},
     {"e1m1.map"},
     {},
     {"--restore", "e1m1.map"},
     banner() + restoring("e1m1.map", "e1m1.bak"),
     "",
     0,
     {{"e1m1.map", MAP}, {"e1m1.bak", MAP}}},
    {"the option after the map",
     {{"e1m1.map", MAP}},
     {"e1m1.map"},
     {},
     {"e1m1.map", "--restore"},
     banner() + restoring("e1m1.map", "e1m1.bak"),
     "",
     0,
     {{"e1m1.map", MAP}, {"e1m1.bak", MAP}}},
    {"quiet",
     {{"e1m1.map", MAP}},
     {"e1m1.map"},
     {},
     {"-q", "--restore", "e1m1.map"},
     "",
     "",
     0,
     {{"e1m1.map", MAP}, {"e1m1.bak", MAP}}},
    {"a map edited since it was cleaned",
     {{"e1m1.map", MAP}},
     {"e1m1.map"},
     {{"e1m1.map", EDITED}},
     {"--restore", "e1m1.map"},
     banner(),
     cannot_write("e1m1.map", NOT_CLEANED),
     1,
     {{"e1m1.map", EDITED}, {"e1m1.bak", MAP}}},
    {"no backup",
     {{"e1m1.map", MAP_CLEANED}},
     {},
     {},
     {"--restore", "e1m1.map"},
     banner(),
     cannot_open_backup("e1m1.bak"),
     1,
     {{"e1m1.map", MAP_CLEANED}}},
    {"a map restored before, which stays as it is",
     {{"e1m1.map", MAP}, {"e1m1.bak", MAP}},
     {},
     {},
     {"--restore", "e1m1.map"},
     banner() + restoring("e1m1.map", "e1m1.bak"),
     "",
     0,
     {{"e1m1.map", MAP}, {"e1m1.bak", MAP}}},
    {"no map",
     {},
     {},
     {},
     {"--restore", "e1m1.map"},
     banner(),
     cannot_open("e1m1.map", NO_SUCH_FILE),
     1,
     {}},
    {"a key kept in cleaning, and in the restore",
     {{"e1m1.map", LIGHT}},
     {"--keep", "light", "e1m1.map"},
     {},
     {"--restore", "--keep", "light", "e1m1.map"},
     banner() + restoring("e1m1.map", "e1m1.bak"),
     "",
     0,
     {{"e1m1.map", LIGHT}, {"e1m1.bak", LIGHT}}},
    {"a key kept in cleaning, but not in the restore",
     {{"e1m1.map", LIGHT}},
     {"--keep", "light", "e1m1.map"},
     {},
     {"--restore", "e1m1.map"},
     banner(),
     cannot_write("e1m1.map", NOT_CLEANED),
     1,
     {{"e1m1.map", crlf({"{", "\"classname\" \"light\"", "\"light\" \"0\"", "}"})},
      {"e1m1.bak", LIGHT}}},
    {"line ends kept in cleaning, and in the restore",
     {{"e1m1.map", LF_MAP}},
     {"--keep-line-ends", "e1m1.map"},
     {},
     {"--keep-line-ends", "--restore", "e1m1.map"},
     banner() + restoring("e1m1.map", "e1m1.bak"),
     "",
     0,
     {{"e1m1.map", LF_MAP}, {"e1m1.bak", LF_MAP}}},
    {"line ends kept in cleaning, but not in the restore",
     {{"e1m1.map", LF_MAP}},
     {"--keep-line-ends", "e1m1.map"},
     {},
     {"--restore", "e1m1.map"},
     banner(),
     cannot_write("e1m1.map", NOT_CLEANED),
     1,
     {{"e1m1.map", "{\n}\n"}, {"e1m1.bak", LF_MAP}}},
    {"several maps, one without a backup, with a tally",
     {{"a.map", MAP}, {"b.map", MAP}},
     {"a.map", "b.map"},
     {{"c.map", MAP_CLEANED}},
     {"--restore", "a.map", "c.map", "b.map"},
     banner() + restoring("a.map", "a.bak") + restoring("b.map", "b.bak") + restored(2, 3),
     cannot_open_backup("c.bak"),
     1,
     {{"a.map", MAP}, {"a.bak", MAP}, {"b.map", MAP}, {"b.bak", MAP}, {"c.map", MAP_CLEANED}}},
    {"wildcards and a response file",
     {{"a.map", MAP}, {"b.map", MAP}, {"maps/c.map", MAP}},
     {"a.map", "b.map", "maps/c.map"},
     {{"list", "maps/c.map\r\n"}},
     {"--restore", "*.map", "@list"},
     banner() + restoring("a.map", "a.bak") + restoring("b.map", "b.bak") +
         restoring("maps/c.map", "maps/c.bak") + restored(3, 3),
     "",
     0,
     {{"a.map", MAP},
      {"a.bak", MAP},
      {"b.map", MAP},
      {"b.bak", MAP},
      {"maps", "<folder>"},
      {"maps/c.map", MAP},
      {"maps/c.bak", MAP},
      {"list", "maps/c.map\r\n"}}},
    {"a name of another type",
     {{"e1m1.txt", MAP}},
     {},
     {},
     {"--restore", "e1m1.txt"},
     banner(),
     wrong_type(".txt", "e1m1.txt"),
     2,
     {{"e1m1.txt", MAP}}},
};

TEST(Restore, EachMapGetsItsBackupsBytesBackOnlyWhereItIsItsBackupCleaned) {
  for (const Case& c : cases) {
    Folder folder;
    for (const auto& [name, bytes] : c.maps) {
      std::filesystem::create_directories(std::filesystem::path(at(folder, name)).parent_path());
      folder.write(name, bytes);
    }
    if (!c.cleaning.empty()) {
      ASSERT_EQ(run(folder.path(), c.cleaning).status, 0) << c.what;
    }
    for (const auto& [name, bytes] : c.since)
      folder.write(name, bytes);
    Result r = run(folder.path(), c.restoring);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(folder.contents(), c.after) << c.what;
  }
}

struct stat status_of(const Folder& folder, const string& name) {
  struct stat st {};
  EXPECT_EQ(stat(at(folder, name).c_str(), &st), 0) << name;
  return st;
}

// The backup is read, never written, moved or removed: its file, bytes and
// times stay. A map that is a file of its own gets a new one, with the
// map's permissions; a map with other names keeps its file, and they lead
// to the backup's bytes too. (Wine keeps no mark of a rewrite, so the
// Windows program rewrites no map with other names there; and it keeps no
// POSIX permissions of its own.)
TEST(Restore, TheBackupStaysAsItIsAndTheMapKeepsItsNamesAndPermissions) {
  for (bool linked : {false, true}) {
    const char* how = linked ? "linked" : "a file of its own";
    if (linked && windows_program()) {
      std::cout << "[ not here: no mark of a rewrite under wine ]" << std::endl;
      continue;
    }
    Folder folder;
    folder.write("e1m1.map", MAP);
    if (linked)
      std::filesystem::create_hard_link(at(folder, "e1m1.map"), at(folder, "other.map"));
    ASSERT_EQ(run(folder.path(), {"e1m1.map"}).status, 0) << how;
    ASSERT_EQ(chmod(at(folder, "e1m1.map").c_str(), 0604), 0) << how;
    const struct stat map = status_of(folder, "e1m1.map");
    const struct stat backup = status_of(folder, "e1m1.bak");
    Result r = run(folder.path(), {"--restore", "e1m1.map"});
    EXPECT_EQ(r.err, "") << how;
    EXPECT_EQ(r.status, 0) << how;
    Files after = {{"e1m1.map", MAP}, {"e1m1.bak", MAP}};
    if (linked)
      after["other.map"] = MAP;
    EXPECT_EQ(folder.contents(), after) << how;
    const struct stat now = status_of(folder, "e1m1.bak");
    EXPECT_EQ(now.st_ino, backup.st_ino) << how;
    EXPECT_EQ(now.st_nlink, backup.st_nlink) << how;
    EXPECT_EQ(now.st_mtim.tv_sec, backup.st_mtim.tv_sec) << how;
    EXPECT_EQ(now.st_mtim.tv_nsec, backup.st_mtim.tv_nsec) << how;
    const struct stat restored = status_of(folder, "e1m1.map");
    EXPECT_EQ(restored.st_ino == map.st_ino, linked) << how;
    if (!windows_program()) {
      EXPECT_EQ(restored.st_mode & 07777, 0604u) << how;
    }
    if (linked) {
      EXPECT_EQ(status_of(folder, "other.map").st_ino, restored.st_ino) << how;
      EXPECT_EQ(restored.st_nlink, 2u) << how;
    }
  }
}

// --restore cleans nothing: with --check, --list or a map on standard
// input, it is a command-line error, and nothing changes.
TEST(Restore, WithACheckOrStandardInputIsRefused) {
  const std::vector<string> refused[] = {
      {"--restore", "--check", "e1m1.map"},
      {"--list", "--restore", "e1m1.map"},
      {"--restore", "-"},
  };
  for (const std::vector<string>& args : refused) {
    Folder folder;
    folder.write("e1m1.map", MAP_CLEANED);
    folder.write("e1m1.bak", MAP);
    Result r = run(folder.path(), args);
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, console("vantrel: --restore cleans nothing\n") + usage()) << args[1];
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}})) << args[1];
  }
}

}  // namespace
