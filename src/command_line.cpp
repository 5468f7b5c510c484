#include "command_line.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host.hpp"
#include "map_name.hpp"
#include "text_stream.hpp"
#include "wtf8.hpp"

namespace command_line {

namespace {

// Response files within response files; an "@name" deeper than this, or
// after this many files were read, stays as typed. So a file that names
// itself, once or many times, ends.
constexpr int MAX_NESTING = 8;
constexpr int MAX_RESPONSE_FILES = 64;
// What one run reads of response files, at most: far more than a Windows
// command line holds (32767 characters), and memory stays bounded whatever
// the files are (a response file beyond it stays as typed, @/dev/zero ends).
constexpr std::int64_t MAX_RESPONSE_BYTES = 1 << 20;

struct Expansion {
  std::vector<std::string> words;
  int files_read = 0;
  std::int64_t bytes_left = MAX_RESPONSE_BYTES;
};

bool has_wildcard(const std::string& word) {
  return word.find_first_of("*?[") != std::string::npos;
}

bool is_dot_or_dot_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool exists(const std::string& name) {
  return host::names().exists(name.c_str());
}

std::vector<std::string> matching_names(const std::string& pattern);

// The map whose old file a run ended between its two renames left set
// aside at `entry`: the run puts it back, so a pattern finds it as the map.
// "" where the entry is no such name.
std::string set_aside_map(const std::string& folder, const std::string& entry) {
  const std::string tail = std::string("~") + static_cast<char>(map_name::Tag::aside);
  if (entry.size() <= 1 + tail.size() || entry[0] != '.' ||
      entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  std::string map = entry.substr(1, entry.size() - 1 - tail.size());
  if (!map_name::is_map_type(map_name::type_of(map)) ||
      map_name::beside(folder + map, map_name::Tag::aside) != folder + entry)
    return "";
  return map;
}

// Where the name ends once the separators it ends with are left out.
std::size_t end_of_parts(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && host::names().is_separator(name[end - 1]))
    --end;
  return end;
}

bool is_any_folders(const std::string& part) {
  return part == "**";
}

// The folder part before a "**" part, without the "**" parts just before
// it: "**/**/" stands for what one "**/" does.
std::string before_any_folders(std::string folder) {
  for (;;) {
    std::size_t end = end_of_parts(folder);
    std::size_t cut = map_name::folder_of(folder.substr(0, end)).size();
    if (end == 0 || !is_any_folders(folder.substr(cut, end - cut)))
      return folder;
    folder.resize(cut);
  }
}

// The folder itself, then every folder below it, each name followed by
// `separators`. "**" enters no folder whose name begins with '.', and
// follows no link.
void add_folders_below(const std::string& folder, const std::string& separators,
                       std::vector<std::string>& folders) {
  folders.push_back(folder);
  std::vector<std::string> entries;
  if (!host::names().list_folder(folder, entries))
    return;
  for (const std::string& entry : entries) {
    if (entry[0] != '.' && host::names().kind_of((folder + entry).c_str()) == host::Kind::folder)
      add_folders_below(folder + entry + separators, separators, folders);
  }
}

// The folders that the folder part of a pattern names, each with its
// separators as typed.
std::vector<std::string> matching_folders(const std::string& folder) {
  std::size_t end = end_of_parts(folder);
  if (end == 0 || !has_wildcard(folder.substr(0, end)))
    return {folder};
  std::size_t cut = map_name::folder_of(folder.substr(0, end)).size();
  std::vector<std::string> folders;
  if (is_any_folders(folder.substr(cut, end - cut))) {
    for (const std::string& each : matching_folders(before_any_folders(folder.substr(0, cut))))
      add_folders_below(each, folder.substr(end), folders);
    return folders;
  }
  folders = matching_names(folder.substr(0, end));
  for (std::string& each : folders)
    each += folder.substr(end);
  return folders;
}

// What joins the folders that a "**" at the end finds: the last separator
// typed, else the host's own.
char separator_of(const std::string& pattern) {
  for (auto c = pattern.rbegin(); c != pattern.rend(); ++c)
    if ((*c == '/' || *c == '\\') && host::names().is_separator(*c))
      return *c;
  return host::names().is_separator('\\') ? '\\' : '/';
}

// Wildcards may stand in any part of the name; the last part is matched
// against the names its folder holds, the folder part in turn. A part "**"
// stands for any number of folders, none included; at the end, for them
// and then any name.
std::vector<std::string> matching_names(const std::string& pattern) {
  std::vector<std::string> names;
  std::size_t cut = map_name::folder_of(pattern).size();
  std::string last = pattern.substr(cut);
  if (is_any_folders(last))
    return matching_names(pattern + separator_of(pattern) + "*");
  for (const std::string& folder : matching_folders(pattern.substr(0, cut))) {
    if (!has_wildcard(last)) {
      if (!(folder + last).empty() && exists(folder + last))
        names.push_back(folder + last);
      continue;
    }
    std::vector<std::string> entries;
    if (!host::names().list_folder(folder, entries))
      continue;
    for (const std::string& entry : entries) {
      if (!is_dot_or_dot_dot(entry.c_str()) && matches(last.c_str(), entry.c_str()))
        names.push_back(folder + entry);
      std::string map = set_aside_map(folder, entry);
      if (!map.empty() && matches(last.c_str(), map.c_str()) &&
          std::find(entries.begin(), entries.end(), map) == entries.end())
        names.push_back(folder + map);
    }
  }
  return names;
}

// A line end or a NUL always ends a word; a NUL cannot stand in one.
bool ends_word(char c, bool quoted) {
  return c == '\n' || c == '\0' || (!quoted && std::strchr(" \t\r\v\f", c));
}

// Words are separated by white space and line ends; double quotes group a
// word with blanks and are removed. A quote left open ends with its line.
void split_words(const std::string& text, std::vector<std::string>& words) {
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (ends_word(c, quoted)) {
      if (in_word)
        words.push_back(word);
      word.clear();
      in_word = quoted = false;
    } else {
      if (c == '"')
        quoted = !quoted;
      else
        word += c;
      in_word = true;
    }
  }
  if (in_word)
    words.push_back(word);
}

// UTF-16LE as Windows tools save it (after its FF FE), read by the same
// text rules as bytes but on its characters: CR LF is one line end and
// Ctrl-Z ends the text. A surrogate without its partner is kept as WTF-8,
// as names on Windows keep it; an odd last byte is U+FFFD.
std::string from_utf16(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                               << 8;
    if (unit == 0x1a)
      return wtf8::from_utf16(units);
    if (unit == '\n' && !units.empty() && units.back() == '\r')
      units.back() = unit;
    else
      units += unit;
  }
  if (bytes.size() % 2)
    units += u'\ufffd';
  return wtf8::from_utf16(units);
}

