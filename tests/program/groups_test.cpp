// Many maps in one run, cleaned in groups that share their syncs: the run
// ends as the maps cleaned one by one end, byte for byte; a group's new
// files reach the disk by one sync of their file system where it tells of
// errors, else each by its own, and each folder by one sync per step; a fault, a signal or a kill
// at any call loses nothing, and a signal writes the reports of the maps already replaced.
//
// A run works on as many maps at once as its limit of open files allows
// (four handles each, beyond 64), so `prlimit --nofile` sets the group.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_library.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using Files = std::map<string, string>;
using faults::lines_of;
using faults::preload;
using faults::runs_under_launcher;
using texts::repeat;
using texts::shown;

const string CHANGES = "{\r\n\"classname\" \"worldspawn\"\r\n\"angle\" \"0\"\r\n}\r\n";
const string CLEANED = "{\r\n\"classname\" \"worldspawn\"\r\n}\r\n";
const string CLEAN = "{\r\n\"light\" \"300\"\r\n}\r\n";

// The open-file limits that give groups of one map, of three, and the
// largest.
const std::vector<std::vector<string>> GROUPS = {
    {"prlimit", "--nofile=66:66"}, {"prlimit", "--nofile=76:76"}, {}};

const char* no_prlimit() {
  if (runs_under_launcher())
    return "the program runs under a launcher; Windows cleans one map at a time";
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    return "needs prlimit (util-linux) to set the run's limit of open files";
  return nullptr;
}

// A folder of maps of every kind a run meets, and the names typed.
struct Fixture {
  const char* name;
  void (*set_up)(const Folder&);
  std::vector<string> args;
};

void plain_maps(const Folder& f) {
  for (const char* name : {"a", "b", "c", "d", "e"})
    f.write(string(name) + ".map", CHANGES + name + "\r\n");
}

void mixed_maps(const Folder& f) {
  plain_maps(f);
  f.write("clean.map", CLEAN);
  f.write("nul.map", string("x\0y", 3));
  f.write("b.bak", "an older backup\r\n");
  std::filesystem::create_directory(f.path() + "/e.bak");
  std::filesystem::create_symlink("a.map", f.path() + "/link.map");
  std::filesystem::create_hard_link(f.path() + "/c.map", f.path() + "/twin.map");
  std::filesystem::create_directory(f.path() + "/sub");
  f.write("sub/s.map", CHANGES);
}

const Fixture fixtures[] = {
    {"plain", plain_maps, {"a.map", "b.map", "c.map", "d.map", "e.map"}},
    // A map that is an earlier map by another name, twice; a map rewritten
    // in place; failures between maps that wait; another folder.
    {"mixed",
     mixed_maps,
     {"a.map", "b.map", "link.map", "nosuch.map", "clean.map", "c.map", "nul.map", "twin.map",
      "d.map", "sub/s.map", "e.map", "a.txt", "link.map", "a.map"}},
    {"one_map", plain_maps, {"c.map"}},
};

TEST(Groups, MapsCleanedTogetherEndAsMapsCleanedOneByOne) {
  if (const char* why = no_prlimit())
    GTEST_SKIP() << why;
  for (const Fixture& fixture : fixtures) {
    Folder alone;
    fixture.set_up(alone);
    Result one_by_one = run(alone.path(), fixture.args, GROUPS[0]);
    if (string(fixture.name) == "plain") {
      string out = texts::banner();
      for (const char* name : {"a", "b", "c", "d", "e"})
        out += texts::cleaned_as(string(name) + ".map", string(name) + ".bak", 1, 5);
      out += texts::console("\n5 of 5 maps cleaned: 5 useless fields of 25 total removed...\n\n");
      ASSERT_EQ(one_by_one.out, out);
      ASSERT_EQ(one_by_one.status, 0) << one_by_one.err;
    }
    for (std::size_t g = 1; g < GROUPS.size(); ++g) {
      Folder together;
      fixture.set_up(together);
      Result r = run(together.path(), fixture.args, GROUPS[g]);
      EXPECT_EQ(shown(r.out), shown(one_by_one.out)) << fixture.name << ", group " << g;
      EXPECT_EQ(shown(r.err), shown(one_by_one.err)) << fixture.name << ", group " << g;
      EXPECT_EQ(r.status, one_by_one.status) << fixture.name << ", group " << g;
      EXPECT_EQ(together.contents(), alone.contents()) << fixture.name << ", group " << g;
    }
  }
}

