// Odd names and odd files: no run hangs, fills the disk or reports a
// failure as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;

// Runs that must end within seconds: a hang is killed and shows as 124.
const std::vector<string> WITHIN_SECONDS = {"timeout", "5"};

// Binding is what creates the socket's file, and the file stays after the descriptor is closed, so
// the program meets a socket that nobody serves. A failed assertion here leaves this helper alone,
// not the test that called it.
void make_socket(const string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() adds no terminating NUL; the zeroed structure and the one byte held back supply it.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST(OddFiles, AMapThatIsNoRegularFileIsRefusedAtOnce) {
  if (windows_program())
    GTEST_SKIP() << "FIFOs and sockets are POSIX files; the Windows names are tested below";
  Folder folder;
  ASSERT_EQ(mkfifo((folder.path() + "/fifo.map").c_str(), 0644), 0);
  // Reading /dev/zero never reaches an end, so a run that followed this link and copied what it
  // read would go on until the time limit killed it.
  std::filesystem::create_symlink("/dev/zero", folder.path() + "/zero.map");
  make_socket(folder.path() + "/socket.map");
  // Taken once the three odd files exist, so the comparison at the end shows both that they are
  // still there and that no backup was made beside them.
  const auto before = folder.contents();
  for (const char* name : {"fifo.map", "zero.map", "socket.map"}) {
    Result r = run(folder.path(), {name}, WITHIN_SECONDS);
    EXPECT_EQ(r.out, banner()) << name;
    EXPECT_EQ(r.err, cannot_open(name, NOT_REGULAR)) << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  EXPECT_EQ(folder.contents(), before);
}

TEST(OddFiles, WindowsDeviceNamesAreNoMaps) {
  if (!windows_program())
    GTEST_SKIP() << "NUL and CON are devices on Windows only";
  Folder folder;
  // The bare names have no .map ending, yet the refusal expected is the one for a file that is not
  // regular, not the one for a wrong type.
  for (const char* name : {"NUL", "nul.map", "CON", "con.map"}) {
    Result r = run(folder.path(), {name}, WITHIN_SECONDS);
    EXPECT_EQ(r.out, banner()) << name;
    EXPECT_EQ(r.err, cannot_open(name, NOT_REGULAR)) << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  // The folder began empty, so a file created under one of these names, or a backup of it, would
  // show here.
  EXPECT_TRUE(folder.contents().empty());
}

TEST(OddFiles, ALostReportIsAFailureAndTheFilesAreComplete) {
  for (Output output : {Output::Full, Output::Closed}) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    Result r = run(folder.path(), {"e1m1.map"}, {}, output);
    const char* how = output == Output::Full ? "full" : "closed";
    EXPECT_EQ(r.err, error(" : Can't write standard output")) << how;
    EXPECT_EQ(r.status, 1) << how;
    // Losing the report must not stop the work halfway: the status is 1, yet the backup holds the
    // old bytes and the map the cleaned ones.
    EXPECT_EQ(folder.contents(),
              (std::map<string, string>{{"e1m1.bak", MAP}, {"e1m1.map", MAP_CLEANED}}))
        << how;
  }
}

TEST(OddFiles, ALostUsageTextIsAFailureToo) {
  Folder folder;
  Result r = run(folder.path(), {"--help"}, {}, Output::Full);
  EXPECT_EQ(r.err, error(" : Can't write standard output"));
  EXPECT_EQ(r.status, 1);
}

// The name stands at the very end of each list, behind blanks, so a list is of use only if it is
// read whole. A list over the bound is refused under its argument as typed, @ included, as a file
// that does not exist.
TEST(OddFiles, ResponseFilesAreReadWithinABound) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  const std::size_t bound = 1 << 20;
  // The name and its newline are 9 bytes, so this list is exactly 1048576 bytes long, the largest
  // that is accepted; the next is 9 bytes longer.
  folder.write("within", string(bound - 9, ' ') + "e1m1.map\n");
  folder.write("beyond", string(bound, ' ') + "e1m1.map\n");
  // UTF-16LE counts its bytes, mark included: 2 + 2 * (bound / 2 - 10) + 18.
  const std::u16string name16 = u"e1m1.map\n";
  folder.write("within16", utf16le(std::u16string(bound / 2 - 10, u' ') + name16));
  // One blank more makes 1048578 bytes. Cut at the bound, the list would lose just its newline and
  // still name the map, so a reader that truncated instead of refusing would fail here.
  folder.write("beyond16", utf16le(std::u16string(bound / 2 - 9, u' ') + name16));
  for (const char* beyond : {"@beyond", "@beyond16"}) {
    Result r = run(folder.path(), {beyond}, WITHIN_SECONDS);
    EXPECT_EQ(r.err, cannot_open(beyond, NO_SUCH_FILE));
    EXPECT_EQ(r.status, 1);
  }
  Result r;
  if (!windows_program()) {
    r = run(folder.path(), {"@/dev/zero"}, WITHIN_SECONDS);
    EXPECT_EQ(r.err, cannot_open("@/dev/zero", NO_SUCH_FILE));
    EXPECT_EQ(r.status, 1);
  }
  for (const char* within : {"@within", "@within16"}) {
    r = run(folder.path(), {within}, WITHIN_SECONDS);
    EXPECT_EQ(r.out, success("e1m1", 1, 3)) << within;
    EXPECT_EQ(r.status, 0);
    // The run has cleaned the map; putting the old bytes back gives the next list a zero line to
    // remove again.
    folder.write("e1m1.map", MAP);
  }
}

// Lists as Windows tools save them: Notepad and PowerShell 7 with a UTF-8
// byte order mark, PowerShell 5's ">" in UTF-16LE; each names its maps as
// a list of plain bytes does.
TEST(OddFiles, ResponseFilesSavedByWindowsToolsAreRead) {
  struct Case {
    const char* what;
    string bytes;
  };
  // The literals are split after \xb4 and \xbf because a hex escape takes in every hex digit that
  // follows, and the 1 or e of the name would become part of it. The bytes d0 b4 are U+0434 in
  // UTF-8, the same letter the UTF-16 list holds.
  const Case cases[] = {
      {"plain bytes",
       "e1m1.map\r\n\xd0\xb4"
       "1m1.map\r\n"},
      {"UTF-8 with its byte order mark",
       "\xef\xbb\xbf"
       "e1m1.map\r\n\xd0\xb4"
       "1m1.map\r\n"},
      {"UTF-16LE", utf16le(u"e1m1.map\r\n\u0434"
                           "1m1.map\r\n")},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    folder.write(
        "\xd0\xb4"
        "1m1.map",
        MAP);
    folder.write("list", c.bytes);
    Result r = run(folder.path(), {"@list"});
    // The tally sums the two maps: 2 cleaned of 2 named, 1 + 1 fields removed of 3 + 3.
    EXPECT_EQ(r.out, banner() + cleaned("e1m1", 1, 3) +
                         cleaned("\xd0\xb4"
                                 "1m1",
                                 1, 3) +
                         tally(2, 2, 2, 6))
        << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

TEST(OddFiles, AResponseFileMayBeAPipe) {
  if (windows_program())
    GTEST_SKIP() << "/dev/stdin is a POSIX name";
  Folder folder;
  folder.write("e1m1.map", MAP);
  // The last "sh" becomes $0, so the program's own command line, which follows it, is "$@" and
  // reads the pipe as its standard input. The list has no newline at its end, and its name must
  // count all the same.
  Result r = run(folder.path(), {"@/dev/stdin"}, {"sh", "-c", "printf e1m1.map | \"$@\"", "sh"});
  EXPECT_EQ(r.out, success("e1m1", 1, 3));
  EXPECT_EQ(r.status, 0);
}

// A link to a FIFO (a device alike): the run refuses it without opening
// it, so a program waiting to write into it goes on waiting.
TEST(OddFiles, NoFifoOrDeviceIsOpenedThroughALink) {
  if (windows_program())
    GTEST_SKIP() << "FIFOs and symbolic links are POSIX's";
  Folder folder;
  ASSERT_EQ(mkfifo(at(folder, "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("fifo", at(folder, "x.map"));
  std::filesystem::create_symlink("/dev/null", at(folder, "null.map"));
  // Its open for writing returns only once a reader opens the FIFO.
  Started writer(folder.path(), {}, {"sh", "-c", "exec 3>fifo; echo opened > flag"});
  Result r = run(folder.path(), {"x.map", "null.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, texts::cannot_open("x.map", "not a regular file") +
                       texts::cannot_open("null.map", "not a regular file"))
      << shown(r.err);
  // Had the run opened the FIFO, the writer would have been let go; the pause gives it time to
  // create the flag before the check.
  sleep_ms(200);
  EXPECT_FALSE(folder.exists("flag")) << "the FIFO was opened";
  // Nothing else opens the FIFO for reading, so the writer would wait for ever if it were not
  // killed.
  kill(writer.pid(), SIGKILL);
}

// A map's name with control characters: on a terminal each shows as ?,
// the newline too; to a pipe, as its bytes.
TEST(OddFiles, NamesOnATerminalShowNoControlCharacters) {
  if (windows_program())
    GTEST_SKIP() << "Windows names hold no control characters";
  // The name holds sequences that would set a terminal's title and clear its screen. Its four
  // control characters, ESC, BEL, ESC and newline, each become one ? in the safe form, while the
  // printable rest of each sequence stays.
  const string name = "e\x1b]0;TITLE\x07\x1b[2Jz\n.map";
  const string safe = "e?]0;TITLE??[2Jz?.map";
  Folder folder;
  folder.write(name, MAP);
  // The second name, which no file has, takes the check to the error messages too; its byte 9b is
  // a control character above the ASCII range.
  string shown_there = run_on_terminal(folder.path(), {name, "missing\x9b.map"});
  EXPECT_NE(shown_there.find("Creating Backup-File " + safe.substr(0, safe.size() - 3) + "bak"),
            string::npos)
      << shown(shown_there);
  EXPECT_NE(shown_there.find("Eliminating Zero-Lines in " + safe), string::npos)
      << shown(shown_there);
  EXPECT_NE(shown_there.find("Can't open missing?.map"), string::npos) << shown(shown_there);
  // These two look through the whole output, not just the lines checked above. A newline cannot be
  // looked for this way, as the report has its own.
  EXPECT_EQ(shown_there.find('\x1b'), string::npos) << shown(shown_there);
  EXPECT_EQ(shown_there.find('\x07'), string::npos) << shown(shown_there);
  // A fresh folder, since the map in the first one is already cleaned and would be reported as
  // left alone.
  Folder piped;
  piped.write(name, MAP);
  Result r = run(piped.path(), {name});
  EXPECT_EQ(r.out, texts::banner() + texts::cleaned(name.substr(0, name.size() - 4), 1, 3));
}

}  // namespace
