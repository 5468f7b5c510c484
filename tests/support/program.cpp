/*
 * Runs the program under test as a child process and gives the tests its exit status with its
 * output or its screen. Each command is put together from an optional prefix, the configured
 * program with any launcher before it, and the test's arguments, and is then started in a given
 * folder. Plain runs write into unnamed temporary files that are read once the child has ended;
 * terminal runs are read from a pseudo-terminal while the child still goes on. A run in which a
 * Windows program shows no sign of having started is repeated. The rest prepares and lists test
 * folders and tells what the machine allows.
 */
#include "program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "texts.hpp"

namespace {

// Empty words are dropped, so "wine;;v.exe" gives two. There is no quoting: a word cannot hold a
// semicolon.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> words;
  std::stringstream in(list);
  for (std::string word; std::getline(in, word, ';');)
    if (!word.empty())
      words.push_back(word);
  return words;
}

// Reads from where the descriptor stands, so a file just written must be rewound first. An error
// other than EINTR ends the data as its end would, and what came before it is kept; reading a
// terminal relies on this.
std::string slurp_fd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

int temp_file() {
  char name[] = "/tmp/vantrelcaptureXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0)
    throw std::runtime_error("mkstemp failed");
  // The name goes at once and the file lives on through its descriptors, so nothing is left behind
  // even if the test dies.
  unlink(name);
  return fd;
}

// Runs in the child only and leaves by _exit, so that the buffers and exit handlers copied from
// the test are not run a second time. Status 126 means that the folder could not be entered and
// 127 that the program could not be started, as in a shell.
[[noreturn]] void exec_in(const std::string& folder, const std::vector<std::string>& words) {
  if (chdir(folder.c_str()) != 0)
    _exit(126);
  std::vector<char*> argv;
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  // execvp finds the end of the list by this null. The other pointers lead into words, which must
  // stay unchanged until the call.
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// In the child: standard input empty, output and error to these (output
// closed for -1), then the program.
[[noreturn]] void exec_with(const std::string& folder, const std::vector<std::string>& words,
                            int out, int err) {
  int none = open("/dev/null", O_RDONLY);
  dup2(none, 0);
  if (out >= 0)
    dup2(out, 1);
  else
    close(1);
  dup2(err, 2);
  // The program is to start with its three standard streams and no copies of them. An out of -1 is
  // passed over by the test, and where out and err are the same terminal the second close merely
  // fails.
  for (int fd : {none, out, err})
    if (fd > 2)
      close(fd);
  exec_in(folder, words);
}

// With the prefix {"setpriv", "--"}, the command {"wine", "v.exe"} and the argument "a.map", the
// words are setpriv -- wine v.exe a.map. The first of them is what execvp looks for.
std::vector<std::string> full_command(const std::vector<std::string>& prefix,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> words = prefix;
  for (const std::string& word : program_command())
    words.push_back(word);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// A death by signal becomes 128 plus its number, as shells have it: SIGKILL, 9, gives 137.
int status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status_of(status);
}

}  // namespace

Folder::Folder() {
  char name[] = "/tmp/vantreltestXXXXXX";
  if (!mkdtemp(name))
    throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

// The form with an error code is used because a destructor must not throw: a folder that cannot be
// removed is left where it is.
Folder::~Folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Replaces a file already there. The stream is a temporary, so the file is closed, and its bytes
// written out, by the end of the statement.
void Folder::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

// A missing file reads as empty; exists tells the two apart.
std::string Folder::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Folder::exists(const std::string& name) const {
  std::error_code ignored;
  // The link itself is looked at, not its target, so a dangling link exists.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ + "/" + name, ignored));
}

std::map<std::string, std::string> Folder::contents() const {
  std::map<std::string, std::string> files;
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    std::string name = entry.path().lexically_relative(path_).string();
    // Links come first, because is_directory and is_regular_file follow them and would report the
    // target instead.
    if (entry.is_symlink())
      files[name] = "<link> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      files[name] = "<folder>";
    else if (entry.is_regular_file())
      files[name] = read(name);
    else
      files[name] = "<special>";
  }
  return files;
}

// The slash in the comparison keeps "maps2/a" out of "maps", while "maps/a" comes out as "a". The
// folder lost+found, which some file systems make at their root, is left out along with its
// contents.
std::map<std::string, std::string> Folder::contents_under(const std::string& sub) const {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : contents())
    if (name.rfind(sub + "/", 0) == 0 && name.find("lost+found") == std::string::npos)
      files[name.substr(sub.size() + 1)] = bytes;
  return files;
}