// Five maps in one group: their data reaches the disk before the first
// backup's name, the backup names before the first exchange, all of it
// before the first report.
TEST(Groups, AGroupSyncsItsFolderOncePerStepAndBeforeEachStepThatWaits) {
  if (const char* why = no_prlimit())
    GTEST_SKIP() << why;
  Folder folder;
  plain_maps(folder);
  Folder logs;
  string log = logs.path() + "/calls";
  std::vector<string> words = preload(log, "none", 0);
  Result r = run(folder.path(), {"a.map", "b.map", "c.map", "d.map", "e.map"}, words);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<string> calls = lines_of(log);
  std::size_t folder_syncs = 0, first_link = calls.size(), first_exchange = calls.size(),
              last_sync = 0, last_write = 0;
  string held;  // the folder's handle, held from its first name on
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const string& call = calls[i];
    if (call.rfind("open ", 0) == 0 && call.find("(folder)") != string::npos)
      held = faults::descriptor(call);
    if (!held.empty() && call == "fsync " + held)
      ++folder_syncs;
    if (call.rfind("fsync ", 0) == 0 || call.rfind("syncfs ", 0) == 0)
      last_sync = i;
    if (call.rfind("linkat ", 0) == 0 && call.find(".bak") != string::npos)
      first_link = std::min(first_link, i);
    if (call.rfind("renameat2 ", 0) == 0)
      first_exchange = std::min(first_exchange, i);
    if (call == "write 1")
      last_write = i;
  }
  EXPECT_EQ(folder_syncs, 2u) << "the folder, once after the backups and once after the exchanges";
  std::size_t first_data_sync = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind("syncfs ", 0) == 0 || calls[i].rfind("fsync ", 0) == 0) {
      first_data_sync = i;
      break;
    }
  EXPECT_LT(first_data_sync, first_link);
  EXPECT_LT(first_link, first_exchange);
  // The first map's first lines go out as they come; the rest, reports
  // and all, once the names are on the disk.
  EXPECT_LT(last_sync, last_write) << "a report before its map's name was on the disk";
}

// What a run of three maps may leave: each map its old bytes or its
// cleaned text, its backup what it was or the map's original; and standard
// output the whole run's, cut after a map's report or inside the lines of
// the map the run was at.
const char* const NAMES[] = {"a", "b", "c"};
const string OLDER = "an older backup\r\n";

void three_maps(const Folder& f) {
  for (const char* name : NAMES)
    f.write(string(name) + ".map", repeat(CHANGES, 40) + name + "\r\n");
  f.write("b.bak", OLDER);
  std::filesystem::create_hard_link(f.path() + "/c.map", f.path() + "/other.map");
}

string original_of(const string& name) {
  return repeat(CHANGES, 40) + name + "\r\n";
}

// The older backup goes only with its map: while a map is not replaced,
// its older backup stands at its name, or set aside beside it.
string broken(const Files& files, const Files& whole, bool failed) {
  Files rest = files;
  for (const char* name : NAMES) {
    string map = rest[string(name) + ".map"], backup = rest[string(name) + ".bak"];
    const string set_aside = string(".") + name + ".bak~p";
    string parked = rest.count(set_aside) ? rest[set_aside] : "";
    rest.erase(string(name) + ".map");
    rest.erase(string(name) + ".bak");
    if (string(name) == "b" && map == original_of(name) && backup != OLDER && parked != OLDER)
      return "b.bak, the older backup, is gone, but b.map was not replaced";
    bool journal = rest.count(string(".") + name + ".bak~j") &&
                   rest[string(".") + name + ".bak~j"] == original_of(name);
    if (map != original_of(name) && map != whole.at(string(name) + ".map") && !journal)
      return string(name) + ".map is neither its old bytes nor its cleaned text";
    if (map != original_of(name) && backup != original_of(name))
      return string(name) + ".map changed before its backup was whole";
  }
  if (rest["other.map"] != files.at("c.map"))
    return "other.map no longer leads to c.map";
  rest.erase("other.map");
  for (const auto& [name, bytes] : rest)
    if (!failed || name[0] != '.')
      return "a file was left behind: " + name;
  return "";
}

