// Vantrel: cleans a Worldcraft .map file of its useless "0" fields.
//
// The map is copied to a backup beside it (same name, extension bak), then
// written anew from the backup without every line that holds "0".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.hpp"
#include "filter.hpp"
#include "line_runs.hpp"
#include "print.hpp"
#include "text_stream.hpp"

namespace {

const char USAGE[] =
    "\n\nVantrel by Tobrand 11.97\n\n"
    "Program to kill useless fields in .Map files created by Worldcraft.\n\n"
    " Usage: VANTREL <Name of Map File>\n\n"
    "Original Map File will be backed up to <Filename>.bak while the cleaned file\n"
    "will be stored under the original name.\n\n";

// Writes one message to standard error and ends the run.
[[noreturn]] void fail(int status, const char* format, std::initializer_list<text::Arg> args) {
  text::print(text::err(), format, args);
  std::exit(text::end_run(status));
}

// The name from its first '.' on; empty when it has none.
const char* type_of(const char* name) {
  return name + std::strcspn(name, ".");
}

// The name up to and including its first '.', then "bak".
std::string backup_name(const char* map_name, const char* type) {
  return std::string(map_name, type - map_name + 1) + "bak";
}

// Copies the text of one stream to another, whole runs of lines at a time.
void copy_text(text::FILE* from, text::FILE* to) {
  const char* run;
  std::size_t size;
  for (;;) {
    if ((size = text::get_crlf_lines(from, SIZE_MAX, &run)) > 0)
      text::put_crlf_lines(run, size, to);
    else if ((size = text::get_run(from, &run)) > 0)
      text::put_run(run, size, to);
    else
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  command_line::Words words = command_line::expand(argc, argv);
  if (words.argc() != 2) {
    text::print(text::err(), USAGE);
    return text::end_run(0);
  }
  const char* map_name = words.argv()[1];
  text::print(text::out(), "\n\nVantrel by Tobrand 11.97\n");

  // The map is opened before its type is tested: a name that no readable
  // file answers to is reported as such, whatever its type.
  text::FILE* fp_org = text::open_read(map_name);
  if (!fp_org)
    fail(1, "\nERROR : Can't open %s\n\n", {map_name});
  const char* type = type_of(map_name);
  if (std::strcmp(type, ".map") != 0)
    fail(2, "\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n\n", {type});

  const std::string backup = backup_name(map_name, type);
  text::print(text::out(), "\nCreating Backup-File %s ...\n\n", {backup.c_str()});
  text::FILE* backup_out = text::open_write(backup.c_str(), fp_org);
  if (!backup_out)
    fail(1, "\nERROR : Can't create Backupfile %s\n\n", {backup.c_str()});
  copy_text(fp_org, backup_out);
  if (text::error(fp_org) || !text::sync(backup_out) || !text::close(backup_out))
    fail(1, "\nERROR : Can't write Backupfile %s\n\n", {backup.c_str()});
  text::close(fp_org);

  // The backup is safe on the disk; only now may the map be emptied.
  text::print(text::out(), "Eliminating Zero-Lines in %s ...\n", {map_name});
  text::FILE* fp_bak = text::open_read(backup.c_str());
  if (!fp_bak)
    fail(1, "\nERROR : Can't open %s\n\n", {backup.c_str()});
  text::FILE* fp_new = text::open_write(map_name);
  if (!fp_new)
    fail(1, "\nERROR : Can't write %s\n\n", {map_name});
  filter::Counts pieces = filter::remove_zero_lines(fp_bak, fp_new);
  if (text::error(fp_bak) || !text::close(fp_new))
    fail(1, "\nERROR : Can't write %s - original kept in %s\n\n", {map_name, backup.c_str()});

  text::print(text::out(), "\n%ld useless fields of %ld total removed...\n\n",
              {pieces.read - pieces.kept, pieces.read});
  return text::end_run(0);
}
