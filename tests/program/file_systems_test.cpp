// The program on the file systems maps live on: each a real one, made in a
// loop image or through FUSE in a mount namespace of the test's own. A
// first run cleans the map with the original as the backup, a second one
// changes nothing, and no other file is left, whatever the file system can
// do (links, exchanges, nameless files, owners).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;

struct FileSystem {
  const char* name;
  const char* needs;  // the commands it needs, for `command -v`
  // Shell lines that mount it on ./disk from files in the current folder.
  const char* mount;
  // Shell lines that bring the placed map onto the file system as a map
  // saved long ago is, before the runs.
  const char* settle = "sync";
};

const FileSystem file_systems[] = {
    {"ext4", "mkfs.ext4", "truncate -s 32M img && mkfs.ext4 -q img && mount -o loop img disk"},
    {"btrfs", "mkfs.btrfs", "truncate -s 128M img && mkfs.btrfs -q img && mount -o loop img disk"},
    {"xfs", "mkfs.xfs", "truncate -s 320M img && mkfs.xfs -q img && mount -o loop img disk"},
    {"tmpfs", "mount", "mount -t tmpfs tmpfs disk"},
    {"overlay", "mount",
     "mkdir lower upper work && mount -t overlay overlay "
     "-o lowerdir=lower,upperdir=upper,workdir=work disk"},
    // fusefat sets a written file's time in the image once it has taken the
    // last close, which may come after the writer's close has returned; a
    // second mount shows the time the image holds. FAT keeps times in steps
    // of two seconds, and fusefat gives a renamed file the time of the
    // rename: the map is older than the runs by a step, as an old map is.
    {"fat_through_fuse", "mkfs.vfat fusefat",
     "truncate -s 16M img && mkfs.vfat img >/dev/null && fusefat -o rw+ img disk >/dev/null",
     "fusermount -u disk && fusefat -o rw+ img disk >/dev/null && sleep 2.1"},
    {"bindfs", "bindfs", "mkdir real && bindfs real disk"},
};

// Why these file systems cannot be made here, or null.
const char* cannot_mount(const FileSystem& fs) {
  if (!mounts_in_namespace())
    return "needs root and unshare -m to mount file systems";
  if (windows_program())
    return "wine's server opens the files, outside the mount namespace of the run";
  string check = string("for c in ") + fs.needs + "; do command -v $c >/dev/null || exit 1; done";
  if (std::system(check.c_str()) != 0)
    return "a command it needs is not installed";
  return nullptr;
}

// How the map stands on the file system.
enum class Map { plain, hard_linked, linked_from_another };

// Mounts the file system in a mount namespace of its own, runs the program
// there twice, and copies back what each run left (disk1/, disk2/) with the
// runs' output (out1, err1, ...). 98: it could not be mounted; 99: the map
// could not be placed so. A map linked from another file system is
// a symbolic link in the test's folder to the map on the mounted one; its
// backup lies beside the link, so it is a copy.
int run_twice_on(const FileSystem& fs, Map map, const Folder& folder) {
  const char* place = map == Map::hard_linked
                          ? "cp e1m1.map disk/ && ln disk/e1m1.map disk/other.map"
                      : map == Map::plain ? "cp e1m1.map disk/"
                                          : "cp e1m1.map disk/real.map && mkdir here && "
                                            "ln -s ../disk/real.map here/e1m1.map";
  const char* where = map == Map::linked_from_another ? "here" : "disk";
  string script = string("set -e; mkdir disk; { ") + fs.mount + "; } >mount.log 2>&1 || exit 98; " +
                  place + " || exit 99; " + fs.settle + "; cd " + where +
                  "; for n in 1 2; do "
                  "s=0; \"$@\" e1m1.map >../out$n 2>../err$n || s=$?; echo $s >../status$n; "
                  "mkdir ../disk$n; cp -a ../disk/. ../disk$n/; done; cd ..; "
                  "umount disk 2>/dev/null || fusermount -u disk";
  return run(folder.path(), {},
             {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"})
      .status;
}

class FileSystems : public ::testing::TestWithParam<std::tuple<FileSystem, Map>> {};

TEST_P(FileSystems, AFirstRunCleansTheMapAndASecondChangesNothing) {
  const auto& [fs, map] = GetParam();
  if (const char* why = cannot_mount(fs))
    GTEST_SKIP() << why;
  Folder folder;
  folder.write("e1m1.map", MAP);
  int status = run_twice_on(fs, map, folder);
  if (status == 98)
    GTEST_SKIP() << fs.name << " could not be mounted here: " << folder.read("mount.log");
  if (status == 99)
    GTEST_SKIP() << fs.name << " has no hard links";
  std::map<string, string> cleaned = {{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}};
  if (map == Map::hard_linked)
    cleaned["other.map"] = MAP_CLEANED;
  if (map == Map::linked_from_another) {
    cleaned = {{"real.map", MAP_CLEANED}};
    EXPECT_EQ(folder.read("here/e1m1.bak"), MAP);
    EXPECT_EQ(folder.contents_under("here").size(), 2u);
  }
  EXPECT_EQ(folder.read("err1"), "");
  EXPECT_EQ(folder.read("out1"), success("e1m1", 1, 3));
  EXPECT_EQ(folder.read("status1"), "0\n");
  EXPECT_EQ(folder.contents_under("disk1"), cleaned);
  EXPECT_EQ(folder.read("err2"), "");
  EXPECT_EQ(folder.read("out2"), unchanged("e1m1", 2));
  EXPECT_EQ(folder.read("status2"), "0\n");
  EXPECT_EQ(folder.contents_under("disk2"), cleaned);
}

string name_of(const ::testing::TestParamInfo<std::tuple<FileSystem, Map>>& info) {
  static const char* const maps[] = {"plain", "hard_linked", "linked_from_another"};
  return string(std::get<0>(info.param).name) + "_" +
         maps[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystems,
                         ::testing::Combine(::testing::ValuesIn(file_systems),
                                            ::testing::Values(Map::plain, Map::hard_linked,
                                                              Map::linked_from_another)),
                         name_of);

}  // namespace
