// Vantrel: cleans Worldcraft .map files of their useless "0" fields.
//
// Each map's cleaned text is written to a new file in one pass; the
// original becomes the backup beside it (same name, extension bak), and the
// new file takes the map's place. With --restore, each map gets its
// backup's bytes back the same way, where it is still what cleaning the
// backup gives. The run reads top to bottom; a failure ends the work on its
// map with one message, and the run goes on with the next map.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cause.hpp"
#include "check.hpp"
#include "command_line.hpp"
#include "group.hpp"
#include "held_lines.hpp"
#include "map_name.hpp"
#include "pass.hpp"
#include "print.hpp"
#include "run.hpp"
#include "text_stream.hpp"

namespace {

using replacement::Outcome;

const char USAGE[] =
    "\n\nVantrel by Tobrand 11.97\n\n"
    "Program to kill useless fields in .Map files created by Worldcraft.\n\n"
    " Usage: VANTREL <Name of Map File>\n\n"
    "Original Map File will be backed up to <Filename>.bak while the cleaned file\n"
    "will be stored under the original name.\n\n";

const char OPTIONS[] =
    "Options:\n"
    "  --check           tell for each map how many useless fields cleaning would\n"
    "                    remove, and change nothing; status 1 when a map would\n"
    "                    change (vantrel --check maps/*.map)\n"
    "  --list            the same, and before each map's line the lines cleaning\n"
    "                    would leave out, as NAME:LINE: TEXT\n"
    "                    (vantrel --list e1m1.map)\n"
    "  --keep KEY        keep the lines of the field KEY whose value is \"0\"; more\n"
    "  --keep=KEY        than once for more keys (vantrel --keep light e1m1.map)\n"
    "  --keep-from FILE  the same for the keys in FILE, one a line, text from # on\n"
    "  --keep-from=FILE  left aside; more than once for more files\n"
    "                    (vantrel --keep-from /usr/share/vantrel/quake.keys\n"
    "                    e1m1.map)\n"
    "  --keep-line-ends  take the lines out of the map's own bytes, and change no\n"
    "                    other byte (vantrel --keep-line-ends e1m1.map)\n"
    "  --restore         make each map its backup again, where the map is still what\n"
    "                    cleaning the backup gives with the options given: give\n"
    "                    those it was cleaned with (vantrel --restore e1m1.map)\n"
    "  -q, --quiet       write nothing but the errors (vantrel -q *.map)\n"
    "  -                 read a map on standard input and write it cleaned to\n"
    "                    standard output (vantrel - <e1m1.map >clean.map)\n"
    "  --help, -h        this text\n"
    "  --version, -V     the program's name and version\n"
    "  --                the words after it are names of maps, even those that\n"
    "                    begin with -\n\n";

enum class Mode { clean, check, help, version, wrong };

struct Command {
  Mode mode = Mode::clean;
  std::string wrong;  // what is wrong with the command line, for its message
  bool quiet = false;
  bool list = false;
  bool restore = false;
  bool standard_input = false;  // a lone "-", typed before "--"
  filter::Rules rules;
  std::vector<std::string> words;  // the program's name, then the maps' names as typed
};

Command wrong(Command command, const std::string& why) {
  command.mode = Mode::wrong;
  command.wrong = why;
  return command;
}

bool is_key(const std::string& key) {
  return !key.empty() && key.find_first_of(std::string("\"\0", 2)) == std::string::npos;
}

// What a list of keys reads at most: far more than any compiler has keys.
constexpr std::int64_t MOST_KEY_BYTES = 1 << 20;

// A line of a list of keys without its comment, from '#' on, and the
// blanks (spaces, tabs) at either end.
std::string key_on(std::string line) {
  line.erase(std::min(line.find('#'), line.size()));
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos)
    return "";
  return line.substr(start, line.find_last_not_of(" \t") + 1 - start);
}

// Adds the keys of the list `file`, one a line; "" where it holds no other
// line than keys, blank lines and comments, else what is wrong.
std::string read_keys(const std::string& file, std::vector<std::string>& keys) {
  std::string text;
  if (host::Error error = command_line::read_text(file, text, MOST_KEY_BYTES); !host::ok(error)) {
    std::string words = cause::words_of(error.cause);
    return "vantrel: --keep-from " + file + ": " + (words.empty() ? "Can't read" : words) + "\n";
  }
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string key = key_on(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (key.empty())
      continue;
    if (!is_key(key))
      return "vantrel: --keep-from " + file + ":" + std::to_string(number) + ": bad key\n";
    keys.push_back(key);
  }
  return "";
}

