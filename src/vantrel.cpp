// Vantrel: cleans a Worldcraft .map file of its useless "0" fields.
//
// The map's cleaned text is written to a new file in one pass; the original
// becomes the backup beside it (same name, extension bak), and the new file
// takes the map's place. The run reads top to bottom; each failure ends it
// with one message.
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.hpp"
#include "map_file.hpp"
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

// Ends the run. A run whose output was lost does not end as a success.
int finish(int status) {
  if (!text::flush(text::out()) && status == 0) {
    text::print(text::err(), "\nERROR : Can't write standard output\n\n");
    status = 1;
  }
  return text::end_run(status);
}

// Writes one message to standard error and ends the run.
[[noreturn]] void fail(int status, const char* format, std::initializer_list<text::Arg> args) {
  text::print(text::err(), format, args);
  std::exit(text::end_run(status));
}

bool asks_for_help(const char* word) {
  for (const char* help : {"--help", "-h", "-?", "/?"})
    if (std::strcmp(word, help) == 0)
      return true;
  return false;
}

// The name from its first '.' on; empty when it has none.
const char* type_of(const char* name) {
  return name + std::strcspn(name, ".");
}

// The name up to and including its first '.', then "bak".
std::string backup_name(const char* map_name, const char* type) {
  return std::string(map_name, type - map_name + 1) + "bak";
}

// Ends the run with the message for a failed step, if it failed.
void stop_on(Failure failure, const replacement::Cleaning& cleaning, const char* map) {
  const replacement::Names& names = cleaning.names();
  const char* backup = names.backup.c_str();
  switch (failure) {
    case Failure::none:
      return;
    case Failure::cannot_read_map:
      fail(1, "\nERROR : Can't read %s\n\n", {map});
    case Failure::cannot_read_journal:
      fail(1, "\nERROR : Can't read %s\n\n", {names.journal.c_str()});
    case Failure::cannot_write_map:
      fail(1, "\nERROR : Can't write %s\n\n", {map});
    case Failure::cannot_create_backup:
      fail(1, "\nERROR : Can't create Backupfile %s\n\n", {backup});
    case Failure::cannot_write_backup:
      fail(1, "\nERROR : Can't write Backupfile %s\n\n", {backup});
    case Failure::original_in_journal:
      fail(1, "\nERROR : Can't write %s - original kept in %s\n\n", {map, backup});
    case Failure::cannot_write_folder: {
      std::string folder = names.target_folder.empty() ? "." : names.target_folder;
      fail(1, "\nERROR : Can't write %s\n\n", {folder.c_str()});
    }
  }
}

void report(const filter::Counts& pieces) {
  text::print(text::out(), "\n%ld useless fields of %ld total removed...\n\n",
              {pieces.read - pieces.kept, pieces.read});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && asks_for_help(argv[1])) {
    text::print(text::out(), USAGE);
    return finish(0);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    text::print(text::out(), "Vantrel %s\n", {VANTREL_VERSION});
    return finish(0);
  }
  command_line::Words words = command_line::expand(host::process().command_words(argc, argv));
  if (words.argc() != 2) {
    text::print(text::err(), USAGE);
    return finish(words.argc() < 2 ? 0 : 2);
  }
  const std::string name = host::process().long_name(words.argv()[1]);
  MapFile map(name.c_str());
  text::print(text::out(), "\n\nVantrel by Tobrand 11.97\n");

  // The map is opened before its type is tested: a name that no readable
  // file answers to is reported as such, whatever its type.
  host::Error opened = map.open();
  if (opened == host::Error::not_found && replacement::put_back_set_aside(name))
    opened = map.open();
  if (opened != host::Error::none)
    fail(1, "\nERROR : Can't open %s\n\n", {map.name()});
  const char* type = type_of(map.name());
  if (std::strcmp(type, ".map") != 0)
    fail(2, "\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n\n", {type});
  // One run at a time: the lock follows the file, whatever name leads to it.
  if (map.lock() != host::Error::none)
    fail(1, "\nERROR : Can't open %s\n\n", {map.name()});

  replacement::Cleaning cleaning(map, backup_name(map.name(), type));
  stop_on(cleaning.check_writable(), cleaning, map.name());
  stop_on(cleaning.recover(), cleaning, map.name());
  stop_on(cleaning.clean(), cleaning, map.name());
  // A map that cleaning would leave as it is stays untouched, and so does
  // its backup: a second run never replaces the original's backup.
  if (cleaning.unchanged()) {
    report(cleaning.pieces());
    return finish(0);
  }

  text::print(text::out(), "\nCreating Backup-File %s ...\n\n", {cleaning.names().backup.c_str()});
  stop_on(cleaning.back_up(), cleaning, map.name());
  text::print(text::out(), "Eliminating Zero-Lines in %s ...\n", {map.name()});
  stop_on(cleaning.replace(), cleaning, map.name());
  report(cleaning.pieces());
  return finish(0);
}
