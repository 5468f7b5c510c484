// What the map is (its links, owner, permissions, attributes), through the
// program: the map stays what it was, and the backup carries what it may.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;
namespace fs = std::filesystem;

const string OTHER = "another file's bytes\r\n";

struct stat status_of(const string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(MapKinds, ASymbolicLinkStaysALinkAndTheFileItLeadsToIsCleaned) {
  Folder folder;
  fs::create_directory(at(folder, "store"));
  folder.write("store/real.map", MAP);
  fs::create_symlink("store/real.map", at(folder, "e1m1.map"));
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", "<link> store/real.map"},
                                      {"e1m1.bak", MAP},
                                      {"store", "<folder>"},
                                      {"store/real.map", MAP_CLEANED}}));
}

// A chain of links, a linked folder on the way from one to the next: the
// file at its end is cleaned, its backup beside the name given, and every
// link stays; a chain longer than any system follows (40 links on Linux, 63
// on Windows) opens nothing. The Windows program follows each link of the
// chain itself, its target's folders held and each link's owner judged;
// wine shows a Unix symbolic link as the file or folder it leads to, no
// link at all (and makes none of its own), so that under wine it is wine
// that follows the chain, and refuses the long one by its own limit.
TEST(MapKinds, AChainOfLinksLeadsToTheFileAtItsEnd) {
  using Links = std::vector<std::pair<string, string>>;  // each name, and what it leads to
  const struct {
    const char* what;
    Links links;
    string name;
  } cases[] = {
      {"a link to a link", {{"a.map", "store/x.map"}, {"b.map", "a.map"}}, "b.map"},
      {"a link whose target's folder is a link",
       {{"sub/link", "../store"}, {"a.map", "sub/link/x.map"}},
       "a.map"},
      {"a link to a link in a linked folder",
       {{"store/y.map", "x.map"}, {"sub/link", "../store"}, {"a.map", "sub/link/y.map"}},
       "a.map"},
  };
  for (const auto& c : cases) {
    Folder folder;
    fs::create_directories(at(folder, "store"));
    fs::create_directories(at(folder, "sub"));
    folder.write("store/x.map", MAP);
    const string stem = c.name.substr(0, c.name.size() - 4);
    Files cleaned = {{"store", "<folder>"},
                     {"sub", "<folder>"},
                     {"store/x.map", MAP_CLEANED},
                     {stem + ".bak", MAP}};
    for (const auto& [name, target] : c.links) {
      fs::create_symlink(target, at(folder, name));
      cleaned[name] = "<link> " + target;
    }
    Result r = run(folder.path(), {c.name});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, success(stem, 1, 3)) << c.what;
    EXPECT_EQ(folder.contents(), cleaned) << c.what;
  }
  Folder folder;
  folder.write("l0.map", MAP);
  for (int n = 1; n <= 64; ++n)
    fs::create_symlink("l" + std::to_string(n - 1) + ".map",
                       at(folder, "l" + std::to_string(n) + ".map"));
  const Files before = folder.contents();
  Result r = run(folder.path(), {"l64.map"});
  EXPECT_EQ(r.out, banner());
  EXPECT_EQ(r.err, cannot_open("l64.map", "Too many levels of symbolic links"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.contents(), before);
}

// Where the map's file can carry no mark of a rewrite, a run through its
// other name could not find the journal: the map is not rewritten in place.
// Wine keeps no named streams, where the Windows program keeps the mark; on
// NTFS, which keeps them, the map is rewritten in place as on Linux.
bool refused_for_want_of_a_mark(const Result& r, const Folder& folder, const string& map) {
  if (!windows_program())
    return false;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, cannot_write("e1m1.map", "its file system keeps no mark of a rewrite"));
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", map}, {"other.map", map}}));
  return true;
}

// A map named through a link to its folder, or through a link to itself
// in such a folder: the files are those the folder's own name would give,
// in a first run and in a second, through either name.
TEST(MapKinds, AMapInALinkedFolderIsCleanedAsInTheFolderItself) {
  for (const string stem : {"e1m1", "link"}) {
    const string name = "linked/" + stem + ".map";
    Folder folder;
    fs::create_directory(at(folder, "store"));
    folder.write("store/e1m1.map", MAP);
    fs::create_symlink("e1m1.map", at(folder, "store/link.map"));
    fs::create_directory_symlink("store", at(folder, "linked"));
    const Files cleaned = {{"linked", "<link> store"},
                           {"store", "<folder>"},
                           {"store/e1m1.map", MAP_CLEANED},
                           {"store/link.map", "<link> e1m1.map"},
                           {"store/" + stem + ".bak", MAP}};
    Result r = run(folder.path(), {name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, success("linked/" + stem, 1, 3)) << name;
    EXPECT_EQ(folder.contents(), cleaned) << name;
    Result again = run(folder.path(), {"store/e1m1.map"});
    EXPECT_EQ(again.status, 0) << name << ": " << again.err;
    EXPECT_EQ(folder.contents(), cleaned) << name;
  }
}

TEST(MapKinds, AMapWithOtherNamesIsRewrittenInPlace) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  fs::create_hard_link(at(folder, "e1m1.map"), at(folder, "other.map"));
  ino_t before = status_of(at(folder, "e1m1.map")).st_ino;
  Result r = run(folder.path(), {"e1m1.map"});
  if (refused_for_want_of_a_mark(r, folder, MAP))
    return;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(status_of(at(folder, "e1m1.map")).st_ino, before);
  EXPECT_EQ(folder.contents(),
            (Files{{"e1m1.map", MAP_CLEANED}, {"other.map", MAP_CLEANED}, {"e1m1.bak", MAP}}));
}

