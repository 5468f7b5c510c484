// Runs the built program in a temporary folder and captures its exact bytes.
#ifndef VANTREL_PROGRAM_HPP
#define VANTREL_PROGRAM_HPP

#include <map>
#include <string>
#include <vector>

struct Result {
  std::string out;
  std::string err;
  int status;
};

// A fresh folder under /tmp whose path holds no '.'; removed with all it holds.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every file below the folder with its bytes ("<folder>" for a folder,
  // "<link> target" for a symbolic link), to show what changed.
  std::map<std::string, std::string> contents() const;
  // The same below `sub`, named from there; a file system's own
  // lost+found left out.
  std::map<std::string, std::string> contents_under(const std::string& sub) const;

 private:
  std::string path_;
};

// The command that starts the program: the build's, or VANTREL_COMMAND from
// the environment (a ;-list, so a launcher may stand before the program).
std::vector<std::string> program_command();

// True when the program under test is a Windows build (its command names a
// .exe, started through a launcher such as wine).
bool windows_program();
// The cause of a map whose lock another run holds: on Windows only a run
// takes that lock; elsewhere any program may.
std::string held_lock();

// A shell command that starts another program through the launcher of the
// program under test (wine, for a Windows build), each word quoted.
std::string through_launcher(const std::vector<std::string>& words);

// The 8.3 short name that the system gives a file (`cmd /c dir /x` of a
// Windows build), or "" where it gives none.
std::string short_name(const std::string& folder, const std::string& name);

// Where the program's standard output goes: captured, or to a device that
// is always full, or nowhere (closed).
enum class Output { Captured, Full, Closed };

// Runs the program with `args` in `folder`, standard input empty. `prefix`
// goes before the program's command (setpriv, unshare, ...).
Result run(const std::string& folder, const std::vector<std::string>& args,
           const std::vector<std::string>& prefix = {}, Output output = Output::Captured);

// A running program, started as `run` starts it; `wait` gives its result.
class Started {
 public:
  Started(const std::string& folder, const std::vector<std::string>& args,
          const std::vector<std::string>& prefix = {}, Output output = Output::Captured);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  int pid() const { return pid_; }
  Result wait();

 private:
  int pid_;
  int out_;
  int err_;
  bool captured_;
  bool waited_ = false;
};

// Runs it with standard output and standard error on one raw terminal and
// returns what the terminal received, in order. Under wine, the escapes with
// which wine's console hides and shows the cursor are left out.
std::string run_on_terminal(const std::string& folder, const std::vector<std::string>& args);

// The words that start the program with `args`.
std::vector<std::string> program_words(const std::vector<std::string>& args);

// A run on a console: what the terminal received, as run_on_terminal
// gives it, and the status.
struct OnConsole {
  std::string screen;
  int status;
  bool keys_read;  // typed, and none of them left unread when the program ended
};

// Runs `command` in `folder` with standard input, output and error on one
// raw terminal and, once the terminal has shown `until` (never, where it is
// empty), types `keys` on it. A run still going a minute after it began is
// killed (status 137). Under wine a terminal is the console of the Windows
// program that it starts.
OnConsole run_on_console(const std::string& folder, const std::vector<std::string>& command,
                         const std::string& until = "", const std::string& keys = "");

// The full name of `name` in the folder.
std::string at(const Folder& folder, const std::string& name);
// Whether the tests run as root.
bool as_root();
// Whether the tests may mount file systems in a mount namespace of their
// own (root, and unshare -m).
bool mounts_in_namespace();

void sleep_ms(int ms);

// Why the program cannot be run as another user here (setpriv, as root),
// or null; and the words that run it so.
const char* no_other_user();
extern const std::vector<std::string> AS_NOBODY;

#endif