// The environment goes before the command built in, but a variable set to nothing counts as unset.
// The last word is the program and the words before it are its launcher; the functions below rely
// on that order.
std::vector<std::string> program_command() {
  const char* from_environment = std::getenv("VANTREL_COMMAND");
  return split(from_environment && *from_environment ? from_environment : VANTREL_COMMAND);
}

bool windows_program() {
  std::vector<std::string> words = program_command();
  if (words.empty() || words.back().size() < 4)
    return false;
  std::string end = words.back().substr(words.back().size() - 4);
  for (char& c : end)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".exe";
}

// Puts other words in the program's place: with the command {"wine", "v.exe"}, the words {"cmd",
// "/c"} give 'wine' 'cmd' '/c' and a space, after which the caller can add a redirection. The
// command must have at least one word, and no word may hold a single quote, which would end the
// quoting.
std::string through_launcher(const std::vector<std::string>& words) {
  std::vector<std::string> launcher = program_command();
  launcher.pop_back();  // the program itself
  launcher.insert(launcher.end(), words.begin(), words.end());
  std::string command;
  for (const std::string& word : launcher)
    command += "'" + word + "' ";
  return command;
}

std::string short_name(const std::string& folder, const std::string& name) {
  std::string command =
      "cd '" + folder + "' && " + through_launcher({"cmd", "/c", "dir", "/x"}) + "2>/dev/null";
  FILE* listing = popen(command.c_str(), "r");
  if (!listing)
    return "";
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, listing)) > 0;)
    text.append(buffer, got);
  pclose(listing);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    const std::string tail = " " + name;
    // Only a line that ends with a space and the name is wanted; compare gives 0 for a match.
    if (line.size() <= tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail))
      continue;
    std::istringstream words(line.substr(0, line.size() - tail.size()));
    std::string word, last;
    while (words >> word)
      last = word;
    // The short name stands just before the long one. Where a file has none, that word is another
    // column, such as the size, and lacks the tilde, so the answer is empty.
    return last.find('~') != std::string::npos ? last : "";
  }
  return "";
}

Started::Started(const std::string& folder, const std::vector<std::string>& args,
                 const std::vector<std::string>& prefix, Output output)
    : out_(output == Output::Captured ? temp_file()
           : output == Output::Full   ? open("/dev/full", O_WRONLY)
                                      : -1),
      err_(temp_file()),
      captured_(output == Output::Captured) {
  // Built before the fork, so that both processes have the words and the child need only set up
  // its streams and start the program.
  std::vector<std::string> words = full_command(prefix, args);
  pid_ = fork();
  if (pid_ == 0)
    exec_with(folder, words, out_, err_);
}

// A test that never asked for the result still waits here for the program to end, so no child or
// descriptor is left over.
Started::~Started() {
  if (!waited_)
    wait();
}

Result Started::wait() {
  Result result;
  result.status = wait_for(pid_);
  waited_ = true;
  if (captured_) {
    // The child wrote through the same open file, so the shared position stands at the end of its
    // output and has to go back to the start.
    lseek(out_, 0, SEEK_SET);
    result.out = slurp_fd(out_);
  }
  lseek(err_, 0, SEEK_SET);
  result.err = slurp_fd(err_);
  if (out_ >= 0)
    close(out_);
  close(err_);
  return result;
}

namespace {

// The program says every failure on standard error; a Windows program that
// ends with status 1 and not a byte on either stream never ran: now and
// then, on a loaded machine, wine fails to start it so. It is started again.
bool never_ran(const Result& r) {
  return windows_program() && r.status == 1 && r.out.empty() && r.err.empty();
}

}  // namespace

Result run(const std::string& folder, const std::vector<std::string>& args,
           const std::vector<std::string>& prefix, Output output) {
  Result r = Started(folder, args, prefix, output).wait();
  // At most four starts in all. If none of them ran, the last result is returned as it is.
  for (int again = 0; again < 3 && never_ran(r); ++again)
    r = Started(folder, args, prefix, output).wait();
  return r;
}

namespace {

// A raw terminal, as a test sees it: the master end, and the slave for
// the program.
void open_raw_terminal(int& master, int& slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios raw;
  tcgetattr(slave, &raw);
  // Raw mode turns off echo and the change of line feeds into CR LF, so the master end gives the
  // bytes as the program wrote them.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
}

// Under wine, the escapes with which wine's console hides and shows the
// cursor are left out.
std::string without_cursor_escapes(std::string screen) {
  if (windows_program()) {
    for (const char* cursor : {"\x1b[?25l", "\x1b[?25h"})
      for (std::size_t at; (at = screen.find(cursor)) != std::string::npos;)
        screen.erase(at, std::strlen(cursor));
  }
  return screen;
}

}  // namespace

