// Vantrel: cleans a Worldcraft .map file of its useless "0" fields.
//
// The map is copied to a backup beside it (same name, extension bak), then
// written anew from the backup without every line that holds "0".
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "text_stream.hpp"

namespace {

constexpr std::size_t LINE_SIZE = 1024;

bool has_marker(const char* piece, std::size_t size) {
  return std::string_view(piece, size).find("\"0\"") != std::string_view::npos;
}

bool ends_line(const char* piece, std::size_t size) {
  return piece[size - 1] == '\n';
}

// Reads ahead through the rest of a long line and comes back: true when one
// of its later pieces holds the marker.
bool marker_later_in_line(text::FILE* stream) {
  char piece[LINE_SIZE];
  std::size_t size;
  bool found = false;
  std::int64_t back = text::tell(stream);
  while (!found && (size = text::get_line(piece, LINE_SIZE, stream)) > 0) {
    found = has_marker(piece, size);
    if (ends_line(piece, size))
      break;
  }
  return text::seek(stream, back) && found;
}

}  // namespace

int main(int argc, char** argv) {
  command_line::Words words = command_line::expand(argc, argv);
  argc = words.argc();
  argv = words.argv();
  const char* temp;
  std::int64_t x;
  std::int64_t c;
  std::size_t size;
  bool in_line = false;
  bool drop = false;
  text::FILE* fp_org;
  text::FILE* fp_bak;
  char line[LINE_SIZE];

  if (argc != 2) {
    text::print(text::err(),
                "\n\nVantrel by Tobrand 11.97\n\n"
                "Program to kill useless fields in .Map files created by Worldcraft.\n\n"
                " Usage: VANTREL <Name of Map File>\n\n"
                "Original Map File will be backed up to <Filename>.bak while the cleaned file\n"
                "will be stored under the original name.\n\n");
    return text::end_run(0);
  }
  text::print(text::out(), "\n\nVantrel by Tobrand 11.97\n");

  fp_org = text::open_read(argv[1]);
  if (!fp_org) {
    text::print(text::err(), "\nERROR : Can't open %s\n\n", {argv[1]});
    return text::end_run(1);
  }
  for (temp = argv[1], x = 0; *temp != '\0' && *temp != '.'; ++temp)
    ++x;
  if (std::strcmp(temp, ".map") != 0) {
    text::print(text::err(), "\nERROR: Wrong File-Type '%s' - Only use *.MAP Files!\n\n", {temp});
    return text::end_run(2);
  }

  // The backup: the argument up to its first '.', then "bak".
  std::vector<char> dummy(std::strlen(argv[1]) + 1);
  std::memcpy(dummy.data(), argv[1], x + 1);
  std::memcpy(dummy.data() + x + 1, "bak", 4);
  const char* backup = dummy.data();
  text::print(text::out(), "\nCreating Backup-File %s ...\n\n", {backup});
  fp_bak = text::open_write(backup, fp_org);
  if (!fp_bak) {
    text::print(text::err(), "\nERROR : Can't create Backupfile %s\n\n", {backup});
    return text::end_run(1);
  }
  while ((size = text::get_run(fp_org, &temp)) > 0)
    text::put_run(temp, size, fp_bak);
  if (text::error(fp_org) || !text::sync(fp_bak) || !text::close(fp_bak)) {
    text::print(text::err(), "\nERROR : Can't write Backupfile %s\n\n", {backup});
    return text::end_run(1);
  }
  text::close(fp_org);

  // The backup is safe on the disk; only now may the map be emptied.
  text::print(text::out(), "Eliminating Zero-Lines in %s ...\n", {argv[1]});
  fp_bak = text::open_read(backup);
  if (!fp_bak) {
    text::print(text::err(), "\nERROR : Can't open %s\n\n", {backup});
    return text::end_run(1);
  }
  fp_org = text::open_write(argv[1]);
  if (!fp_org) {
    text::print(text::err(), "\nERROR : Can't write %s\n\n", {argv[1]});
    return text::end_run(1);
  }
  x = 0;
  c = 0;
  while ((size = text::get_line(line, LINE_SIZE, fp_bak)) > 0) {
    // A line longer than one piece is kept or left out whole.
    if (!in_line) {
      drop = has_marker(line, size) || (!ends_line(line, size) && marker_later_in_line(fp_bak));
    }
    if (!drop) {
      text::put_run(line, size, fp_org);
      ++c;
    }
    ++x;
    in_line = !ends_line(line, size);
  }
  if (text::error(fp_bak) || !text::close(fp_org)) {
    text::print(text::err(), "\nERROR : Can't write %s - original kept in %s\n\n",
                {argv[1], backup});
    return text::end_run(1);
  }
  text::print(text::out(), "\n%ld useless fields of %ld total removed...\n\n", {x - c, x});
  return text::end_run(0);
}