host::Error read_failure(const text::Stream& file) {
  return host::ok(file.failure()) ? host::Error(host::Error::failed) : file.failure();
}

// The file's characters as read_text reads them, within `bytes_left`,
// counted in the file's bytes.
host::Error read_text_within(const std::string& name, std::string& text, std::int64_t& bytes_left) {
  host::Error error;
  std::unique_ptr<text::Stream> file = text::Stream::open_read(name.c_str(), error);
  if (!file)
    return error;
  const host::Error too_large(host::Error::no_space, host::Cause::too_large);
  text::Ahead start = file->ahead();
  bool within = true;
  if (start.size >= 2 && std::memcmp(start.bytes, "\xff\xfe", 2) == 0) {
    file->consume(2);
    within = bytes_left >= 2;
    std::string bytes;
    bool read = file->pass_rest([&](const char* block, std::size_t size) {
      within = static_cast<std::int64_t>(bytes.size() + size + 2) <= bytes_left;
      bytes.append(block, within ? size : 0);
      return within;
    });
    bytes_left -= std::min(static_cast<std::int64_t>(bytes.size() + 2), bytes_left);
    text = from_utf16(bytes);
    return !read ? read_failure(*file) : within ? host::Error() : too_large;
  }
  if (start.size >= 3 && std::memcmp(start.bytes, "\xef\xbb\xbf", 3) == 0)
    file->consume(3);
  int c;
  while ((c = file->get_char()) != text::END && (within = file->tell() <= bytes_left))
    text += static_cast<char>(c);
  bytes_left -= std::min(file->tell(), bytes_left);
  return file->error() ? read_failure(*file) : within ? host::Error() : too_large;
}

// False when the file cannot be read whole, which loses what was read.
bool read_words(const std::string& name, std::vector<std::string>& words,
                std::int64_t& bytes_left) {
  std::string text;
  if (!host::ok(read_text_within(name, text, bytes_left)))
    return false;
  split_words(text, words);
  return true;
}

