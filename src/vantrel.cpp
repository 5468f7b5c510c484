// Vantrel: cleans Worldcraft .map files of their useless "0" fields.
//
// Each map's cleaned text is written to a new file in one pass; the
// original becomes the backup beside it (same name, extension bak), and the
// new file takes the map's place. The run reads top to bottom; a failure
// ends the work on its map with one message, and the run goes on with the
// next map.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "map_name.hpp"
#include "print.hpp"
#include "replacement.hpp"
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
    "  --check        tell for each map how many useless fields cleaning would\n"
    "                 remove, and change nothing; status 1 when a map would change\n"
    "  --help, -h     this text\n"
    "  --version, -V  the program's name and version\n"
    "  --             the words after it are names of maps, even those that\n"
    "                 begin with -\n\n";

enum class Mode { clean, check, help, version, unknown };

struct Command {
  Mode mode = Mode::clean;
  std::string unknown;             // the option that was not understood
  std::vector<std::string> words;  // the program's name, then the maps' names as typed
};

// Options come before the names, or anywhere before "--"; a lone "-" is
// a name.
Command read_command(const std::vector<std::string>& typed) {
  Command command;
  bool options = true;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const std::string& word = typed[i];
    bool option_like = word.size() >= 2 && word[0] == '-';
    if (i == 0 || !options || (!option_like && word != "/?")) {
      command.words.push_back(word);
    } else if (word == "--") {
      options = false;
    } else if (word == "--help" || word == "-h" || word == "-?" || word == "/?") {
      command.mode = Mode::help;
    } else if (word == "--version" || word == "-V") {
      command.mode = command.mode == Mode::help ? Mode::help : Mode::version;
    } else if (word == "--check") {
      command.mode = command.mode == Mode::clean ? Mode::check : command.mode;
    } else {
      command.mode = Mode::unknown;
      command.unknown = word;
      return command;
    }
  }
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

// Writes one message to standard error, after all that went to standard
// output before it, and gives the status it stands for.
int complain(int status, const char* format, std::initializer_list<text::Arg> args = {}) {
  text::out().flush();
  text::print(text::err(), format, args);
  return status;
}

// One message on standard error, as complain writes it: its line, the
// cause under it where the run knows one, and the empty line that ends it.
int complain_with(int status, const std::string& cause, const char* line,
                  std::initializer_list<text::Arg> args) {
  std::string message = text::format(line, args);
  if (!cause.empty())
    message += "  " + cause + "\n";
  message += "\n";
  text::out().flush();
  text::err().put_run(message.data(), message.size());
  return status;
}

// The message of a map's failure; its status, 2 for every failure of a
// check.
int complain_of(const Outcome& outcome, const std::string& map, bool checking) {
  const map_name::RunNames& names = outcome.names;
  const std::string& cause = outcome.cause;
  const char* name = map.c_str();
  int error = checking ? 2 : 1;
  switch (outcome.failure) {
    case Failure::none:
      return 0;
    case Failure::cannot_open:
      return complain_with(error, cause, "\nERROR : Can't open %s\n", {name});
    case Failure::wrong_type:
      return complain_with(2, cause, "\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n",
                           {map_name::type_of(map).c_str()});
    case Failure::cannot_read_map:
      return complain_with(error, cause, "\nERROR : Can't read %s\n", {name});
    case Failure::not_text:
      return complain_with(2, cause, "\nERROR : %s is not a text map\n", {name});
    case Failure::cannot_read_journal:
      return complain_with(error, cause, "\nERROR : Can't read %s\n", {names.journal.c_str()});
    case Failure::cannot_write_map:
      return complain_with(error, cause, "\nERROR : Can't write %s\n", {name});
    case Failure::cannot_create_backup:
      return complain_with(error, cause, "\nERROR : Can't create Backupfile %s\n",
                           {names.backup.c_str()});
    case Failure::cannot_write_backup:
      return complain_with(error, cause, "\nERROR : Can't write Backupfile %s\n",
                           {names.backup.c_str()});
    case Failure::original_in_journal: {
      const std::string& kept = outcome.original_in.empty() ? names.backup : outcome.original_in;
      return complain_with(error, cause, "\nERROR : Can't write %s - original kept in %s\n",
                           {name, kept.c_str()});
    }
    case Failure::cannot_write_folder: {
      std::string folder = names.target_folder.empty() ? "." : names.target_folder;
      return complain_with(error, cause, "\nERROR : Can't write %s\n", {folder.c_str()});
    }
  }
  return error;
}

// The lines of one map's run, as it goes. The report goes out while the
// map is still locked: a second run meets the lock until this one is done
// with the map, its report written.
class Told : public replacement::Progress {
 public:
  explicit Told(const std::string& map) : map_(map) {}

  void backing_up(const std::string& backup) override {
    text::print(text::out(), "\nCreating Backup-File %s ...\n\n", {backup.c_str()});
  }

  void replacing() override {
    text::print(text::out(), "Eliminating Zero-Lines in %s ...\n", {map_.c_str()});
  }

  void ended(const Outcome& outcome) override {
    status = complain_of(outcome, map_, false);
    if (outcome.failure != Failure::none)
      return;
    text::print(text::out(), "\n%ld useless fields of %ld total removed...\n\n",
                {outcome.pieces.read - outcome.pieces.kept, outcome.pieces.read});
    text::out().flush();
  }

  int status = 0;

 private:
  const std::string& map_;
};

int clean_map(const std::string& typed) {
  const std::string name = host::process().long_name(typed);
  Told told(name);
  replacement::clean(name, told);
  return told.status;
}

// Reads the map and changes nothing: 1 when cleaning would change it.
int check_map(const std::string& typed) {
  const std::string name = host::process().long_name(typed);
  Outcome outcome = replacement::check(name);
  if (outcome.failure != Failure::none)
    return complain_of(outcome, name, true);
  text::print(text::out(), "%s: %ld useless fields of %ld\n",
              {name.c_str(), outcome.pieces.read - outcome.pieces.kept, outcome.pieces.read});
  return outcome.unchanged ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Command command = read_command(host::process().command_words(argc, argv));
  if (command.mode == Mode::unknown) {
    complain(2, "vantrel: unknown option %s\n", {command.unknown.c_str()});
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
  command_line::Words words = command_line::expand(command.words);
  if (words.argc() < 2)
    return finish(complain(0, USAGE));

  // The highest status met: 2 over 1 over 0.
  int status = 0;
  if (command.mode == Mode::check) {
    for (int i = 1; i < words.argc(); ++i)
      status = std::max(status, check_map(words.argv()[i]));
    return finish(status);
  }
  text::print(text::out(), "\n\nVantrel by Tobrand 11.97\n");
  for (int i = 1; i < words.argc(); ++i)
    status = std::max(status, clean_map(words.argv()[i]));
  return finish(status);
}
