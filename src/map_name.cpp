/*
 * Works names out by string handling, asking the host only for what differs between systems:
 * separators, name lengths and full paths. run_names() draws on most of the rest: it derives the
 * backup from the map, then passes the backup and the target through beside(), which splits off
 * the folder and has hidden() shape the remainder. A name that is too long goes through cut() and
 * hash_of(). No state is kept between calls.
 */
#include "map_name.hpp"

#include <algorithm>
#include <cstdint>

#include "host.hpp"

namespace map_name {

namespace {

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

char lower(char c) {
  return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t bytes(const std::string& name) {
  return name.size();
}

// The first characters of `base` whose length fits in `room`, never cut
// within a UTF-8 character: its later bytes are 10xxxxxx.
std::string cut(const std::string& base, std::size_t room, Length length) {
  // Shortens from the end, a whole character at a time, until the length fits. With "aé" (bytes 61
  // c3 a9) and room for 2 bytes, end goes from 3 to 2, then to 1 because a9 is a later byte, and
  // "a" is left.
  std::size_t end = base.size();
  for (;;) {
    while (end < base.size() && end > 0 && (static_cast<unsigned char>(base[end]) & 0xc0) == 0x80)
      --end;
    if (end == 0 || length(base.substr(0, end)) <= room)
      return base.substr(0, end);
    --end;
  }
}

// FNV-1a, 32 bits, as eight hex digits.
std::string hash_of(const std::string& bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : bytes)
    hash = (hash ^ c) * 16777619u;
  std::string digits(8, '0');
  // Filled from the right, since the lowest four bits come off first; leading zeros stay in place.
  for (int i = 7; i >= 0; --i, hash >>= 4)
    digits[static_cast<std::size_t>(i)] = "0123456789abcdef"[hash & 15];
  return digits;
}

}  // namespace

std::string folder_of(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && !host::names().is_separator(name[end - 1]))
    --end;
  return name.substr(0, end);
}

std::string full_folder(const std::string& folder) {
  std::string full = host::names().resolve(folder.empty() ? "." : folder.c_str());
  if (!full.empty() && !host::names().is_separator(full.back()))
    full += host::names().is_separator('\\') ? '\\' : '/';
  return full;
}

std::string type_of(const std::string& name) {
  std::size_t start = folder_of(name).size();
  std::size_t dot = name.rfind('.');
  // A dot in the folder part makes no type: for "a.b/map" start is 4 and dot is 1, which gives "".
  return dot == std::string::npos || dot < start ? "" : name.substr(dot);
}

bool is_map_type(const std::string& type) {
  return type.size() == 4 && type[0] == '.' && lower(type[1]) == 'm' && lower(type[2]) == 'a' &&
         lower(type[3]) == 'p';
}

std::string backup_of(const std::string& map) {
  std::string backup = map.substr(0, map.size() - 3);
  const char bak[] = "bak";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = bak[i];
    backup += is_upper(map[map.size() - 3 + i]) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return backup;
}

std::string hidden(const std::string& base, Tag tag, std::size_t longest, Length length) {
  if (!length)
    length = bytes;
  const std::string tail = std::string("~") + static_cast<char>(tag);
  if (1 + length(base) + tail.size() <= longest)
    return "." + base + tail;
  const std::string hashed = "~" + hash_of(base) + tail;
  // The hashed tail takes 11 characters and the dot one, so 13 are needed to keep any of base; the
  // test also keeps the subtraction below from wrapping. With longest 255, base is cut to 243
  // bytes.
  if (longest <= hashed.size() + 1)
    return hidden_cut(base, tag, longest, length);  // no room for the hash
  return "." + cut(base, longest - hashed.size() - 1, length) + hashed;
}

std::string hidden_cut(const std::string& base, Tag tag, std::size_t longest, Length length) {
  const std::string tail = std::string("~") + static_cast<char>(tag);
  std::size_t room = longest > tail.size() + 1 ? longest - tail.size() - 1 : 0;
  return "." + cut(base, room, length ? length : bytes) + tail;
}

namespace {

std::size_t host_length(const std::string& name) {
  return host::names().length_of(name);
}

}  // namespace

std::string beside(const std::string& name, Tag tag) {
  const std::string folder = folder_of(name);
  return folder +
         hidden(name.substr(folder.size()), tag, host::names().longest_name(folder), host_length);
}

// Earlier versions counted bytes, on every host.
std::string beside_cut(const std::string& name, Tag tag) {
  const std::string folder = folder_of(name);
  return folder + hidden_cut(name.substr(folder.size()), tag, host::names().longest_name(folder));
}

RunNames run_names(const std::string& map, const std::string& target) {
  RunNames names;
  names.map = map;
  names.backup = backup_of(map);
  names.backup_folder = folder_of(names.backup);
  // These three differ only in their tag, so they can stand side by side: ".e1m1.bak~j",
  // ".e1m1.bak~b" and ".e1m1.bak~p".
  names.journal = beside(names.backup, Tag::journal);
  names.hidden_backup = beside(names.backup, Tag::backup);
  names.parked_backup = beside(names.backup, Tag::parked);
  names.target = target.empty() ? map : target;
  names.target_folder = folder_of(names.target);
  // Made from the target, so where the map's name is a link they stand beside the file it leads
  // to.
  names.hidden_cleaned = beside(names.target, Tag::cleaned);
  names.aside = beside(names.target, Tag::aside);
  return names;
}

}  // namespace map_name
