// What another local user can do to a run of root's over their folders, as
// real processes of numeric users (no account is made): a mark forged on
// their own map, their files at every hidden name of a run, their links on
// the way to a map, and their folders swapped for links while the run is
// held before each of its calls. Nothing of root's is read, written, named,
// linked or removed, and every run says why it did not clean a map.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_library.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using Files = std::map<string, string>;
using texts::shown;

constexpr int ATTACKER = 61001;
constexpr int OWNER = 61002;
const string MAP = texts::MAP;
const string CLEANED = texts::MAP_CLEANED;

std::vector<string> as(int user) {
  const string id = std::to_string(user);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

// Runs a shell command as `user` in the folder.
int as_user(int user, const string& folder, const string& command) {
  std::vector<string> words = as(user);
  words.insert(words.end(), {"sh", "-c", command});
  return run(folder, {}, words).status;
}

const char* no_root() {
  if (const char* why = no_other_user())
    return why;
  if (faults::runs_under_launcher())
    return "the program runs under a launcher, whose calls would be counted too";
  return nullptr;
}

void give(const string& path, int user, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), user, user), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

struct stat state_of(const string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// The mark a rewrite in place leaves on `map`, naming `journal` by its full
// name with the identity of the file `identity` (the mark's stored form).
void mark(const string& map, const string& journal, const string& identity) {
  struct stat m = state_of(map), j = state_of(identity);
  string text = "map " + std::to_string(m.st_dev) + " " + std::to_string(m.st_ino) + "\njournal " +
                journal + "\ndevice " + std::to_string(j.st_dev) + "\nnumber " +
                std::to_string(j.st_ino) + "\nsize " + std::to_string(j.st_size) + "\n";
  ASSERT_EQ(setxattr(map.c_str(), "user.vantrel.rewrite", text.data(), text.size(), 0), 0);
}

// A forged mark on the owner's map, in the owner's folder, naming a file
// elsewhere with its real identity: a root run never reads, copies or
// removes that file, and says the mark names a file no run made.
TEST(OtherUsers, AForgedMarkNamesNoFileARunTrusts) {
  if (const char* why = no_root())
    GTEST_SKIP() << why;
  struct Case {
    const char* what;
    int owner;    // of the named file
    mode_t mode;  // of its folder
    bool beside;  // it stands beside the map, at its journal's name
  } cases[] = {
      {"a root-only file elsewhere", 0, 0700, false},
      {"another user's readable file elsewhere", ATTACKER, 0755, false},
      {"another user's file at the journal's name", ATTACKER, 01777, true},
  };
  for (const Case& c : cases) {
    Folder top;
    const string maps = at(top, "maps"), other = at(top, "other");
    std::filesystem::create_directory(maps);
    std::filesystem::create_directory(other);
    give(maps, OWNER, c.beside ? c.mode : 0755);
    give(other, c.owner, c.mode);
    const string journal = c.beside ? maps + "/.e1m1.bak~j" : other + "/.secret.bak~j";
    top.write("maps/e1m1.map", MAP);
    give(maps + "/e1m1.map", OWNER, 0644);
    top.write(journal.substr(top.path().size() + 1), "the secret of its owner\r\n");
    give(journal, c.owner, 0600);
    mark(maps + "/e1m1.map", journal, journal);
    const Files before = top.contents();
    for (const string& name : {string("maps/e1m1.map"), string("maps/*.map")}) {
      Result r = run(top.path(), {name});
      EXPECT_EQ(r.status, 1) << c.what << ", " << name;
      EXPECT_EQ(r.err, texts::cannot_write("maps/e1m1.map", "its mark names a file no run made"))
          << c.what << ", " << name << ": " << shown(r.err);
      EXPECT_EQ(top.contents(), before) << c.what << ", " << name;
    }
  }
}

// The owner's backup, copied by another user to a hidden name of a run in
// a sticky folder, or that user's huge sparse file there: never taken for
// the run's own, never read, moved or removed; where the run needs the
// name, it says whose file stands there, and the owner's later runs stay
// sound.
TEST(OtherUsers, AnotherUsersFileAtAHiddenNameIsNeverTheRunsOwn) {
  if (const char* why = no_root())
    GTEST_SKIP() << why;
  struct Case {
    const char* name;
    bool needed;  // by a run that cleans the map by a new file
    bool sparse;
  } cases[] = {
      {".e1m1.bak~b", true, false},  {".e1m1.map~n", true, false},  {".e1m1.map~n", true, true},
      {".e1m1.map~o", false, false}, {".e1m1.bak~j", false, false},
  };
  for (const Case& c : cases) {
    for (int runner : {0, OWNER}) {
      Folder folder;
      give(folder.path(), 0, 01777);
      folder.write("e1m1.map", MAP);
      folder.write("e1m1.bak", MAP);
      give(at(folder, "e1m1.map"), OWNER, 0644);
      give(at(folder, "e1m1.bak"), OWNER, 0644);
      const string planted =
          c.sparse ? string("truncate -s 1T ") + c.name : string("cp e1m1.bak ") + c.name;
      ASSERT_EQ(as_user(ATTACKER, folder.path(), planted), 0) << c.name;
      const struct stat was = state_of(at(folder, c.name));
      const string how = string(c.name) + (c.sparse ? " (sparse)" : "") +
                         (runner ? ", the owner's run" : ", root's run");
      Result r = run(folder.path(), {"e1m1.map"}, runner ? as(runner) : std::vector<string>{});
      const struct stat is = state_of(at(folder, c.name));
      EXPECT_EQ(is.st_ino, was.st_ino) << how;
      EXPECT_EQ(is.st_size, was.st_size) << how;
      EXPECT_EQ(is.st_uid, static_cast<uid_t>(ATTACKER)) << how;
      if (c.needed) {
        EXPECT_EQ(r.status, 1) << how;
        EXPECT_EQ(r.err,
                  texts::cannot_write("e1m1.map", string(c.name) + " is another user's file"))
            << how << ": " << shown(r.err);
        EXPECT_EQ(folder.read("e1m1.map"), MAP) << how;
      } else {
        EXPECT_EQ(r.status, 0) << how << ": " << shown(r.err);
        EXPECT_EQ(folder.read("e1m1.map"), CLEANED) << how;
      }
      EXPECT_EQ(folder.read("e1m1.bak"), MAP) << how;
    }
  }
}

// A link of another user's in a folder part of the name, or at its last
// part, into a folder of root's: root's map there is never opened, nor
// where a link of root's own leads to that link, or through it. The same
// link of the folder's own owner is followed.
TEST(OtherUsers, AnotherUsersLinkOnTheWayLeadsNowhere) {
  if (const char* why = no_root())
    GTEST_SKIP() << why;
  struct Case {
    const char* what;
    const char* link;    // made by the attacker in its own folder
    const char* target;  // from the test's folder
    const char* name;    // the run's
  } cases[] = {
      {"a folder part", "up/in", "../root", "up/in/e1m1.map"},
      {"a folder part, after a link of root's own", "up/in", "../root", "root-up/in/e1m1.map"},
      {"the last part", "up/e1m1.map", "../root/e1m1.map", "up/e1m1.map"},
      {"a folder part of a link of root's own", "up/in", "../root", "root-in.map"},
      {"the last part, after a link of root's own", "up/e1m1.map", "../root/e1m1.map",
       "root-last.map"},
  };
  for (const Case& c : cases) {
    Folder folder;
    give(folder.path(), 0, 0755);
    std::filesystem::create_directory(at(folder, "root"));
    std::filesystem::create_directory(at(folder, "up"));
    give(at(folder, "root"), 0, 0700);
    give(at(folder, "up"), ATTACKER, 0755);
    folder.write("root/e1m1.map", MAP);
    folder.write("root/e1m1.bak", "root's older backup\r\n");
    std::filesystem::create_directory_symlink("up", at(folder, "root-up"));
    std::filesystem::create_symlink("up/in/e1m1.map", at(folder, "root-in.map"));
    std::filesystem::create_symlink("up/e1m1.map", at(folder, "root-last.map"));
    const string relative = string(c.link).substr(3);
    ASSERT_EQ(as_user(ATTACKER, at(folder, "up"),
                      "ln -s '" + string(c.target).substr(0) + "' '" + relative + "'"),
              0);
    const Files before = folder.contents();
    Result r = run(folder.path(), {c.name});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, texts::cannot_open(c.name, "a link of another user's leads there"))
        << c.what << ": " << shown(r.err);
    EXPECT_EQ(folder.contents(), before) << c.what;
  }
  // The folder's own owner's link is followed: a run of the owner's own.
  Folder folder;
  give(folder.path(), 0, 01777);
  std::filesystem::create_directory(at(folder, "maps"));
  folder.write("maps/e1m1.map", MAP);
  give(at(folder, "maps"), OWNER, 0755);
  give(at(folder, "maps/e1m1.map"), OWNER, 0644);
  ASSERT_EQ(as_user(OWNER, folder.path(), "mkdir mine && ln -s ../maps mine/in"), 0);
  Result r = run(folder.path(), {"mine/in/e1m1.map"});
  EXPECT_EQ(r.status, 0) << shown(r.err);
  EXPECT_EQ(folder.read("maps/e1m1.map"), CLEANED);
}

