// The folders that the Windows program works in, under wine: while a run
// is in a folder, no other program may rename any folder on the way to it,
// however the map was named. A share mode binds only the programs of the
// system that holds the file: under wine, only wine processes (a Linux
// process may still rename the folders), so the renames here are tried by
// another Windows program, move_folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;
namespace fs = std::filesystem;

const char NOT_WINDOWS[] = "the folders that a run holds open are the Windows program's";

// Under wine the drive z: is the root of the Unix file system.
string on_drive_z(const string& unix_path) {
  string name = "z:" + unix_path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// What another Windows program says of its try to rename a folder: the
// first word of "moved", or of "refused: ERROR".
string renamed_by_another(const Folder& folder, const string& from, const string& to) {
  const string command = "cd '" + folder.path() + "' && " +
                         through_launcher({VANTREL_MOVE_FOLDER, from, to}) + "2>/dev/null";
  std::FILE* said = popen(command.c_str(), "r");
  char line[128] = "";
  if (said) {
    if (!std::fgets(line, sizeof line, said))
      line[0] = '\0';
    pclose(said);
  }
  const string text = line;
  return text.substr(0, text.find_first_of(":\r\n"));
}

// A run whose standard output is a pipe with room for `room` bytes: once
// it has written them, its next write holds it where it stands, its map
// and folders open, until the test reads the pipe.
class PausedRun {
 public:
  static constexpr int OUT = 9;  // the pipe, as the program's launcher gets it

  PausedRun(const string& folder, const std::vector<string>& args, std::size_t room) {
    int ends[2];
    if (pipe(ends) != 0)
      throw std::runtime_error("pipe failed");
    read_ = ends[0];
    capacity_ = fcntl(read_, F_GETPIPE_SZ);
    filler_ = capacity_ > room ? capacity_ - room : 0;
    const string filler(filler_, '-');
    for (std::size_t put = 0; put < filler.size();)
      put += static_cast<std::size_t>(write(ends[1], filler.data() + put, filler.size() - put));
    dup2(ends[1], OUT);
    close(ends[1]);
    started_ = std::make_unique<Started>(
        folder, args, std::vector<string>{"sh", "-c", "exec \"$@\" >&9 9>&-", "sh"},
        Output::Closed);
    close(OUT);
  }
  ~PausedRun() {
    if (started_)
      finish();
  }

  // Whether the program filled the pipe: it waits in its next write. A run
  // that never gets there fails the test, after a minute.
  bool paused() const {
    for (int waited = 0; waited < 6000; ++waited) {
      int held = 0;
      if (ioctl(read_, FIONREAD, &held) == 0 && static_cast<std::size_t>(held) >= capacity_)
        return true;
      sleep_ms(10);
    }
    return false;
  }

  // The run let go on: its result, with what it wrote to the pipe.
  Result finish() {
    string out;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
      char buffer[65536];
      for (;;) {
        pollfd ready{read_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
          if (ended)
            return;
          continue;
        }
        ssize_t got = read(read_, buffer, sizeof buffer);
        if (got <= 0)
          return;
        out.append(buffer, static_cast<std::size_t>(got));
      }
    });
    Result result = started_->wait();
    started_.reset();
    ended = true;
    reader.join();
    close(read_);
    result.out = out.substr(std::min(filler_, out.size()));
    return result;
  }

 private:
  std::unique_ptr<Started> started_;
  int read_ = -1;
  std::size_t capacity_ = 0;
  std::size_t filler_ = 0;
};

// A map of many zero lines, whose listing fills the pipe and the
// program's own buffer many times over.
constexpr int ZERO_LINES = 20000;

string many_zero_lines() {
  string map = "{\r\n";
  for (int i = 0; i < ZERO_LINES; ++i)
    map += "\"angle\" \"0\"\r\n";
  return map + "}\r\n";
}

string listing(const string& name) {
  string out;
  for (int line = 2; line < ZERO_LINES + 2; ++line)
    out += name + ":" + std::to_string(line) + ": \"angle\" \"0\"\r\n";
  return out + name + ": " + std::to_string(ZERO_LINES) + " useless fields of " +
         std::to_string(ZERO_LINES + 2) + "\r\n";
}

struct Held {
  const char* what;
  string map;    // where the map is, '/' between folders
  string link;   // a link to a folder made first ("name target"), or ""
  string name;   // the map's name as given, from the current folder
  bool in_full;  // given in full instead, from the drive on
  bool listed;   // --list: paused in its listing, else at its second line
  string moved;  // the folder another program tries to rename
};

// The run holds each folder from where its map's name starts: the map's
// own, one above it where the name is given in full, and those on the way
// to the folder that a link leads to (wine shows a link as the folder it
// leads to, and every file as the one owner of the prefix: another user's
// link, which the run does not follow, is refused by the program's code
// alone, which no test under wine reaches). Once the run is over, the
// folder may be renamed.
TEST(WindowsFolders, NoFolderOnTheWayToTheMapCanBeRenamedWhileARunIsInIt) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  if (!fs::exists(VANTREL_MOVE_FOLDER))
    GTEST_SKIP() << "move_folder.exe is built beside the Windows program; it is not there";
  const Held cases[] = {
      {"a map named from the current folder", "maps/e1m1.map", "", "maps\\e1m1.map", false, false,
       "maps"},
      {"a folder above the map's, the name given in full", "top/maps/e1m1.map", "",
       "top\\maps\\e1m1.map", true, false, "top"},
      {"a folder above the one that a link on the way leads to", "far/real/e1m1.map",
       "linked far/real", "linked\\e1m1.map", false, false, "far"},
      {"a check through a link, paused in its listing", "far/real/e1m1.map", "linked far/real",
       "linked\\e1m1.map", false, true, "far"},
  };
  for (const Held& c : cases) {
    Folder folder;
    const string map = c.listed ? many_zero_lines() : MAP;
    fs::create_directories(fs::path(at(folder, c.map)).parent_path());
    folder.write(c.map, map);
    if (!c.link.empty())
      fs::create_directory_symlink(c.link.substr(c.link.find(' ') + 1),
                                   at(folder, c.link.substr(0, c.link.find(' '))));
    const string name = c.in_full ? on_drive_z(folder.path()) + "\\" + c.name : c.name;
    const string stem = name.substr(0, name.size() - 4);
    std::vector<string> args = {name};
    if (c.listed)
      args.insert(args.begin(), "--list");
    Result r;
    {
      PausedRun run(folder.path(), args, c.listed ? 1 << 20 : (banner() + creating(stem)).size());
      ASSERT_TRUE(run.paused()) << c.what;
      EXPECT_EQ(renamed_by_another(folder, c.moved, "moved"), "refused") << c.what;
      r = run.finish();
    }
    // Compared whole, but not shown whole: a listing is some 700 kB.
    EXPECT_TRUE(r.out == (c.listed ? listing(name) : success(stem, 1, 3)))
        << c.what << ": " << r.out.substr(0, 200);
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, c.listed ? 1 : 0) << c.what;
    const string folder_of_map = c.map.substr(0, c.map.rfind('/') + 1);
    EXPECT_TRUE(folder.read(c.map) == (c.listed ? map : MAP_CLEANED)) << c.what;
    EXPECT_EQ(folder.exists(folder_of_map + "e1m1.bak"), !c.listed) << c.what;
    EXPECT_EQ(renamed_by_another(folder, c.moved, "moved"), "moved") << c.what << ", after the run";
  }
}

}  // namespace