// Options may stand anywhere before "--"; the words after it are names.
Command read_command(const std::vector<std::string>& typed) {
  Command command;
  bool options = true;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const std::string& word = typed[i];
    bool option_like = word.size() >= 2 && word[0] == '-';
    if (i == 0 || !options || (!option_like && word != "/?" && word != "-")) {
      command.words.push_back(word);
    } else if (word == "--") {
      options = false;
    } else if (word == "-") {
      command.standard_input = true;
    } else if (word == "--help" || word == "-h" || word == "-?" || word == "/?") {
      command.mode = Mode::help;
    } else if (word == "--version" || word == "-V") {
      command.mode = command.mode == Mode::help ? Mode::help : Mode::version;
    } else if (word == "--check" || word == "--list") {
      command.mode = command.mode == Mode::clean ? Mode::check : command.mode;
      command.list = command.list || word == "--list";
    } else if (word == "-q" || word == "--quiet") {
      command.quiet = true;
    } else if (word == "--restore") {
      command.restore = true;
    } else if (word == "--keep-line-ends") {
      command.rules.keep_line_ends = true;
    } else if (word == "--keep-from" || word.rfind("--keep-from=", 0) == 0) {
      bool separate = word == "--keep-from";
      if (separate && i + 1 == typed.size())
        return wrong(command, "vantrel: --keep-from needs a file\n");
      const std::string file = separate ? typed[++i] : word.substr(12);
      if (file.empty())
        return wrong(command, "vantrel: --keep-from needs a file\n");
      if (std::string why = read_keys(file, command.rules.keep); !why.empty())
        return wrong(command, why);
    } else if (word == "--keep" || word.rfind("--keep=", 0) == 0) {
      bool separate = word == "--keep";
      if (separate && i + 1 == typed.size())
        return wrong(command, "vantrel: --keep needs a key\n");
      const std::string key = separate ? typed[++i] : word.substr(7);
      if (!is_key(key))
        return wrong(command, "vantrel: --keep needs a key\n");
      command.rules.keep.push_back(key);
    } else {
      return wrong(command, "vantrel: unknown option " + word + "\n");
    }
  }
  const bool acts = command.mode != Mode::help && command.mode != Mode::version;
  if (command.restore && acts && (command.mode == Mode::check || command.standard_input))
    return wrong(command, "vantrel: --restore cleans nothing\n");
  if (command.standard_input && command.words.size() > 1 && acts)
    return wrong(command, "vantrel: - must be the only map\n");
  return command;
}

// Ends the run. A run whose output was lost does not end as a success.
int finish(int status) {
  if (!text::out().flush() && status == 0) {
    text::print(text::err(), "\nERROR : Can't write standard output\n\n");
    status = 1;
  }
  return text::end_run(status);
}

// One message for standard error: its line, the cause under it where the
// run knows one, and the empty line that ends it.
std::string message(const char* line, std::initializer_list<text::Arg> args = {},
                    const std::string& cause = "") {
  std::string text = text::format(line, args, 2);
  if (!cause.empty())
    text += "  " + host::process().shown_name(cause, 2) + "\n";
  return text + "\n";
}

// Writes text to standard error, after all that went to standard output
// before it, and gives the status it stands for.
int complain(int status, const std::string& text) {
  text::out().flush();
  text::err().put_run(text.data(), text.size());
  return status;
}

// The folder that a map's file is in, by its full name: the run names it
// so only where a link led to the map.
std::string shown_folder(const map_name::RunNames& names) {
  const std::string& folder = names.target_folder;
  std::string full = names.target == names.map ? map_name::full_folder(folder) : "";
  if (full.empty())
    return folder.empty() ? "." : folder;
  return full;
}

