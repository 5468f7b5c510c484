// Real faults: a backup name that is a folder or the map, a map even root
// may not write, a user without write access, a full disk. Whatever
// happens, the map keeps its content or the backup holds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;

TEST(Faults, ABackupNameThatIsAFolderStopsTheRun) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  std::filesystem::create_directories(folder.path() + "/e1m1.bak");
  Result r = run(folder.path(), {"e1m1.map"});
  EXPECT_EQ(r.out, banner() + creating("e1m1"));
  EXPECT_EQ(r.err, cannot_create("e1m1.bak", IS_A_DIRECTORY));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.read("e1m1.map"), MAP);
}

// A symbolic link to the map at the backup's name is refused; a hard link
// is the map's own file, as a run that stopped after linking it leaves it,
// and counts as its backup already made.
TEST(Faults, ABackupNameThatLeadsBackToTheMap) {
  for (bool hard : {false, true}) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    string map = folder.path() + "/e1m1.map", bak = folder.path() + "/e1m1.bak";
    if (hard)
      std::filesystem::create_hard_link(map, bak);
    else
      std::filesystem::create_symlink("e1m1.map", bak);
    Result r = run(folder.path(), {"e1m1.map"});
    const char* how = hard ? "hard link" : "symbolic link";
    EXPECT_EQ(r.err, hard ? "" : cannot_create("e1m1.bak")) << how;
    EXPECT_EQ(r.status, hard ? 0 : 1) << how;
    EXPECT_EQ(folder.read("e1m1.map"), hard ? MAP_CLEANED : MAP) << how;
    EXPECT_EQ(folder.read("e1m1.bak"), MAP) << how;
  }
}

