// The one pass, the backup, the zero-line filter and the report, through
// the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "filter_cases.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;

struct Cleaned {
  Result result;
  string map;
  string backup;  // "<none>" when no backup was made
};

Cleaned clean(const string& map) {
  Folder folder;
  folder.write("e1m1.map", map);
  Cleaned cleaned{run(folder.path(), {"e1m1.map"}), folder.read("e1m1.map"),
                  folder.exists("e1m1.bak") ? folder.read("e1m1.bak") : "<none>"};
  return cleaned;
}

TEST(Cleaning, TheWorkedExampleByteForByte) {
  Folder folder;
  std::filesystem::create_directories(folder.path() + "/maps");
  const std::vector<string> lines = {
      "{",
      "\"classname\" \"worldspawn\"",
      "\"angle\" \"0\"",
      "}",
      "{",
      "\"classname\" \"light\"",
      "\"spawnflags\" \"0\"",
      "\"origin\" \"0 0 64\"",
      "\"delay\" \"0\"",
      "\"style\" \"0\"",
      "\"_light\" \"255 255 255 200\"",
      "\"speed\" \"0\" \"0\"",
  };
  folder.write("maps/e1m1.map", crlf(lines));
  Result r = run(folder.path(), {"maps/e1m1.map"});
  EXPECT_EQ(r.out, success("maps/e1m1", 5, 12));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folder.read("maps/e1m1.bak"), crlf(lines));
  EXPECT_EQ(folder.read("maps/e1m1.map"),
            crlf({lines[0], lines[1], lines[3], lines[4], lines[5], lines[7], lines[10]}));
}

struct CopyCase {
  const char* name;
  string map;
  string cleaned;        // the map's text, read and written back
  string not_text = "";  // where the map shows it is no text, if it is none
};

// The backup is the map's bytes, whatever they are; the cleaned map is its
// text as the text streams read and write it. A map that is its own
// cleaned text gets no backup: nothing changes. A map that is no text (a
// NUL byte, data after the Ctrl-Z that ends it) is refused before any
// change; Ctrl-Z bytes at its very end are the old end of file.
TEST(Cleaning, TheBackupIsTheMapByteForByte) {
  const string block_of_lines = repeat("abcdefg\r\n", 2000);  // past the first block
  const CopyCase cases[] = {
      {"bare lf", "a\nb\n", "a\r\nb\r\n"},
      {"crlf", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"cr cr lf", "a\r\r\nb\r\n", "a\r\r\nb\r\n"},
      {"cr and a letter", "a\rb\r\n", "ab\r\n"},
      {"cr-only line ends", "a\rb\rc\r", "abc"},
      {"cr at the end", "a\r\nb\r", "a\r\nb"},
      {"ctrl-z first",
       "\x1a"
       "a\r\n",
       "", data_after_end(1)},
      {"ctrl-z in the middle",
       "a\r\nb\x1a"
       "c\r\n",
       "a\r\nb", data_after_end(2)},
      {"ctrl-z after the first block",
       block_of_lines + "x\x1a"
                        "y",
       block_of_lines + "x", data_after_end(2001)},
      {"ctrl-z at the end", "a\r\nb\x1a", "a\r\nb"},
      {"ctrl-z after the first block, then only ctrl-z",
       block_of_lines + "x\x1a" + string(20000, '\x1a'), block_of_lines + "x"},
      {"cr ctrl-z",
       "a\r\x1a"
       "b\r\n",
       "a\x1a"
       "b\r\n"},
      {"high bytes", "\x80\xfe\xff\r\n", "\x80\xfe\xff\r\n"},
      {"nul bytes", string("a\0b\r\n\0\r\n", 8), "", nul_on_line(1)},
      {"a nul byte after a cr", string("a\r\0b\r\n", 6), "", nul_on_line(1)},
      {"a nul byte on a later line, after a bare lf", string("a\r\nb\nc\0\r\n", 10), "",
       nul_on_line(3)},
      {"no line end at the end", "a\r\nlast", "a\r\nlast"},
      {"empty", "", ""},
  };
  for (const CopyCase& c : cases) {
    Cleaned cleaned = clean(c.map);
    if (!c.not_text.empty()) {
      EXPECT_EQ(cleaned.result.out, banner()) << c.name;
      EXPECT_EQ(cleaned.result.err, not_text("e1m1.map", c.not_text)) << c.name;
      EXPECT_EQ(cleaned.result.status, 2) << c.name;
      EXPECT_EQ(cleaned.backup, "<none>") << c.name;
      EXPECT_EQ(cleaned.map, c.map) << c.name;
      continue;
    }
    EXPECT_EQ(cleaned.backup, c.cleaned == c.map ? "<none>" : c.map) << c.name;
    EXPECT_EQ(cleaned.map, c.cleaned) << c.name;  // no line holds the marker
    EXPECT_EQ(cleaned.result.status, 0) << c.name;
    EXPECT_EQ(cleaned.result.err, "") << c.name;
  }
}