// The message of a map's failure, in `text`; its status, 2 for every
// failure of a check. `typed` is the map's word as given.
int message_of(const Outcome& outcome, const std::string& map, const std::string& typed,
               bool checking, std::string& text) {
  const map_name::RunNames& names = outcome.names;
  const std::string& cause = outcome.why.cause;
  const char* name = map.c_str();
  int error = checking ? 2 : 1;
  auto said = [&](int status, const char* line, std::initializer_list<text::Arg> args) {
    text = message(line, args, cause);
    return status;
  };
  switch (outcome.failure) {
    case Failure::none:
      return 0;
    case Failure::cannot_open:
      return said(error, "\nERROR : Can't open %s\n", {name});
    case Failure::wrong_type:
      text = message("\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n",
                     {map_name::type_of(map).c_str()}, typed);
      return 2;
    case Failure::cannot_read_map:
      return said(error, "\nERROR : Can't read %s\n", {name});
    case Failure::not_text:
      return said(2, "\nERROR : %s is not a text map\n", {name});
    case Failure::cannot_read_journal:
      return said(error, "\nERROR : Can't read %s\n", {names.journal.c_str()});
    case Failure::cannot_write_map:
      return said(error, "\nERROR : Can't write %s\n", {name});
    case Failure::cannot_create_backup:
      return said(error, "\nERROR : Can't create Backupfile %s\n", {names.backup.c_str()});
    case Failure::cannot_write_backup:
      return said(error, "\nERROR : Can't write Backupfile %s\n", {names.backup.c_str()});
    case Failure::original_in_journal: {
      const std::string& kept =
          outcome.why.original_in.empty() ? names.backup : outcome.why.original_in;
      return said(error, "\nERROR : Can't write %s - original kept in %s\n", {name, kept.c_str()});
    }
    case Failure::cannot_write_folder: {
      std::string folder = shown_folder(names);
      return said(error, "\nERROR : Can't write %s\n", {folder.c_str()});
    }
    case Failure::cannot_open_backup:
      return said(error, "\nERROR : Can't open Backupfile %s\n", {names.backup.c_str()});
    case Failure::cannot_read_backup:
      return said(error, "\nERROR : Can't read Backupfile %s\n", {names.backup.c_str()});
  }
  return error;
}

// The program's own lines on standard output, which -q leaves out.
bool quiet = false;

void say(const char* format, std::initializer_list<text::Arg> args = {}) {
  if (!quiet)
    text::print(text::out(), format, args);
}

// What the maps of a run came to, for its tally.
struct Tally {
  std::int64_t names = 0;
  std::int64_t done = 0;  // cleaned, or needing no cleaning; with --check, that would change
  filter::Counts pieces;

  void add(const filter::Counts& counts) {
    pieces.read += counts.read;
    pieces.kept += counts.kept;
  }
};

// The lines of one map's run, as it goes, held until every map before it
// has ended. The report is told while the map is still locked: a second
// run meets the lock until this one is done with the map.
class MapLines : public replacement::Progress {
 public:
  MapLines(const std::string& map, const std::string& typed, Tally& tally, text::HeldLines& lines)
      : map_(map), typed_(typed), tally_(tally), lines_(lines), number_(lines.begin_map()) {}

  void backing_up(const std::string& backup) override {
    hold("\nCreating Backup-File %s ...\n\n", {backup.c_str()});
  }

  void replacing() override { hold("Eliminating Zero-Lines in %s ...\n", {map_.c_str()}); }

  void replaced(const Outcome& outcome) override { replaced_with(report(outcome)); }

  void ended(const Outcome& outcome) override {
    // A map left alone is named as a cleaned one is, with no backup made.
    std::string last = outcome.unchanged ? eliminating() + report(outcome) : report(outcome);
    if (end_with(outcome, last))
      tally_.add(outcome.pieces);
  }

  bool done() const { return ended_; }
  int status = 0;

 protected:
  const std::string& map() const { return map_; }

  void hold(const char* format, std::initializer_list<text::Arg> args) {
    if (!quiet)
      lines_.add(number_, text::out(), text::format(format, args, 1));
  }

  // What a signal writes as the map's report once its new file has the
  // map's name.
  void replaced_with(const std::string& report) {
    if (!quiet)
      lines_.replaced(number_, text::out(), report);
  }

  // The map's run ended: its message, where it failed, else `last`; true
  // where it did not fail.
  bool end_with(const Outcome& outcome, const std::string& last) {
    std::string text;
    status = message_of(outcome, map_, typed_, false, text);
    ended_ = true;
    if (outcome.failure != Failure::none) {
      lines_.ended(number_, text::err(), text);
      return false;
    }
    ++tally_.done;
    lines_.ended(number_, text::out(), quiet ? "" : last);
    return true;
  }