TEST(Faults, AMapThatCannotBeRewrittenIsKept) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  string map = folder.path() + "/e1m1.map";
  if (std::system(("chattr +i " + map + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here (needs root on a file system that has it)";
  Result r = run(folder.path(), {"e1m1.map"});
  std::system(("chattr -i " + map).c_str());
  EXPECT_EQ(r.out, banner());
  // Windows has no file even its administrator may not write: wine gives
  // the immutable file's EPERM as access denied, as Windows does for a
  // read-only file.
  EXPECT_EQ(r.err, cannot_write("e1m1.map", windows_program() ? PERMISSION_DENIED : NOT_PERMITTED));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.contents(), (std::map<string, string>{{"e1m1.map", MAP}}));
}

// A flag that keeps a file's or a folder's names or bytes as they are
// (append-only, immutable) is found before anything changes: the map, its
// older backup and the folder stay as they were, the older backup above
// all, often the only copy of its text.
TEST(Faults, AFlaggedMapBackupOrFolderIsRefusedBeforeAnyChange) {
  if (windows_program())
    GTEST_SKIP() << "the flags are Linux's (chattr)";
  struct Case {
    const char* flag;
    const char* on;  // the map, its older backup, or "." its folder
    string err;
  } cases[] = {
      {"+a", "e1m1.map", cannot_write("e1m1.map", NOT_PERMITTED)},
      {"+i", "e1m1.map", cannot_write("e1m1.map", NOT_PERMITTED)},
      {"+a", "e1m1.bak", error(" : Can't create Backupfile e1m1.bak", NOT_PERMITTED)},
      {"+i", "e1m1.bak", error(" : Can't create Backupfile e1m1.bak", NOT_PERMITTED)},
      {"+a", ".", cannot_write("e1m1.map", NOT_PERMITTED)},
      {"+i", ".", cannot_write("e1m1.map", NOT_PERMITTED)},
  };
  const string older = "an older backup, its only copy\r\n";
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    folder.write("e1m1.bak", older);
    const string flagged = folder.path() + "/" + c.on;
    if (std::system(("chattr " + string(c.flag) + " '" + flagged + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "chattr " << c.flag << " is not available here (needs root on a file system "
                   << "that has it)";
    Result r = run(folder.path(), {"e1m1.map"});
    std::system(("chattr -a -i '" + flagged + "'").c_str());
    const string what = string(c.flag) + " on " + c.on;
    EXPECT_EQ(r.err, c.err) << what << ": " << shown(r.err);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(folder.contents(), (std::map<string, string>{{"e1m1.map", MAP}, {"e1m1.bak", older}}))
        << what;
  }
}

// With too few open files for one map, from 5 up: each run cleans the map
// whole or fails and says so, the map, its older backup and nothing else
// as they were; never the map's own file at the backup's name.
TEST(Faults, TooFewOpenFilesLoseNothing) {
  if (windows_program() || std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs prlimit (util-linux) to set the run's limit of open files";
  const string older = "an older backup\r\n";
  bool cleaned = false;
  for (int files = 5; files <= 16 && !cleaned; ++files) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    folder.write("e1m1.bak", older);
    const string limit = "--nofile=" + std::to_string(files) + ":" + std::to_string(files);
    Result r = run(folder.path(), {"e1m1.map"}, {"prlimit", limit});
    const std::map<string, string> now = folder.contents();
    const string where = "with " + std::to_string(files) + " files: " + shown(r.err);
    cleaned = r.status == 0;
    if (cleaned) {
      EXPECT_EQ(now, (std::map<string, string>{{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}))
          << where;
    } else {
      EXPECT_EQ(r.status, 1) << where;
      EXPECT_EQ(r.err.find("ERROR"), r.err.rfind("ERROR")) << where << ": one message";
      EXPECT_EQ(now, (std::map<string, string>{{"e1m1.map", MAP}, {"e1m1.bak", older}})) << where;
    }
  }
  EXPECT_TRUE(cleaned) << "no limit up to 16 open files cleaned the map";
}

struct UserCase {
  const char* name;
  mode_t folder_mode;
  mode_t map_mode;
  string err;
};

TEST(Faults, AnUnprivilegedUserWithoutWriteAccessLosesNothing) {
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  const UserCase cases[] = {
      {"read-only folder", 0555, 0644, cannot_write("e1m1.map", PERMISSION_DENIED)},
      {"read-only map", 0777, 0444, cannot_write("e1m1.map", PERMISSION_DENIED)},
      {"unreadable map", 0777, 0200, cannot_open("e1m1.map", PERMISSION_DENIED)},
  };
  for (const UserCase& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    chmod((folder.path() + "/e1m1.map").c_str(), c.map_mode);
    chmod(folder.path().c_str(), c.folder_mode);
    Result r = run(folder.path(), {"e1m1.map"}, AS_NOBODY);
    chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(r.out, banner()) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(folder.contents(), (std::map<string, string>{{"e1m1.map", MAP}})) << c.name;
  }
}

// Why a small disk cannot be had for the program here, or null.
const char* no_small_disk() {
  if (!mounts_in_namespace())
    return "needs root and unshare -m to mount a small tmpfs";
  if (windows_program())
    return "wine's server opens the files, outside the mount namespace of the run";
  return nullptr;
}

// Runs the program in a folder that is a tmpfs of `size`, in a mount
// namespace of its own; the files are copied in and back out by the shell,
// any file the run left behind included, so that the folder shows them.
Result run_on_small_disk(const Folder& folder, const string& size) {
  string script = "mount -t tmpfs -o size=" + size +
                  " tmpfs disk && cp -a e1m1.* disk/ && cd disk && \"$@\"; s=$?; cd .. && "
                  "rm -f e1m1.* && cp -a disk/. . ; exit $s";
  std::vector<string> prefix = {"unshare", "-m", "--propagation", "private",
                                "sh",      "-c", script,          "sh"};
  return run(folder.path(), {"e1m1.map"}, prefix);
}

// What the folder holds besides the small disk's mount point.
std::map<string, string> files_of(const Folder& folder) {
  auto files = folder.contents();
  files.erase("disk");
  return files;
}

// Bare LF line ends and no zero line: the cleaned map is larger than the
// map. 51 KB, 13 pages; cleaned, 14.
const string& lf_map() {
  static const string map = repeat("\"origin\" \"0 0 0\"\n", 3000);
  return map;
}

TEST(Faults, AFullDiskDuringThePassKeepsTheMap) {
  if (const char* why = no_small_disk())
    GTEST_SKIP() << why;
  Folder folder;
  folder.write("e1m1.map", lf_map());
  std::filesystem::create_directories(folder.path() + "/disk");
  Result r = run_on_small_disk(folder, "96k");
  EXPECT_EQ(r.out, banner());
  EXPECT_EQ(r.err, cannot_write("e1m1.map", NO_SPACE));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_of(folder), (std::map<string, string>{{"e1m1.map", lf_map()}}));
}

// A map with a second name is rewritten in place. 26 pages hold the map
// and the backup, not the rewritten map's last page: the map gets its
// bytes back from the journal. Run again, as the message
// invites: the backup does not fit a second time, and nothing changes.
TEST(Faults, AFullDiskDuringARewriteInPlaceKeepsTheMapAndASecondRunLosesNothing) {
  if (const char* why = no_small_disk())
    GTEST_SKIP() << why;
  Folder folder;
  folder.write("e1m1.map", lf_map());
  std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/e1m1.lnk");
  std::filesystem::create_directories(folder.path() + "/disk");
  const std::map<string, string> after = {
      {"e1m1.bak", lf_map()}, {"e1m1.lnk", lf_map()}, {"e1m1.map", lf_map()}};
  Result r = run_on_small_disk(folder, "104k");
  EXPECT_EQ(r.out, banner() + creating("e1m1") + eliminating("e1m1"));
  EXPECT_EQ(r.err, cannot_write("e1m1.map", NO_SPACE));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_of(folder), after);

  r = run_on_small_disk(folder, "104k");
  EXPECT_EQ(r.out, banner() + creating("e1m1"));
  EXPECT_EQ(r.err, error(" : Can't write Backupfile e1m1.bak", NO_SPACE));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_of(folder), after);
}

}  // namespace
