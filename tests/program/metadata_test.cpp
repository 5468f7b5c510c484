// What the cleaned map and the backup carry of the map: its set-id bits,
// capabilities, access control list; nothing the folder would add; where
// the group cannot be carried, no more access than others have.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;

struct stat status_of(const string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// An attribute's bytes, or "<none>".
string attribute(const string& path, const char* name) {
  char value[512];
  ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "<none>" : string(value, static_cast<std::size_t>(size));
}

bool shell(const string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

const char* cannot_set_metadata() {
  if (geteuid() != 0)
    return "needs root to set capabilities and foreign owners";
  if (windows_program())
    return "set-id bits, capabilities and POSIX access control lists are POSIX ones";
  if (!shell("{ command -v setfacl && command -v setcap; }"))
    return "needs setfacl (package acl) and setcap (package libcap2-bin)";
  return nullptr;
}

struct Carried {
  const char* what;
  std::function<bool(const Folder&)> make;  // false: the file system cannot have it
  mode_t mode;                              // of the cleaned map and the backup
  const char* attribute;                    // that both must have as the map had it
};

TEST(Metadata, TheCleanedMapAndTheBackupCarryWhatTheMapHad) {
  if (const char* why = cannot_set_metadata())
    GTEST_SKIP() << why;
  const string map = "e1m1.map";
  const Carried cases[] = {
      {"set-id bits", [&](const Folder& f) { return chmod(at(f, map).c_str(), 06754) == 0; }, 06754,
       nullptr},
      {"a capability",
       [&](const Folder& f) { return shell("setcap cap_net_raw+ep " + at(f, map)); }, 0644,
       "security.capability"},
      {"an access control list",
       [&](const Folder& f) { return shell("setfacl -m u:nobody:r " + at(f, map)); }, 0644,
       "system.posix_acl_access"},
      {"none where the folder's default would give one",
       [&](const Folder& f) {
         return chmod(at(f, map).c_str(), 0640) == 0 &&
                shell("setfacl -d -m u:nobody:rw " + f.path());
       },
       0640, "system.posix_acl_access"},
  };
  for (const Carried& c : cases) {
    Folder folder;
    folder.write(map, MAP);
    if (!c.make(folder)) {
      std::cout << "[ not here: " << c.what << " ]" << std::endl;
      continue;
    }
    string before = c.attribute ? attribute(at(folder, map), c.attribute) : "";
    Result r = run(folder.path(), {map});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    for (const char* name : {"e1m1.map", "e1m1.bak"}) {
      EXPECT_EQ(status_of(at(folder, name)).st_mode & 07777, c.mode) << c.what << ", " << name;
      if (c.attribute) {
        EXPECT_EQ(attribute(at(folder, name), c.attribute), before) << c.what << ", " << name;
      }
    }
    EXPECT_EQ(folder.read("e1m1.map"), MAP_CLEANED) << c.what;
  }
}

// The runner may write the map but not give a copy its group: the map keeps
// its file (rewritten in place), and the backup, the runner's, lets its
// group do no more than others may, with no access control list.
TEST(Metadata, ABackupWhoseGroupCannotBeCarriedGivesItsGroupNoMoreThanOthers) {
  if (const char* why = cannot_set_metadata())
    GTEST_SKIP() << why;
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  Folder folder;
  chmod(folder.path().c_str(), 0777);
  folder.write("e1m1.map", MAP);
  const string map = at(folder, "e1m1.map");
  ASSERT_EQ(chown(map.c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(map.c_str(), 0664), 0);
  ASSERT_TRUE(shell("setfacl -m u:1234:rw " + map));
  Result r = run(folder.path(), {"e1m1.map"}, AS_NOBODY);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat backup = status_of(at(folder, "e1m1.bak"));
  EXPECT_EQ(backup.st_gid, 65534u);
  EXPECT_EQ(backup.st_mode & 07777, 0644u);
  EXPECT_EQ(attribute(at(folder, "e1m1.bak"), "system.posix_acl_access"), "<none>");
  EXPECT_EQ(status_of(map).st_gid, 0u);
  EXPECT_EQ(folder.read("e1m1.map"), MAP_CLEANED);
  EXPECT_EQ(folder.read("e1m1.bak"), MAP);
}

}  // namespace
