// A map in an overlay's lower layer, as a folder of maps shared read-only
// under a container's writable layer is, mounted in a namespace of the
// test's own. Needs root and unshare -m; skips, saying so, without.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fault_library.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;

const char* cannot_mount() {
  if (!mounts_in_namespace())
    return "needs root and unshare -m to mount an overlay";
  if (windows_program())
    return "wine's server opens the files, outside the mount namespace of the run";
  return nullptr;
}

// A hard-linked map in an overlay's lower layer, as a folder of maps
// shared read-only under a container's writable one is: the run's own open
// for writing copies the file up. With `index` the copy keeps its other
// names and the map is cleaned through all of them; without, the copy-up
// split the names, and the run says so and changes nothing more: the other
// name keeps the text it had, the original or, after a rewrite cut off, its
// torn text beside the journal.
TEST(Overlay, ACopyUpThatSplitsTheMapFromItsOtherNameIsSaid) {
  if (const char* why = cannot_mount())
    GTEST_SKIP() << why;
  if (faults::runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const string map = texts::several_blocks();
  auto hard_linked = [&](const Folder& folder) {
    folder.write("e1m1.map", map);
    std::filesystem::create_hard_link(at(folder, "e1m1.map"), at(folder, "other.map"));
  };
  Folder whole, logs, cut_off;
  hard_linked(whole);
  run(whole.path(), {"e1m1.map"}, faults::preload(logs.path() + "/calls", "none", 0));
  const string cleaned = whole.read("e1m1.map");
  const std::vector<string> calls = faults::lines_of(logs.path() + "/calls");
  const std::size_t cut = faults::find_call(calls, "ftruncate", 0);
  ASSERT_LT(cut, calls.size());
  hard_linked(cut_off);
  run(cut_off.path(), {"e1m1.map"}, faults::preload("", "SIGKILL", cut + 1));
  const string torn = cut_off.read("other.map");
  ASSERT_NE(torn, map);

  const string split = "the file system split it from its 1 other name, which keeps ";
  struct Case {
    const char* what;
    const char* options;  // the mount's, after its layers
    bool crashed;         // the lower layer holds a rewrite cut off
    string err;
    Files after;
  };
  const Case cases[] = {
      {"a map, without index",
       "",
       false,
       cannot_write("e1m1.map", split + "the old text"),
       {{"e1m1.map", map}, {"other.map", map}}},
      {"a map, with index",
       ",index=on",
       false,
       "",
       {{"e1m1.map", cleaned}, {"other.map", cleaned}, {"e1m1.bak", map}}},
      {"a rewrite cut off, without index",
       "",
       true,
       error(" : Can't write e1m1.map - original kept in e1m1.bak",
             split + "the text of the run cut off"),
       {{"e1m1.map", map}, {"other.map", torn}, {"e1m1.bak", map}, {".e1m1.bak~j", map}}},
      {"a rewrite cut off, with index",
       ",index=on",
       true,
       "",
       {{"e1m1.map", cleaned}, {"other.map", cleaned}, {"e1m1.bak", map}}},
  };
  for (const Case& c : cases) {
    Folder folder;
    const string fill = c.crashed ? "cp -a '" + cut_off.path() + "/.' lower/"
                                  : "printf '%s' \"$map\" >lower/e1m1.map && "
                                    "ln lower/e1m1.map lower/other.map";
    const string script =
        "set -e; mkdir lower upper work disk after; map=$1; shift; " + fill +
        "; mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work" + c.options +
        " disk; cd disk; s=0; \"$@\" e1m1.map >../out 2>../err || s=$?; echo $s >../status; "
        "cp -a . ../after/; cd ..; umount disk";
    std::vector<string> words = {"unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                 "sh",      map};
    run(folder.path(), {}, words);
    EXPECT_EQ(folder.read("err"), c.err) << c.what;
    EXPECT_EQ(folder.read("status"), c.err.empty() ? "0\n" : "1\n") << c.what;
    EXPECT_EQ(folder.contents_under("after"), c.after) << c.what;
  }
}

}  // namespace
