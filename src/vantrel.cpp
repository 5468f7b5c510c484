// Vantrel: cleans a Worldcraft .map file of its useless "0" fields.
//
// The map is copied to a backup beside it (same name, extension bak), then
// written anew from the backup without every line that holds "0".
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.hpp"
#include "host.hpp"
#include "print.hpp"
#include "replacement.hpp"
#include "text_stream.hpp"

namespace {

using replacement::Backup;
using replacement::Cleaning;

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

// One run at a time: the lock follows the file, whatever name leads to it.
bool lock_map(replacement::Map& map) {
  FileState by_name;
  return host().lock(map.handle) && host().state(map.handle, map.state) &&
         host().state_of(map.name, by_name) && same_file(map.state, by_name);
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
  command_line::Words words = command_line::expand(argc, argv);
  if (words.argc() != 2) {
    text::print(text::err(), USAGE);
    return finish(words.argc() < 2 ? 0 : 2);
  }
  replacement::Map map{words.argv()[1], -1, {}};
  text::print(text::out(), "\n\nVantrel by Tobrand 11.97\n");

  // The map is opened before its type is tested: a name that no readable
  // file answers to is reported as such, whatever its type.
  if ((map.handle = host().open_regular(map.name)) < 0)
    fail(1, "\nERROR : Can't open %s\n\n", {map.name});
  const char* type = type_of(map.name);
  if (std::strcmp(type, ".map") != 0)
    fail(2, "\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n\n", {type});
  if (!lock_map(map))
    fail(1, "\nERROR : Can't open %s\n\n", {map.name});

  const std::string backup = backup_name(map.name, type);
  text::print(text::out(), "\nCreating Backup-File %s ...\n\n", {backup.c_str()});
  int backup_handle = -1;
  switch (replacement::make_backup(map, backup.c_str(), backup_handle)) {
    case Backup::Made:
      break;
    case Backup::CannotCreate:
      fail(1, "\nERROR : Can't create Backupfile %s\n\n", {backup.c_str()});
    case Backup::CannotReadMap:
      fail(1, "\nERROR : Can't read %s\n\n", {map.name});
    case Backup::CannotWrite:
      fail(1, "\nERROR : Can't write Backupfile %s\n\n", {backup.c_str()});
    case Backup::MapChanged:
      fail(1, "\nERROR : Can't write %s\n\n", {map.name});
  }

  // The backup is whole on the disk; only now may the map change.
  text::print(text::out(), "Eliminating Zero-Lines in %s ...\n", {map.name});
  replacement::Cleaned cleaned = replacement::write_cleaned(map, backup_handle);
  switch (cleaned.outcome) {
    case Cleaning::Done:
      break;
    case Cleaning::CannotWrite:
      fail(1, "\nERROR : Can't write %s\n\n", {map.name});
    case Cleaning::OriginalKept:
      fail(1, "\nERROR : Can't write %s - original kept in %s\n\n", {map.name, backup.c_str()});
    case Cleaning::CannotReadBackup:
      fail(1, "\nERROR : Can't read %s\n\n", {backup.c_str()});
  }

  const filter::Counts& pieces = cleaned.pieces;
  text::print(text::out(), "\n%ld useless fields of %ld total removed...\n\n",
              {pieces.read - pieces.kept, pieces.read});
  host().close(map.handle);
  return finish(0);
}