// The map's folder, or its parent, swapped by their owner for a link to a
// folder of root's while a root run is held before each of its calls in
// turn: the run goes on in the folders it walked, and nothing in root's
// folder is read, written, named, linked or removed.
TEST(OtherUsers, AFolderSwappedForALinkMidRunChangesNothingOfRoots) {
  if (const char* why = no_root())
    GTEST_SKIP() << why;
  // The calls of a whole run, to hold it before each of them.
  auto layout = [](const Folder& f) {
    for (const char* name : {"a", "a/b", "a/b/c", "root", "root/c"})
      std::filesystem::create_directory(at(f, name));
    for (const char* name : {"a", "a/b", "a/b/c"})
      give(at(f, name), ATTACKER, 0755);
    give(at(f, "root"), 0, 0700);
    f.write("a/b/c/e1m1.map", MAP);
    give(at(f, "a/b/c/e1m1.map"), ATTACKER, 0644);
    f.write("root/c/e1m1.map", MAP);
    f.write("root/c/e1m1.bak", "root's older backup\r\n");
    f.write("root/e1m1.map", MAP);
    f.write("root/e1m1.bak", "root's older backup\r\n");
  };
  Folder logs;
  {
    Folder f;
    give(f.path(), 0, 0755);
    layout(f);
    Result whole =
        run(at(f, "a"), {"b/c/e1m1.map"}, faults::preload(logs.path() + "/calls", "none", 0));
    ASSERT_EQ(whole.status, 0) << shown(whole.err);
  }
  const std::size_t calls = faults::lines_of(logs.path() + "/calls").size();
  ASSERT_GT(calls, 20u);
  struct Swap {
    const char* folder;  // the attacker's, swapped
    const char* in;      // its parent, the attacker's
    const char* to;      // the link's text, to root's folder
  } swaps[] = {{"c", "a/b", "../../root"}, {"b", "a", "../root"}};
  for (const Swap& swap : swaps) {
    for (std::size_t n = 1; n <= calls; ++n) {
      Folder f;
      give(f.path(), 0, 0755);
      layout(f);
      const string where = string("swapping ") + swap.folder + " before call " + std::to_string(n);
      std::map<string, string> root_before;
      for (const auto& [name, bytes] : f.contents())
        if (name.rfind("root", 0) == 0)
          root_before[name] = bytes;
      Started held(at(f, "a"), {"b/c/e1m1.map"}, faults::preload("", "SIGSTOP", n));
      bool stopped = faults::wait_stopped(held.pid());
      if (stopped) {
        EXPECT_EQ(as_user(ATTACKER, at(f, swap.in),
                          string("mv ") + swap.folder + " " + swap.folder + ".old && ln -s " +
                              swap.to + " " + swap.folder),
                  0)
            << where;
        kill(held.pid(), SIGCONT);
      }
      held.wait();
      std::map<string, string> root_after;
      for (const auto& [name, bytes] : f.contents())
        if (name.rfind("root", 0) == 0)
          root_after[name] = bytes;
      EXPECT_EQ(root_after, root_before) << where;
      struct stat map = state_of(at(f, "root/c/e1m1.map"));
      EXPECT_EQ(map.st_nlink, 1u) << where << ": root's map got another name";
      if (!stopped)
        break;  // the run ended before this call: no call is left
    }
  }
}

}  // namespace