std::vector<std::string> program_words(const std::vector<std::string>& args) {
  return full_command({}, args);
}

std::string run_on_terminal(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words = full_command({}, args);
  int master, slave;
  open_raw_terminal(master, slave);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    close(master);
    exec_with(folder, words, slave, slave);
  }
  // The test must let go of its own copy, or the read below would never end: the master reports
  // EIO only once no process has the slave open.
  close(slave);
  // Read before waiting: a program with much to say would fill the terminal's buffer and stop, and
  // would never end.
  std::string screen = slurp_fd(master);  // ends with EIO once the program has gone
  wait_for(pid);
  close(master);
  return without_cursor_escapes(screen);
}

namespace {

OnConsole on_console_once(const std::string& folder, const std::vector<std::string>& command,
                          const std::string& until, const std::string& keys) {
  int master, slave;
  open_raw_terminal(master, slave);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    close(master);
    for (int fd = 0; fd <= 2; ++fd)
      dup2(slave, fd);
    if (slave > 2)
      close(slave);
    exec_in(folder, command);
  }
  // The test's end of the terminal stays open until the program has ended,
  // to tell then whether the keys typed wait unread in it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string screen;
  OnConsole result{"", 0, false};
  bool typed = false;
  while (std::chrono::steady_clock::now() < end) {
    // The keys are typed once the awaited text is on the screen, and not at all if that text is
    // empty. The escapes are taken out first, since one in the middle of the text would hide it.
    if (!typed && !until.empty() && without_cursor_escapes(screen).find(until) != std::string::npos)
      typed = ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    int status = 0;
    // An open slave also means that the child has not been waited for yet, so it is waited for
    // only once.
    if (slave >= 0 && waitpid(pid, &status, WNOHANG) == pid) {
      result.status = status_of(status);
      int unread = 0;
      // Asked before the slave is closed, as the unread count is that of its input. Keys never
      // typed do not count as read.
      result.keys_read = typed && ioctl(slave, FIONREAD, &unread) == 0 && unread == 0;
      close(slave);
      slave = -1;
    }
    pollfd ready{master, POLLIN, 0};
    // The wait is at most 100 ms, so that the child's end and the time limit are noticed even when
    // nothing is written.
    if (poll(&ready, 1, 100) <= 0)
      continue;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;  // EIO once the program and every process it started have gone
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  // The slave is still open, so the child has not been seen to end: it is killed, and its status
  // is then normally 137.
  if (slave >= 0) {
    kill(pid, SIGKILL);
    result.status = wait_for(pid);
    close(slave);
  }
  close(master);
  result.screen = without_cursor_escapes(screen);
  return result;
}

}  // namespace

OnConsole run_on_console(const std::string& folder, const std::vector<std::string>& command,
                         const std::string& until, const std::string& keys) {
  OnConsole r = on_console_once(folder, command, until, keys);
  // A terminal has one stream for output and errors alike, so the screen stands for the output and
  // the errors are given as empty.
  for (int again = 0; again < 3 && never_ran({r.screen, "", r.status}); ++again)
    r = on_console_once(folder, command, until, keys);
  return r;
}

namespace texts {

const std::string& console_line_end() {
  static const std::string end = windows_program() ? "\r\n" : "\n";
  return end;
}

}  // namespace texts

// A prefix for run. The closing "--" ends setpriv's own options, so that the program's words after
// it are not taken for more of them.
const std::vector<std::string> AS_NOBODY = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};

std::string at(const Folder& folder, const std::string& name) {
  return folder.path() + "/" + name;
}

bool as_root() {
  return geteuid() == 0;
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool mounts_in_namespace() {
  // Being root is not enough, as a container may forbid new mount namespaces, so one is tried.
  return as_root() && std::system("unshare -m true 2>/dev/null") == 0;
}

// Null when the program can be run as another user, otherwise the reason why not.
const char* no_other_user() {
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    return "needs root and setpriv to run the program as another user";
  if (windows_program())
    return "wine runs only for the owner of its prefix, not as another user";
  // A launcher (an emulator) reads the program as the user it runs for.
  std::vector<std::string> words = program_command();
  // A plain program needs no such test. With a launcher, the last word is tried for reading under
  // the other user's rights, which also fails if a folder above it is closed.
  if (words.size() > 1) {
    std::string command;
    for (const std::string& word : AS_NOBODY)
      command += word + " ";
    command += "test -r '" + words.back() + "'";
    if (std::system(command.c_str()) != 0)
      return "the program's launcher cannot read it as another user: a folder on its way is "
             "closed to others";
  }
  return nullptr;
}

std::string held_lock() {
  return windows_program() ? texts::ANOTHER_RUN : texts::LOCK_HELD;
}