 private:
  std::string eliminating() const {
    return text::format("Eliminating Zero-Lines in %s ...\n", {map_.c_str()}, 1);
  }

  static std::string report(const Outcome& outcome) {
    return text::format("\n%ld useless fields of %ld total removed...\n\n",
                        {outcome.pieces.read - outcome.pieces.kept, outcome.pieces.read});
  }

  const std::string map_;
  const std::string typed_;
  Tally& tally_;
  text::HeldLines& lines_;
  std::size_t number_;
  bool ended_ = false;
};

// The lines of one map's restore: the map named with its backup, once the
// map is proven the backup's cleaned text, and no report.
class RestoreLines : public MapLines {
 public:
  using MapLines::MapLines;

  void backing_up(const std::string&) override {}
  void restoring(const std::string& backup) override {
    hold("\nRestoring %s from %s ...\n", {map().c_str(), backup.c_str()});
  }
  void replacing() override {}
  void replaced(const Outcome&) override { replaced_with(""); }
  void ended(const Outcome& outcome) override { end_with(outcome, ""); }
};

// The maps of a run, cleaned in groups that share their syncs; each map's
// lines go out in turn.
class MapQueue {
 public:
  MapQueue(const filter::Rules& rules, Tally& tally, replacement::Task task)
      : rules_(rules), tally_(tally), task_(task), group_(host::process().maps_at_once(), task) {}

  void add(const std::string& typed) {
    const std::string name = host::process().long_name(typed);
    lines_of_.emplace_back(task_ == replacement::Task::restore
                               ? new RestoreLines(name, typed, tally_, lines_)
                               : new MapLines(name, typed, tally_, lines_));
    group_.add(name, rules_, *lines_of_.back());
    pop_ended();
  }

  // The highest status met: 2 over 1 over 0.
  int finish() {
    group_.finish();
    pop_ended();
    return status_;
  }

 private:
  void pop_ended() {
    while (!lines_of_.empty() && lines_of_.front()->done()) {
      status_ = std::max(status_, lines_of_.front()->status);
      lines_of_.pop_front();
    }
  }

  const filter::Rules& rules_;
  Tally& tally_;
  replacement::Task task_;
  text::HeldLines lines_;
  std::deque<std::unique_ptr<MapLines>> lines_of_;
  replacement::Group group_;  // goes first: its runs tell the lines
  int status_ = 0;
};

// The lines cleaning would leave out, as NAME:LINE: TEXT, each part
// written as it is told.
class Listing : public filter::Listener {
 public:
  explicit Listing(const std::string& name) : name_(name) {}
  void begin(std::int64_t line) override {
    if (quiet)
      return;
    if (!out_) {
      out_ = &text::out();
      shown_ = text::format("%s:", {name_.c_str()}, out_->handle());
    }
    head_.assign(shown_);
    text::append_number(head_, line);
    head_ += ": ";
    out_->put_run(head_.data(), head_.size());
  }
  void part(const char* text, std::size_t size) override {
    if (!quiet)
      out_->put_run(text, size);
  }
  void end() override { part("\n", 1); }

 private:
  const std::string& name_;
  text::Stream* out_ = nullptr;
  std::string shown_;  // the name as standard output shows it, and its colon
  std::string head_;   // the line's start: the name and its line number
};

// The line of a map's check; 1 when cleaning would change it. The line
// says so where cleaning would turn LF line ends into CR LF.
int checked(const replacement::Checked& check, const std::string& name, const std::string& typed,
            Tally& tally) {
  const Outcome& outcome = check.outcome;
  if (outcome.failure != Failure::none) {
    std::string text;
    int status = message_of(outcome, name, typed, true, text);
    return complain(status, text);
  }
  tally.add(outcome.pieces);
  say("%s: %ld useless fields of %ld%s\n",
      {name.c_str(), outcome.pieces.read - outcome.pieces.kept, outcome.pieces.read,
       check.line_ends_to_crlf ? " (line ends to CR LF)" : ""});
  tally.done += outcome.unchanged ? 0 : 1;
  return outcome.unchanged ? 0 : 1;
}

// Reads the map and changes nothing: 1 when cleaning would change it.
int check_map(const std::string& typed, const Command& command, Tally& tally) {
  const std::string name = host::process().long_name(typed);
  Listing listing(name);
  replacement::Checked check =
      replacement::check(name, command.rules, command.list ? &listing : nullptr);
  return checked(check, name, typed, tally);
}

