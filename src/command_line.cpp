#include "command_line.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host.hpp"
#include "map_name.hpp"
#include "text_stream.hpp"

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

// The folders that the folder part of a pattern names, each with its
// separators as typed.
std::vector<std::string> matching_folders(const std::string& folder) {
  std::size_t end = folder.size();
  while (end > 0 && host::names().is_separator(folder[end - 1]))
    --end;
  if (end == 0 || !has_wildcard(folder.substr(0, end)))
    return {folder};
  std::vector<std::string> folders = matching_names(folder.substr(0, end));
  for (std::string& each : folders)
    each += folder.substr(end);
  return folders;
}

// Wildcards may stand in any part of the name; the last part is matched
// against the names its folder holds, the folder part in turn.
std::vector<std::string> matching_names(const std::string& pattern) {
  std::vector<std::string> names;
  std::size_t cut = map_name::folder_of(pattern).size();
  std::string last = pattern.substr(cut);
  for (const std::string& folder : matching_folders(pattern.substr(0, cut))) {
    if (!has_wildcard(last)) {
      if (exists(folder + last))
        names.push_back(folder + last);
      continue;
    }
    std::vector<std::string> entries;
    if (!host::names().list_folder(folder, entries))
      continue;
    for (const std::string& entry : entries)
      if (!is_dot_or_dot_dot(entry.c_str()) && matches(last.c_str(), entry.c_str()))
        names.push_back(folder + entry);
  }
  return names;
}

// A line end or a NUL always ends a word; a NUL cannot stand in one.
bool ends_word(int c, bool quoted) {
  return c == '\n' || c == '\0' || (!quoted && std::strchr(" \t\r\v\f", c));
}

// Words are separated by white space and line ends; double quotes group a
// word with blanks and are removed. A quote left open ends with its line.
// False when the file cannot be read whole within `bytes_left`, which
// loses what was read.
bool read_words(const std::string& name, std::vector<std::string>& words,
                std::int64_t& bytes_left) {
  std::unique_ptr<text::Stream> file = text::Stream::open_read(name.c_str());
  if (!file)
    return false;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  bool within = true;
  int c;
  while ((c = file->get_char()) != text::END && (within = file->tell() <= bytes_left)) {
    if (ends_word(c, quoted)) {
      if (in_word)
        words.push_back(word);
      word.clear();
      in_word = quoted = false;
    } else {
      if (c == '"')
        quoted = !quoted;
      else
        word += static_cast<char>(c);
      in_word = true;
    }
  }
  if (in_word)
    words.push_back(word);
  bytes_left -= std::min(file->tell(), bytes_left);
  return within && !file->error();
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

// The names found are real names: they are not expanded again.
bool add_matching_names(const std::string& word, Expansion& out) {
  if (!has_wildcard(word))
    return false;
  std::vector<std::string> names = matching_names(word);
  std::sort(names.begin(), names.end());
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

// Where the set has no closing ']', returns null: the '[' is then an
// ordinary character. Otherwise tells whether `c` is in the set and returns
// the pattern after it.
const char* match_set(const char* p, unsigned char c, bool& in) {
  bool negated = *p == '!' || *p == '^';
  if (negated)
    ++p;
  bool found = false;
  for (const char* first = p; *p != ']' || p == first; ++p) {
    if (*p == '\0')
      return nullptr;
    unsigned char low = *p;
    unsigned char high = low;
    if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
      high = p[2];
      p += 2;
    }
    found = found || (low <= c && c <= high);
  }
  in = found != negated;
  return p + 1;
}

// The bytes of the UTF-8 character at `c`: a '?' stands for one character,
// not one byte of it. A byte that starts no whole character is one.
std::size_t character_length(const char* c) {
  unsigned char lead = static_cast<unsigned char>(*c);
  std::size_t length = lead >= 0xf0 && lead < 0xf8 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(c[i]) & 0xc0) != 0x80)
      return 1;
  return length;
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

// On a mismatch the last '*' takes one more character and the rest is tried
// again from there.
bool matches(const char* pattern, const char* name) {
  if (*name == '.' && *pattern != '.')
    return false;
  const char* p = pattern;
  const char* n = name;
  const char* after_star = nullptr;
  const char* star_took = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      after_star = ++p;
      star_took = n;
      continue;
    }
    bool ok = false;
    std::size_t took = 1;
    const char* next = *p == '[' ? match_set(p + 1, *n, ok) : nullptr;
    if (!next) {
      ok = *p == '?' || *p == *n;
      took = *p == '?' ? character_length(n) : 1;
      next = p + 1;
    }
    if (ok) {
      p = next;
      n += took;
    } else if (after_star) {
      p = after_star;
      n = ++star_took;
    } else {
      return false;
    }
  }
  while (*p == '*')
    ++p;
  return *p == '\0';
}

}  // namespace command_line