// The lines of each map in a whole run, the banner first.
std::vector<string> blocks_of(const string& out) {
  std::vector<string> blocks = {texts::banner()};
  string rest = out.substr(blocks[0].size());
  for (const char* name : NAMES) {
    string block = texts::cleaned_as(string(name) + ".map", string(name) + ".bak", 40, 161);
    if (rest.rfind(block, 0) != 0)
      return {};
    blocks.push_back(block);
    rest = rest.substr(block.size());
  }
  blocks.push_back(rest);  // the tally
  return blocks;
}

// Cut after whole blocks, or inside the lines of the next, whose map then
// was not replaced; every map reported is cleaned.
string output_broken(const string& out, const std::vector<string>& blocks, const Files& files) {
  string at;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (out == at)
      return "";
    if (out.size() < at.size() + blocks[i].size()) {
      string part = out.substr(at.size());
      bool reported = part.find("useless fields") != string::npos;
      return blocks[i].rfind(part, 0) == 0 && !reported ? "" : "standard output is cut mid-line";
    }
    if (out.compare(at.size(), blocks[i].size(), blocks[i]) != 0)
      return "standard output is not the whole run's";
    if (i >= 1 && i <= 3 && files.at(string(NAMES[i - 1]) + ".map") == original_of(NAMES[i - 1]))
      return string(NAMES[i - 1]) + ".map was reported cleaned but is not";
    at += blocks[i];
  }
  return out == at ? "" : "standard output holds more than the whole run's";
}

// A signal writes the report of every map that its new file replaced (c.map,
// rewritten in place, is cleaned once its run has settled its journal).
string report_missing(const string& out, const Files& files) {
  for (const char* name : {"a", "b"}) {
    string block = texts::cleaned_as(string(name) + ".map", string(name) + ".bak", 40, 161);
    if (files.at(string(name) + ".map") != original_of(name) && out.find(block) == string::npos)
      return string(name) + ".map was cleaned but its report is missing";
  }
  return "";
}

int signal_of(const string& fault) {
  return fault == "SIGTERM"   ? SIGTERM
         : fault == "SIGINT"  ? SIGINT
         : fault == "SIGKILL" ? SIGKILL
                              : 0;
}

class GroupFaultAtEveryCall : public ::testing::TestWithParam<const char*> {};

TEST_P(GroupFaultAtEveryCall, LosesNothing) {
  if (const char* why = no_prlimit())
    GTEST_SKIP() << why;
  const string fault = GetParam();
  const std::vector<string> args = {"a.map", "b.map", "c.map"};
  Folder logs;
  string log = logs.path() + "/calls";
  Folder first;
  three_maps(first);
  Result whole = run(first.path(), args, preload(log, "none", 0));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Files whole_files = first.contents();
  const std::vector<string> blocks = blocks_of(whole.out);
  ASSERT_FALSE(blocks.empty()) << shown(whole.out);
  const std::vector<string> calls = lines_of(log);
  ASSERT_GT(calls.size(), 60u) << "the fault library saw too few calls; is it preloaded?";
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    Folder folder;
    three_maps(folder);
    Result r = run(folder.path(), args, preload("", fault, n));
    Files files = folder.contents();
    string why = broken(files, whole_files, r.status != 0);
    if (why.empty() && signal_of(fault)) {
      why = r.status == 128 + signal_of(fault) ? "" : "the signal did not end the run";
      if (why.empty() && fault != "SIGKILL")
        why = output_broken(r.out, blocks, files);
      if (why.empty() && fault != "SIGKILL")
        why = report_missing(r.out, files);
    }
    if (why.empty() && r.status != 0) {
      Result again = run(folder.path(), args);
      if (folder.contents() != whole_files)
        why = "a second run did not end as one whole run does: " + shown(again.err);
    }
    ASSERT_EQ(why, "") << "call " << n << " (" << calls[n - 1] << ") with " << fault << ": status "
                       << r.status << ", stdout \"" << shown(r.out) << "\", stderr \""
                       << shown(r.err) << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, GroupFaultAtEveryCall,
                         ::testing::Values("EIO", "ENOSPC", "SIGTERM", "SIGINT", "SIGKILL"));