void expand_word(const std::string& word, int depth, Expansion& out);

bool add_response_file(const std::string& word, int depth, Expansion& out) {
  if (word[0] != '@' || depth >= MAX_NESTING || out.files_read >= MAX_RESPONSE_FILES)
    return false;
  std::vector<std::string> words;
  if (!read_words(word.substr(1), words, out.bytes_left))
    return false;
  ++out.files_read;
  for (const std::string& each : words)
    expand_word(each, depth + 1, out);
  return true;
}

// The names found are real names: they are not expanded again. Two "**"
// parts may find a name twice; it comes once.
bool add_matching_names(const std::string& word, Expansion& out) {
  if (!has_wildcard(word))
    return false;
  std::vector<std::string> names = matching_names(word);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  out.words.insert(out.words.end(), names.begin(), names.end());
  return !names.empty();
}

// A word that names an existing file is that file, whatever it holds: the
// shell may already have taken away the quotes the user typed around it.
void expand_word(const std::string& word, int depth, Expansion& out) {
  bool may_change = (!word.empty() && word[0] == '@') || has_wildcard(word);
  if (may_change && !exists(word) &&
      (add_response_file(word, depth, out) || add_matching_names(word, out)))
    return;
  out.words.push_back(word);
}

// A name's characters, each as names are compared on this host (folded
// on Windows). A byte that starts no whole UTF-8 character is one of its
// own, apart from every character.
using Characters = std::vector<std::uint32_t>;

Characters characters_of(const char* text) {
  Characters out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    std::size_t length = *p >= 0xf0 && *p < 0xf8 ? 4 : *p >= 0xe0 ? 3 : *p >= 0xc0 ? 2 : 1;
    std::uint32_t code = length == 1 ? *p : *p & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xc0) != 0x80) {
        length = 1;
        code = *p < 0x80 ? *p : 0x110000 + *p;
        break;
      }
      code = (code << 6) | (p[i] & 0x3f);
    }
    if (length == 1 && *p >= 0x80)
      code = 0x110000 + *p;
    out.push_back(host::names().folded(code));
    p += length;
  }
  return out;
}

// Where the set has no closing ']', returns `p`: the '[' is then an
// ordinary character. Otherwise tells whether `c` is in the set and returns
// where the pattern goes on after it. Ranges are compared with both ends
// folded.
std::size_t match_set(const Characters& pattern, std::size_t p, std::uint32_t c, bool& in) {
  const std::size_t open = p;
  ++p;
  bool negated = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
  if (negated)
    ++p;
  bool found = false;
  for (std::size_t first = p; p >= pattern.size() || p == first || pattern[p] != ']'; ++p) {
    if (p >= pattern.size())
      return open;
    std::uint32_t low = pattern[p];
    std::uint32_t high = low;
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      high = pattern[p + 2];
      p += 2;
    }
    found = found || (low <= c && c <= high);
  }
  in = found != negated;
  return p + 1;
}

}  // namespace

Words::Words(std::vector<std::string> words) : words_(std::move(words)) {
  for (std::string& word : words_)
    argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

Words expand(const std::vector<std::string>& typed) {
  Expansion out;
  if (!typed.empty())
    out.words.push_back(typed[0]);
  for (std::size_t i = 1; i < typed.size(); ++i)
    expand_word(typed[i], 0, out);
  return Words(std::move(out.words));
}

Words expand(int argc, char** argv) {
  return expand(std::vector<std::string>(argv, argv + argc));
}

host::Error read_text(const std::string& name, std::string& text, std::int64_t most) {
  return read_text_within(name, text, most);
}

// On a mismatch the last '*' takes one more character and the rest is tried
// again from there.
bool matches(const char* pattern_text, const char* name_text) {
  if (*name_text == '.' && *pattern_text != '.')
    return false;
  const Characters pattern = characters_of(pattern_text);
  const Characters name = characters_of(name_text);
  std::size_t p = 0, n = 0;
  std::size_t after_star = std::string::npos, star_took = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      after_star = ++p;
      star_took = n;
      continue;
    }
    bool ok = false;
    std::size_t next = p;
    if (p < pattern.size() && pattern[p] == '[')
      next = match_set(pattern, p, name[n], ok);
    if (next == p) {
      ok = p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n]);
      next = p + 1;
    }
    if (ok) {
      p = next;
      ++n;
    } else if (after_star != std::string::npos) {
      p = after_star;
      n = ++star_took;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace command_line