// A map with another name is counted and checked while it is cleaned from
// its backup, after a first reading that stops comparing at the first
// block that differs: its run ends as the same map's alone does, whatever
// stands after that block.
TEST(MapKinds, AMapWithOtherNamesEndsAsTheSameMapAlone) {
  const string lines = repeat("\"origin\" \"1 2 3\"\r\n", 10000);  // 190 KB
  const struct {
    const char* what;
    string map;
  } cases[] = {
      {"a zero line first", MAP + lines},
      {"then a NUL byte", MAP + lines + string(1, '\0') + "\r\n"},
      {"then data after a Ctrl-Z", MAP + lines + "\x1a" + "more\r\n"},
      {"then Ctrl-Z bytes", MAP + lines + "\x1a\x1a"},
      {"bare LF line ends", "\"angle\" \"0\"\n" + repeat("\"origin\" \"1 2 3\"\n", 10000)},
  };
  for (const auto& c : cases) {
    Folder alone, linked;
    alone.write("e1m1.map", c.map);
    linked.write("e1m1.map", c.map);
    fs::create_hard_link(at(linked, "e1m1.map"), at(linked, "other.map"));
    Result want = run(alone.path(), {"e1m1.map"});
    Result got = run(linked.path(), {"e1m1.map"});
    bool changes = want.err.empty() && want.out.find("Creating Backup-File") != string::npos;
    if (changes && refused_for_want_of_a_mark(got, linked, c.map))
      continue;
    EXPECT_EQ(got.out, want.out) << c.what;
    EXPECT_EQ(got.err, want.err) << c.what;
    EXPECT_EQ(got.status, want.status) << c.what;
    Files files = alone.contents();
    files["other.map"] = files["e1m1.map"];
    EXPECT_EQ(linked.contents(), files) << c.what;
  }
}

// New files are never more readable than the map, and carry its owner,
// group and attributes where the run may give them.
TEST(MapKinds, TheBackupAndTheCleanedMapKeepTheMapsPermissionsAndOwner) {
  if (windows_program())
    GTEST_SKIP() << "owners and permission bits are POSIX ones";
  for (bool foreign : {false, true}) {
    if (foreign && !as_root()) {
      std::cout << "[ not here: a foreign owner needs root ]" << std::endl;
      continue;
    }
    Folder folder;
    folder.write("e1m1.map", MAP);
    string map = at(folder, "e1m1.map");
    chmod(map.c_str(), 0600);
    if (foreign) {
      ASSERT_EQ(chown(map.c_str(), 1234, 5678), 0);
    }
    bool attributes = setxattr(map.c_str(), "user.editor", "worldcraft", 10, 0) == 0;
    ino_t before = status_of(map).st_ino;
    ASSERT_EQ(run(folder.path(), {"e1m1.map"}).status, 0);
    for (const char* name : {"e1m1.map", "e1m1.bak"}) {
      struct stat st = status_of(at(folder, name));
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
      if (foreign) {
        EXPECT_EQ(st.st_uid, 1234u) << name;
        EXPECT_EQ(st.st_gid, 5678u) << name;
      }
      char value[32] = {};
      if (attributes) {
        EXPECT_EQ(getxattr(at(folder, name).c_str(), "user.editor", value, sizeof value), 10)
            << name;
      }
    }
    EXPECT_NE(status_of(map).st_ino, before) << "the cleaned map replaced the old one";
  }
}

// The run may write the map but not give a new file its owner: the map is
// rewritten in place and keeps its owner; the backup is the runner's, and
// gives its group only what the map gave the runner's group.
TEST(MapKinds, AMapWhoseOwnerANewFileCannotCarryIsRewrittenInPlace) {
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  Folder folder;
  chmod(folder.path().c_str(), 0777);
  folder.write("e1m1.map", MAP);
  string map = at(folder, "e1m1.map");
  ASSERT_EQ(chown(map.c_str(), 0, 65534), 0);
  chmod(map.c_str(), 0664);
  ino_t before = status_of(map).st_ino;
  Result r = run(folder.path(), {"e1m1.map"}, AS_NOBODY);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st = status_of(map);
  EXPECT_EQ(st.st_ino, before);
  EXPECT_EQ(st.st_uid, 0u);
  struct stat backup = status_of(at(folder, "e1m1.bak"));
  EXPECT_EQ(backup.st_uid, 65534u);
  EXPECT_EQ(backup.st_gid, 65534u);
  EXPECT_EQ(backup.st_mode & 07777, 0664u);
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}));
}

TEST(MapKinds, AnOldBackupTheRunnerMayNotWriteIsKept) {
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  Folder folder;
  chmod(folder.path().c_str(), 0777);
  folder.write("e1m1.map", MAP);
  folder.write("e1m1.bak", OTHER);
  chown(at(folder, "e1m1.map").c_str(), 65534, 65534);
  chmod(at(folder, "e1m1.bak").c_str(), 0444);
  Result r = run(folder.path(), {"e1m1.map"}, AS_NOBODY);
  EXPECT_EQ(r.err, cannot_create("e1m1.bak", PERMISSION_DENIED));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.contents(), (Files{{"e1m1.map", MAP}, {"e1m1.bak", OTHER}}));
}

}  // namespace
