// Vantrel: cleans a Worldcraft .map file of its useless "0" fields.
//
// The map is copied to a backup beside it (same name, extension bak), then
// written anew from the backup without every line that holds "0".
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "byte_scan.hpp"
#include "command_line.hpp"
#include "text_stream.hpp"

namespace {

constexpr std::size_t LINE_SIZE = 1024;

// The first "0" in [p, end), or end.
const char* find_marker(const char* p, const char* end) {
  for (; end - p >= bytes::WIDTH + 2; p += bytes::WIDTH) {
    unsigned hits = bytes::match3(p, '"', '0', '"');
    if (hits)
      return p + bytes::first(hits);
  }
  std::string_view rest(p, end - p);
  std::size_t at = rest.find("\"0\"");
  return at == std::string_view::npos ? end : p + at;
}

bool has_marker(const char* piece, std::size_t size) {
  return find_marker(piece, piece + size) != piece + size;
}

// Writes the lines of `run` (whole lines, each ending in LF) that hold no
// marker; returns how many it left out, and counts them all in `lines`.
// Looks at 64 bytes at a time: their line ends and where markers start.
std::int64_t put_unmarked_lines(const char* run, std::size_t size, text::FILE* stream,
                                std::int64_t* lines) {
  const char* end = run + size;
  const char* kept = run;  // the lines from here on are kept so far
  const char* line = run;  // where the current line starts
  bool marked = false;     // the current line holds a marker
  std::int64_t dropped = 0;
  std::int64_t count = 0;
  const char* p = run;
  for (; end - p >= 64 + 2; p += 64) {
    std::uint64_t lf = bytes::match64(p, '\n');
    std::uint64_t marker = bytes::match3_64(p, '"', '0', '"');
    count += bytes::count(lf);
    if (marker == 0 && !marked) {
      if (lf)
        line = p + bytes::last(lf) + 1;
      continue;
    }
    for (; lf; lf &= lf - 1) {
      int at = bytes::first(lf);
      std::uint64_t up_to_line_end = at == 63 ? ~0ull : (2ull << at) - 1;
      if (marked || (marker & up_to_line_end)) {
        text::put_crlf_lines(kept, line - kept, stream);
        kept = p + at + 1;
        ++dropped;
        marked = false;
      }
      marker &= ~up_to_line_end;
      line = p + at + 1;
    }
    marked = marked || marker;
  }
  for (; p < end; line = p) {
    while (*p != '\n')
      ++p;
    ++p;
    ++count;
    if (marked || has_marker(line, p - line)) {
      text::put_crlf_lines(kept, line - kept, stream);
      kept = p;
      ++dropped;
      marked = false;
    }
  }
  text::put_crlf_lines(kept, end - kept, stream);
  *lines = count;
  return dropped;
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
  std::int64_t lines;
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
  for (;;) {
    if ((size = text::get_crlf_lines(fp_org, SIZE_MAX, &temp)) > 0)
      text::put_crlf_lines(temp, size, fp_bak);
    else if ((size = text::get_run(fp_org, &temp)) > 0)
      text::put_run(temp, size, fp_bak);
    else
      break;
  }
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
  for (;;) {
    // Runs of short whole lines are filtered in place; anything else piece by piece.
    if (!in_line && (size = text::get_crlf_lines(fp_bak, LINE_SIZE, &temp)) > 0) {
      std::int64_t dropped = put_unmarked_lines(temp, size, fp_org, &lines);
      x += lines;
      c += lines - dropped;
      continue;
    }
    if ((size = text::get_line(line, LINE_SIZE, fp_bak)) == 0)
      break;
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