// The message of standard input that is no text, with where it stops
// being one.
std::string not_text_message(const pass::Result& read) {
  return message("\nERROR : standard input is not a text map\n", {}, pass::words_of(read.not_text));
}

int check_standard_input(const Command& command) {
  const std::string name = "standard input";
  Listing listing(name);
  pass::Result read = pass::check_stream(0, command.rules, command.list ? &listing : nullptr);
  replacement::Checked check;
  check.outcome.pieces = read.pieces;
  check.outcome.unchanged = read.same;
  check.line_ends_to_crlf = read.line_ends_to_crlf;
  if (read.ended == pass::Ended::not_text)
    return complain(2, not_text_message(read));
  if (read.ended != pass::Ended::whole)
    return complain(
        2, message("\nERROR : Can't read %s\n", {name.c_str()}, cause::words_of(read.error.cause)));
  Tally tally;
  return checked(check, name, name, tally);
}

// The map on standard input, cleaned onto standard output as it is read,
// by the rules of a map file (CR LF line ends on every host), in blocks of
// a file's size where it is one, else in smaller ones. Of input that is no
// text, the lines before the first that holds a NUL byte are written.
int filter_standard_input(const filter::Rules& rules) {
  text::Stream out(1, text::Stream::writing);
  host::FileState state;
  if (!host::ok(host::files().state(1, state)) || !state.regular)
    out.write_in(text::BLOCK);
  pass::Result read = pass::filter_stream(0, out, rules);
  switch (read.ended) {
    case pass::Ended::whole:
      return 0;
    case pass::Ended::not_text:
      return complain(2, not_text_message(read));
    case pass::Ended::cannot_read:
      return complain(1, message("\nERROR : Can't read standard input\n", {},
                                 cause::words_of(read.error.cause)));
    case pass::Ended::cannot_write:
      return complain(1, message("\nERROR : Can't write standard output\n", {},
                                 cause::words_of(read.error.cause)));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Command command = read_command(host::process().command_words(argc, argv));
  if (command.mode == Mode::wrong) {
    complain(2, command.wrong);
    return finish(complain(2, USAGE));
  }
  if (command.mode == Mode::help) {
    text::print(text::out(), USAGE);
    text::print(text::out(), OPTIONS);
    return finish(0);
  }
  if (command.mode == Mode::version) {
    text::print(text::out(), "Vantrel %s\n", {VANTREL_VERSION});
    return finish(0);
  }
  quiet = command.quiet;
  if (command.standard_input)
    return finish(command.mode == Mode::check ? check_standard_input(command)
                                              : filter_standard_input(command.rules));
  command_line::Words words = command_line::expand(command.words);
  if (words.argc() < 2)
    return finish(complain(0, USAGE));

  // The highest status met: 2 over 1 over 0.
  int status = 0;
  Tally tally;
  tally.names = words.argc() - 1;
  if (command.mode == Mode::check) {
    for (int i = 1; i < words.argc(); ++i)
      status = std::max(status, check_map(words.argv()[i], command, tally));
    if (tally.names > 1)
      say("%ld of %ld maps would change: %ld useless fields of %ld\n",
          {tally.done, tally.names, tally.pieces.read - tally.pieces.kept, tally.pieces.read});
    return finish(status);
  }
  say("\n\nVantrel by Tobrand 11.97\n");
  {
    MapQueue maps(command.rules, tally,
                  command.restore ? replacement::Task::restore : replacement::Task::clean);
    for (int i = 1; i < words.argc(); ++i)
      maps.add(words.argv()[i]);
    status = maps.finish();
  }
  if (tally.names > 1 && command.restore)
    say("\n%ld of %ld maps restored\n\n", {tally.done, tally.names});
  else if (tally.names > 1)
    say("\n%ld of %ld maps cleaned: %ld useless fields of %ld total removed...\n\n",
        {tally.done, tally.names, tally.pieces.read - tally.pieces.kept, tally.pieces.read});
  status = finish(status);
  // A console window of the program's own closes with the run: its report
  // stays until a key is pressed. The prompt goes to the console as it is.
  if (host::waits_for_key(host::process().standard_console(), tally.names > 0))
    host::process().wait_for_key("\r\nPress any key to close this window . . .");
  return status;
}
