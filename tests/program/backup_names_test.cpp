// What stands at the backup's name, through the program: the backup
// replaces only what it may, and no byte of another file goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
using Files = std::map<string, string>;
namespace fs = std::filesystem;

// Stands in every file that is neither the map nor its backup from this run, so a write that went
// astray shows when the folder is compared.
const string OTHER = "another file's bytes\r\n";

struct BackupName {
  const char* what;
  std::function<bool(const Folder&)> make;  // false: cannot be made here
  bool replaced;                            // else refused
  Files after;                              // besides the map and the backup
  string cause = "";                        // of the refusal
};

TEST(BackupNames, OnlyWhatMayBeReplacedIsReplacedAndNoOtherFileChanges) {
  const BackupName cases[] = {
      {"nothing", [](const Folder&) { return true; }, true, {}},
      {"an older backup",
       [](const Folder& f) {
         f.write("e1m1.bak", OTHER);
         return true;
       },
       true,
       {}},
      {"a link to another file",
       [](const Folder& f) {
         f.write("other", OTHER);
         fs::create_symlink("other", at(f, "e1m1.bak"));
         return true;
       },
       true,
       {{"other", OTHER}}},
      {"a hard link to another file",
       [](const Folder& f) {
         f.write("other", OTHER);
         fs::create_hard_link(at(f, "other"), at(f, "e1m1.bak"));
         return true;
       },
       true,
       {{"other", OTHER}}},
      {"a link that leads nowhere",
       [](const Folder& f) {
         fs::create_symlink("nowhere", at(f, "e1m1.bak"));
         return true;
       },
       true,
       {}},
      {"a link to a device",
       [](const Folder& f) {
         fs::create_symlink("/dev/null", at(f, "e1m1.bak"));
         return true;
       },
       true,
       {}},
      {"a link to the map",
       [](const Folder& f) {
         fs::create_symlink("e1m1.map", at(f, "e1m1.bak"));
         return true;
       },
       false,
       {}},
      {"a hard link to the map: an ended run's backup",
       [](const Folder& f) {
         fs::create_hard_link(at(f, "e1m1.map"), at(f, "e1m1.bak"));
         return true;
       },
       true,
       {}},
      {"a folder",
       [](const Folder& f) { return fs::create_directory(at(f, "e1m1.bak")); },
       false,
       {},
       IS_A_DIRECTORY},
      {"a FIFO",
       [](const Folder& f) { return mkfifo(at(f, "e1m1.bak").c_str(), 0644) == 0; },
       false,
       {},
       NOT_REGULAR},
      {"a socket",
       [](const Folder& f) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         at(f, "e1m1.bak").copy(address.sun_path, sizeof address.sun_path - 1);
         bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         return made;
       },
       false,
       {},
       NOT_REGULAR},
      {"a device (as root)",
       [](const Folder& f) {
         return as_root() && mknod(at(f, "e1m1.bak").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       false,
       {},
       NOT_REGULAR},
      {"a backup that even root may not write (chattr +i)",
       [](const Folder& f) {
         f.write("e1m1.bak", OTHER);
         return std::system(("chattr +i " + at(f, "e1m1.bak") + " 2>/dev/null").c_str()) == 0;
       },
       false,
       {},
       windows_program() ? PERMISSION_DENIED : NOT_PERMITTED},
  };
  for (const BackupName& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    bool posix_kind = string(c.what).find("FIFO") != string::npos ||
                      string(c.what).find("socket") != string::npos ||
                      string(c.what).find("device") != string::npos;
    if ((posix_kind && windows_program()) || !c.make(folder)) {
      std::cout << "[ not here: " << c.what << " ]" << std::endl;
      continue;
    }
    Files before = folder.contents();
    Result r = run(folder.path(), {"e1m1.map"}, {"timeout", "5"});
    std::system(("chattr -i " + at(folder, "e1m1.bak") + " 2>/dev/null").c_str());
    if (c.replaced) {
      Files after = c.after;
      after["e1m1.map"] = MAP_CLEANED;
      after["e1m1.bak"] = MAP;
      EXPECT_EQ(r.out, success("e1m1", 1, 3)) << c.what;
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(folder.contents(), after) << c.what;
    } else {
      EXPECT_EQ(r.out, banner() + creating("e1m1")) << c.what;
      EXPECT_EQ(r.err,
                c.cause.empty() ? cannot_create("e1m1.bak") : cannot_create("e1m1.bak", c.cause))
          << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(folder.contents(), before) << c.what;
    }
  }
}

// A backup that the run may not replace, though it may write the folder:
// another user's in a folder with the sticky bit, or a mount point. The run
// says it cannot create the backup, and nothing changes.
TEST(BackupNames, ABackupThatMayNotBeReplacedIsRefusedBeforeAnyChange) {
  if (const char* why = no_other_user())
    GTEST_SKIP() << why;
  for (bool mounted : {false, true}) {
    Folder folder;
    chmod(folder.path().c_str(), mounted ? 0777 : 01777);
    folder.write("e1m1.map", MAP);
    folder.write("e1m1.bak", OTHER);
    chown(at(folder, "e1m1.map").c_str(), 65534, 65534);
    chmod(at(folder, "e1m1.bak").c_str(), 0666);
    std::vector<string> as_nobody = AS_NOBODY;
    if (mounted) {
      folder.write("elsewhere", OTHER);
      std::vector<string> in_namespace = {"unshare",
                                          "-m",
                                          "--propagation",
                                          "private",
                                          "sh",
                                          "-c",
                                          "mount --bind elsewhere e1m1.bak && exec \"$@\"",
                                          "sh"};
      in_namespace.insert(in_namespace.end(), AS_NOBODY.begin(), AS_NOBODY.end());
      as_nobody = in_namespace;
    }
    const Files before = folder.contents();
    Result r = run(folder.path(), {"e1m1.map"}, as_nobody);
    const char* what = mounted ? "a mount point" : "another user's, in a sticky folder";
    EXPECT_EQ(r.out, banner() + creating("e1m1")) << what;
    // Renaming over another user's file in a sticky folder is not
    // permitted; the file mounted there may not be written.
    EXPECT_EQ(r.err, cannot_create("e1m1.bak", mounted ? PERMISSION_DENIED : NOT_PERMITTED))
        << what;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(folder.contents(), before) << what;
  }
}

}  // namespace

// A run ended after it linked the map's own file at the hidden backup name
// left that link, and maybe the backup's name too: the next run makes it
// the backup where it cleans the map, and removes it where the map needs no
// cleaning. Either way the run ends as it does without the links: they are
// no second names of the map that would make the run rewrite it in place.
TEST(BackupNames, ALeftoverLinkOfTheMapAtTheHiddenBackupNameBecomesTheBackup) {
  for (const bool at_backup_too : {false, true}) {
    for (const string& map : {MAP, MAP_CLEANED}) {
      const string what = shown(map) + (at_backup_too ? ", linked at e1m1.bak too" : "");
      Folder alone, folder;
      alone.write("e1m1.map", map);
      const Result whole = run(alone.path(), {"e1m1.map"});
      folder.write("e1m1.map", map);
      fs::create_hard_link(at(folder, "e1m1.map"), at(folder, ".e1m1.bak~b"));
      if (at_backup_too)
        fs::create_hard_link(at(folder, "e1m1.map"), at(folder, "e1m1.bak"));
      Result r = run(folder.path(), {"e1m1.map"});
      EXPECT_EQ(r.out, whole.out) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(folder.contents(), alone.contents()) << what;
      EXPECT_EQ(folder.contents().count("e1m1.bak"), map == MAP ? 1u : 0u) << what;
    }
  }
}