// What a group of three maps in one folder syncs, as strace sees it, by the
// name `stat -f -c %T` gives the folder's file system. From Linux 5.8 on,
// syncfs tells of a file that ext4, xfs or btrfs could not write back, and
// one syncfs serves the group there; before 5.8, and on other file systems,
// each new file and each map has its own fsync. The folder is synced once
// after the backups' names and once after the exchanges.
enum class Kernel { any, linux_5_8_on, before_linux_5_8 };

struct Syncs {
  const char* file_system;
  Kernel kernel;
  std::size_t syncfs;
  std::size_t file_fsyncs;  // of the new files and the maps
  std::size_t folder_fsyncs;
};

const Syncs SYNCS[] = {
    {"ext2/ext3", Kernel::linux_5_8_on, 1, 0, 2},  // ext4 is named so too
    {"ext2/ext3", Kernel::before_linux_5_8, 0, 6, 2},
    {"xfs", Kernel::linux_5_8_on, 1, 0, 2},
    {"xfs", Kernel::before_linux_5_8, 0, 6, 2},
    {"btrfs", Kernel::linux_5_8_on, 1, 0, 2},
    {"btrfs", Kernel::before_linux_5_8, 0, 6, 2},
    {"tmpfs", Kernel::any, 0, 6, 2},
    {"overlayfs", Kernel::any, 0, 6, 2},
};

bool linux_5_8_or_later() {
  struct utsname system;
  int major = 0, minor = 0;
  return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
         (major > 5 || (major == 5 && minor >= 8));
}

const Syncs* syncs_on(const string& file_system) {
  Kernel here = linux_5_8_or_later() ? Kernel::linux_5_8_on : Kernel::before_linux_5_8;
  for (const Syncs& row : SYNCS)
    if (row.file_system == file_system && (row.kernel == Kernel::any || row.kernel == here))
      return &row;
  return nullptr;
}

// Where the three maps lie: a folder on /tmp, whatever it is on, one on
// /dev/shm, or a loop image of its own, mounted in a mount namespace.
struct Place {
  const char* name;
  const char* file_system;  // as stat names it; null for /tmp's
  const char* needs;        // the commands a loop image needs, for `command -v`
  const char* make;         // shell lines that make ./disk there
  const char* undo;         // and that take it away, whatever the run did
};

const Place PLACES[] = {
    {"tmp", nullptr, "", "mkdir disk", ":"},
    {"dev_shm", "tmpfs", "", "d=$(mktemp -d /dev/shm/vantreltestXXXXXX) && ln -s \"$d\" disk",
     "rm -rf \"$(readlink disk)\""},
    {"ext4", "ext2/ext3", "mkfs.ext4 losetup",
     "truncate -s 32M img && mkfs.ext4 -q img && mkdir disk && mount -o loop img disk",
     "umount disk"},
    {"xfs", "xfs", "mkfs.xfs losetup",
     "truncate -s 320M img && mkfs.xfs -q img && mkdir disk && mount -o loop img disk",
     "umount disk"},
    {"btrfs", "btrfs", "mkfs.btrfs losetup",
     "truncate -s 128M img && mkfs.btrfs -q img && mkdir disk && mount -o loop img disk",
     "umount disk"},
};

// Why the group cannot be traced there, or "".
string cannot_trace(const Place& place) {
  if (runs_under_launcher())
    return "the program runs under a launcher; Windows cleans one map at a time";
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    return "needs strace, and the right to trace a process";
  if (*place.needs == '\0')
    return "";
  if (!mounts_in_namespace())
    return "needs root and unshare -m to mount a loop image";
  string check =
      string("for c in ") + place.needs + "; do command -v $c >/dev/null || exit 1; done";
  if (std::system(check.c_str()) != 0)
    return string("needs ") + place.needs;
  return "";
}

