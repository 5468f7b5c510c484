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
#include "map_file.hpp"
#include "pass.hpp"
#include "print.hpp"
#include "replacement.hpp"
#include "text_stream.hpp"

namespace {

using replacement::Failure;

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
  if (!text::flush(text::out()) && status == 0) {
    text::print(text::err(), "\nERROR : Can't write standard output\n\n");
    status = 1;
  }
  return text::end_run(status);
}

// Writes one message to standard error, after all that went to standard
// output before it, and gives the status it stands for.
int say(int status, const char* format, std::initializer_list<text::Arg> args = {}) {
  text::flush(text::out());
  text::print(text::err(), format, args);
  return status;
}

// The file name's own type: from the last '.' of the part after the last
// separator on; empty when it has none.
std::string type_of(const std::string& name) {
  std::size_t start = name.size();
  while (start > 0 && !host::names().is_separator(name[start - 1]))
    --start;
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot < start ? "" : name.substr(dot);
}

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

char lower(char c) {
  return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// ".map" in any case.
bool is_map_type(const std::string& type) {
  return type.size() == 4 && type[0] == '.' && lower(type[1]) == 'm' && lower(type[2]) == 'a' &&
         lower(type[3]) == 'p';
}

// The name with its type made ".bak", letter by letter in the same case:
// E1M1.MAP gives E1M1.BAK, x.Map x.Bak.
std::string backup_name(const std::string& name) {
  std::string backup = name.substr(0, name.size() - 3);
  const char bak[] = "bak";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = bak[i];
    backup += is_upper(name[name.size() - 3 + i]) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return backup;
}

// The status of a step's failure, after its message; 0 when it did not fail.
int said(Failure failure, const replacement::Cleaning& cleaning, const char* map) {
  const replacement::Names& names = cleaning.names();
  const char* backup = names.backup.c_str();
  switch (failure) {
    case Failure::none:
      return 0;
    case Failure::cannot_read_map:
      return say(1, "\nERROR : Can't read %s\n\n", {map});
    case Failure::not_text:
      return say(2, "\nERROR : %s is not a text map\n\n", {map});
    case Failure::cannot_read_journal:
      return say(1, "\nERROR : Can't read %s\n\n", {names.journal.c_str()});
    case Failure::cannot_write_map:
      return say(1, "\nERROR : Can't write %s\n\n", {map});
    case Failure::cannot_create_backup:
      return say(1, "\nERROR : Can't create Backupfile %s\n\n", {backup});
    case Failure::cannot_write_backup:
      return say(1, "\nERROR : Can't write Backupfile %s\n\n", {backup});
    case Failure::original_in_journal:
      return say(1, "\nERROR : Can't write %s - original kept in %s\n\n", {map, backup});
    case Failure::cannot_write_folder: {
      std::string folder = names.target_folder.empty() ? "." : names.target_folder;
      return say(1, "\nERROR : Can't write %s\n\n", {folder.c_str()});
    }
  }
  return 1;
}

// The report goes out while the map is still locked: a second run meets
// the lock until this one is done with the map, its report written.
void report(const filter::Counts& pieces) {
  text::print(text::out(), "\n%ld useless fields of %ld total removed...\n\n",
              {pieces.read - pieces.kept, pieces.read});
  text::flush(text::out());
}

// The map is opened before its type is tested: a name that no readable
// file answers to is reported as such, whatever its type. A run that ended
// with the old map set aside left no file at its name: it goes back first.
int open_map(MapFile& map, const std::string& name, const std::string& type) {
  host::Error opened = map.open();
  if (opened == host::Error::not_found && replacement::put_back_set_aside(name))
    opened = map.open();
  if (opened != host::Error::none)
    return say(1, "\nERROR : Can't open %s\n\n", {map.name()});
  if (!is_map_type(type))
    return say(2, "\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n\n", {type.c_str()});
  return 0;
}

int clean_map(const std::string& typed) {
  const std::string name = host::process().long_name(typed);
  const std::string type = type_of(name);
  MapFile map(name.c_str());
  if (int status = open_map(map, name, type))
    return status;
  // One run at a time: the lock follows the file, whatever name leads to it.
  if (map.lock() != host::Error::none)
    return say(1, "\nERROR : Can't open %s\n\n", {map.name()});

  replacement::Cleaning cleaning(map, backup_name(name));
  if (int status = said(cleaning.check_writable(), cleaning, map.name()))
    return status;
  if (int status = said(cleaning.recover(), cleaning, map.name()))
    return status;
  if (int status = said(cleaning.clean(), cleaning, map.name()))
    return status;
  // A map that cleaning would leave as it is stays untouched, and so does
  // its backup: a second run never replaces the original's backup.
  if (cleaning.unchanged()) {
    report(cleaning.pieces());
    return 0;
  }

  text::print(text::out(), "\nCreating Backup-File %s ...\n\n", {cleaning.names().backup.c_str()});
  if (int status = said(cleaning.back_up(), cleaning, map.name()))
    return status;
  text::print(text::out(), "Eliminating Zero-Lines in %s ...\n", {map.name()});
  if (int status = said(cleaning.replace(), cleaning, map.name()))
    return status;
  report(cleaning.pieces());
  return 0;
}

// Reads the map and changes nothing: 1 when cleaning would change it.
int check_map(const std::string& typed) {
  const std::string name = host::process().long_name(typed);
  MapFile map(name.c_str());
  if (open_map(map, name, type_of(name)) != 0)
    return 2;
  text::Stream* nowhere = text::nowhere();
  pass::Pass pass = pass::clean(map, nowhere);
  text::let_go(nowhere);
  if (pass.ended == pass::Ended::cannot_read)
    return say(2, "\nERROR : Can't read %s\n\n", {map.name()});
  if (pass.ended == pass::Ended::not_text)
    return say(2, "\nERROR : %s is not a text map\n\n", {map.name()});
  text::print(text::out(), "%s: %ld useless fields of %ld\n",
              {map.name(), pass.pieces.read - pass.pieces.kept, pass.pieces.read});
  return pass.unchanged ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Command command = read_command(host::process().command_words(argc, argv));
  if (command.mode == Mode::unknown) {
    say(2, "vantrel: unknown option %s\n", {command.unknown.c_str()});
    return finish(say(2, USAGE));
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
    return finish(say(0, USAGE));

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
