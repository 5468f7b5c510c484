// The end of a run in a console window. Where the window is the program's
// own, as Explorer opens one for a map dropped on the Windows program, the
// run waits for a key once its report is out, so that the window does not
// close with the report in it; where a shell shares the console, or
// standard input or output is a pipe or a file, it ends as it is.
//
// Under wine a terminal is the console of the Windows program that it
// starts, which no other Windows process shares: it stands here for
// Explorer's window. `cmd /c` shares it, as a shell shares its console on
// Windows. A pipe or a file gives the program no console at all under
// wine, where Windows gives a program whose parent has none a console of
// its own that neither handle reaches: it waits in neither. wineconsole
// and `start` need a display, which the tests do without.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;

const char NOT_WINDOWS[] = "a console window of the program's own is the Windows program's";

const string PROMPT = "\r\nPress any key to close this window . . .";

// The program started by `cmd /c`, which shares its console with it.
std::vector<string> from_cmd(const std::vector<string>& args) {
  std::vector<string> words = program_command();
  string program = "z:" + words.back();
  std::replace(program.begin(), program.end(), '/', '\\');
  words.pop_back();
  words.insert(words.end(), {"cmd", "/c", program});
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Each run that names maps on a console of its own waits once its report
// is out, until a key is pressed, which the console does not show; it ends
// with the run's status. A run that ended without waiting would leave the
// key unread on the terminal. A terminal of a POSIX program's own is no
// window that closes with it: the run ends as it is.
//
// Ctrl-C is read as a key too, and the run keeps its status: by Windows'
// documentation a console read without processed input takes it as one.
// Wine's console on a terminal reads nothing for it, and the run waits on
// for the next key; it is not among the keys here.
TEST(WindowsConsole, AConsoleOfItsOwnWaitsForAKeyAfterTheReport) {
  struct Case {
    const char* what;
    std::vector<string> args;
    string report;
    int status;
    string key;
  };
  const Case cases[] = {
      {"one map cleaned", {"e1m1.map"}, success("e1m1", 1, 3), 0, "x"},
      {"a map missing, under the tally",
       {"e1m1.map", "nosuch.map"},
       banner() + cleaned("e1m1", 1, 3) + cannot_open("nosuch.map", NO_SUCH_FILE) +
           tally(1, 2, 1, 3),
       1,
       "\r"},
      {"quiet, the error alone",
       {"-q", "e1m1.map", "nosuch.map"},
       cannot_open("nosuch.map", NO_SUCH_FILE),
       1,
       " "},
  };
  const string prompt = windows_program() ? PROMPT : "";
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    OnConsole r = run_on_console(folder.path(), program_words(c.args), PROMPT, c.key);
    EXPECT_EQ(r.screen, c.report + prompt) << c.what << ": " << shown(r.screen);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.keys_read, windows_program()) << c.what;
    EXPECT_EQ(folder.read("e1m1.map"), MAP_CLEANED) << c.what;
  }
}

// No key is typed: a run that waited for one would be killed (status 137).
TEST(WindowsConsole, ARunThatNamesNoMapOrSharesItsConsoleEndsAsItIs) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  struct Case {
    const char* what;
    std::vector<string> command;
    string screen;
    int status;
    string map;  // as the run leaves it
  };
  const Case cases[] = {
      {"a check", program_words({"--check", "e1m1.map"}),
       console("e1m1.map: 1 useless fields of 3\n"), 1, MAP},
      {"the version", program_words({"--version"}), console("Vantrel " VANTREL_VERSION "\n"), 0,
       MAP},
      {"the usage", program_words({}), usage(), 0, MAP},
      {"a wrong command line", program_words({"--keep"}),
       console("vantrel: --keep needs a key\n") + usage(), 2, MAP},
      {"started from cmd, which shares its console", from_cmd({"e1m1.map"}), success("e1m1", 1, 3),
       0, MAP_CLEANED},
  };
  for (const Case& c : cases) {
    Folder folder;
    folder.write("e1m1.map", MAP);
    OnConsole r = run_on_console(folder.path(), c.command);
    EXPECT_EQ(r.screen, c.screen) << c.what << ": " << shown(r.screen);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(folder.read("e1m1.map"), c.map) << c.what;
  }
  Folder folder;
  OnConsole help = run_on_console(folder.path(), program_words({"--help"}));
  EXPECT_EQ(help.screen.rfind(usage(), 0), 0u) << shown(help.screen);
  EXPECT_EQ(help.screen.find("Press any key"), string::npos) << shown(help.screen);
  EXPECT_EQ(help.status, 0);
}

// Input from the console, output to a file: the report is in the file, and
// nothing waits.
TEST(WindowsConsole, OutputToAFileFromAConsoleEndsAsItIs) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  Folder folder;
  folder.write("e1m1.map", MAP);
  std::vector<string> command = {"sh", "-c", "exec \"$@\" >log", "sh"};
  for (const string& word : program_words({"e1m1.map"}))
    command.push_back(word);
  OnConsole r = run_on_console(folder.path(), command);
  EXPECT_EQ(r.screen, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folder.contents(),
            (std::map<string, string>{
                {"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}, {"log", success("e1m1", 1, 3)}}));
}

// The tests' own way to run the program: standard input empty, standard
// output and error to files or a pipe. Every byte is the run's; a run that
// waited would be killed (status 124).
TEST(WindowsConsole, ThroughFilesOrAPipeNothingIsWrittenOrWaitedFor) {
  if (!windows_program())
    GTEST_SKIP() << NOT_WINDOWS;
  const std::vector<string> within_a_minute = {"timeout", "60"};
  std::vector<string> through_a_pipe = within_a_minute;
  through_a_pipe.insert(through_a_pipe.end(),
                        {"bash", "-c", "set -o pipefail; \"$@\" | cat", "bash"});
  struct Case {
    const char* what;
    std::vector<string> args;
    string out;
    string err;
    int status;
  };
  const Case cases[] = {
      {"one map cleaned", {"e1m1.map"}, success("e1m1", 1, 3), "", 0},
      {"a map missing, under the tally",
       {"e1m1.map", "nosuch.map"},
       banner() + cleaned("e1m1", 1, 3) + tally(1, 2, 1, 3),
       cannot_open("nosuch.map", NO_SUCH_FILE),
       1},
  };
  for (const Case& c : cases) {
    for (const auto& prefix : {within_a_minute, through_a_pipe}) {
      Folder folder;
      folder.write("e1m1.map", MAP);
      Result r = run(folder.path(), c.args, prefix);
      const string how = string(c.what) + (prefix.size() > 2 ? ", through a pipe" : "");
      EXPECT_EQ(r.out, c.out) << how << ": " << shown(r.out);
      EXPECT_EQ(r.err, c.err) << how << ": " << shown(r.err);
      EXPECT_EQ(r.status, c.status) << how;
    }
  }
}

}  // namespace