// The fsyncs of a trace made with -y: of the folder, or of any other file.
void count_fsyncs(const std::vector<string>& trace, const string& folder, std::size_t& of_folder,
                  std::size_t& of_files) {
  of_folder = of_files = 0;
  for (const string& line : trace) {
    std::size_t call = line.find(" fsync(");
    if (call == string::npos)
      continue;
    std::size_t from = line.find('<', call), to = line.find('>', from);
    if (from != string::npos && to != string::npos &&
        line.substr(from + 1, to - from - 1) == folder)
      ++of_folder;
    else
      ++of_files;
  }
}

void PrintTo(const Place& place, std::ostream* out) {
  *out << place.name;
}

class GroupSyncs : public ::testing::TestWithParam<Place> {};

TEST_P(GroupSyncs, AsKnownForItsFileSystem) {
  const Place& place = GetParam();
  if (string why = cannot_trace(place); !why.empty())
    GTEST_SKIP() << why;
  Folder folder;
  for (const char* name : NAMES)
    folder.write(string(name) + ".map", CHANGES + name + "\r\n");
  // The sanitizers' leak check cannot run under strace; every other test
  // makes it.
  string script = string("top=$(pwd); trap 'cd \"$top\"; { ") + place.undo +
                  "; } >/dev/null 2>&1 || :' EXIT; { " + place.make +
                  "; } >make.log 2>&1 || exit 98; "
                  "cp a.map b.map c.map disk/ && cd disk && "
                  "stat -f -c %T . >\"$top/type\" && pwd -P >\"$top/where\" || exit 99; "
                  "s=0; ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                  "strace -f -y -o \"$top/trace\" -e trace=syncfs,fsync \"$@\" "
                  "a.map b.map c.map >\"$top/out\" 2>\"$top/err\" || s=$?; "
                  "echo $s >\"$top/status\"";
  std::vector<string> words = {"sh", "-c", script, "sh"};
  if (*place.needs != '\0')
    words.insert(words.begin(), {"unshare", "-m", "--propagation", "private"});
  int status = run(folder.path(), {}, words).status;
  if (status == 98)
    GTEST_SKIP() << place.name << " could not be made here: " << folder.read("make.log");
  ASSERT_EQ(status, 0) << folder.read("make.log");
  string out = texts::banner();
  for (const char* name : NAMES)
    out += texts::cleaned(name, 1, 5);
  out += texts::tally(3, 3, 3, 15);
  EXPECT_EQ(folder.read("out"), out);
  EXPECT_EQ(folder.read("err"), "");
  EXPECT_EQ(folder.read("status"), "0\n");

  string file_system = lines_of(folder.path() + "/type").at(0);
  if (place.file_system) {
    EXPECT_EQ(file_system, place.file_system);
  }
  const Syncs* syncs = syncs_on(file_system);
  ASSERT_NE(syncs, nullptr) << "SYNCS has no row for " << file_system << " on this kernel";
  const std::vector<string> trace = lines_of(folder.path() + "/trace");
  std::size_t syncfs = 0, of_folder = 0, of_files = 0;
  for (const string& line : trace)
    syncfs += line.find(" syncfs(") != string::npos ? 1 : 0;
  count_fsyncs(trace, lines_of(folder.path() + "/where").at(0), of_folder, of_files);
  string seen;
  for (const string& line : trace)
    seen += "\n" + line;
  EXPECT_EQ(syncfs, syncs->syncfs) << file_system << seen;
  EXPECT_EQ(of_files, syncs->file_fsyncs) << file_system << seen;
  EXPECT_EQ(of_folder, syncs->folder_fsyncs) << file_system << seen;
}

INSTANTIATE_TEST_SUITE_P(Places, GroupSyncs, ::testing::ValuesIn(PLACES),
                         [](const ::testing::TestParamInfo<Place>& info) {
                           return string(info.param.name);
                         });

}  // namespace