TEST(Cleaning, TheFilterLeavesOutEveryLineThatHoldsTheMarker) {
  for (const FilterCase& c : filter_cases()) {
    Cleaned cleaned = clean(c.map);
    if (!c.not_text.empty()) {
      EXPECT_EQ(cleaned.result.err, not_text("e1m1.map", c.not_text)) << c.name;
      EXPECT_EQ(cleaned.map, c.map) << c.name;
      continue;
    }
    EXPECT_EQ(cleaned.map, c.cleaned) << c.name;
    EXPECT_EQ(cleaned.result.out,
              c.cleaned == c.map ? unchanged("e1m1", c.total) : success("e1m1", c.removed, c.total))
        << c.name;
    EXPECT_EQ(cleaned.result.err, "") << c.name;
    EXPECT_EQ(cleaned.result.status, 0) << c.name;
  }
}

TEST(Cleaning, AnExistingBackupIsReplaced) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  folder.write("e1m1.bak", string(50000, 'o'));
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folder.read("e1m1.bak"), MAP);
  EXPECT_EQ(folder.read("e1m1.map"), MAP_CLEANED);
}

struct stat status_of(const Folder& folder, const string& name) {
  struct stat st {};
  EXPECT_EQ(stat((folder.path() + "/" + name).c_str(), &st), 0) << name;
  return st;
}

bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A map cleaned before, or one with nothing to clean: the run says so and
// changes no file, so a second run never replaces the original's backup.
TEST(Cleaning, ARunThatWouldChangeNothingChangesNoFile) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  ASSERT_EQ(run(folder.path(), {"e1m1.map"}).out, success("e1m1", 1, 3));
  const auto files = folder.contents();
  const struct stat map = status_of(folder, "e1m1.map");
  const struct stat backup = status_of(folder, "e1m1.bak");
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.out, unchanged("e1m1", 2));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folder.contents(), files);
  EXPECT_TRUE(same_times(status_of(folder, "e1m1.map"), map));
  EXPECT_TRUE(same_times(status_of(folder, "e1m1.bak"), backup));
}

// The backup is the original file itself: its times, its identity.
TEST(Cleaning, TheBackupIsTheOriginalFileWithItsTimes) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  const string map = folder.path() + "/e1m1.map";
  const decltype(stat::st_mtim) long_ago[2] = {{1000000000, 0}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, map.c_str(), long_ago, 0), 0);
  const struct stat before = status_of(folder, "e1m1.map");
  ASSERT_EQ(run(folder.path(), {"e1m1.map"}).status, 0);
  const struct stat backup = status_of(folder, "e1m1.bak");
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(backup.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(backup.st_nlink, 1u);
}

TEST(Cleaning, AMissingBackupIsCreatedAsAnOrdinaryFile) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  ASSERT_EQ(run(folder.path(), {"e1m1.map"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat((folder.path() + "/e1m1.bak").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

}  // namespace
