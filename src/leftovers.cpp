#include "leftovers.hpp"

#include "comparison.hpp"
#include "pass.hpp"
#include "whole_files.hpp"

namespace leftovers {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;
using map_name::Tag;

namespace {

enum class Standing { nothing, own, stranger };

// Whether the file's bytes are the first of the cleaned text of `from`, or
// all of it: a cleaned text cut off, or whole.
bool cleaned_text_start(int file, int from) {
  FileState part, source;
  if (!host::ok(host::files().state(file, part)) || !host::ok(host::files().state(from, source)))
    return false;
  pass::Result read =
      pass::compare(from, source.size, file, part.size, -1, Comparison::Until::different);
  return read.ended == pass::Ended::whole && read.matched >= part.size;
}

// What stands at a hidden name of `tag`: a run's own where it is the map's
// or the backup's own file, or holds the backup's bytes; a copy of the map
// cut off (the backup, made under its hidden name) where it holds the
// map's first bytes; a cleaned map cut off where it holds the first bytes
// of the map's or the backup's cleaned text.
Standing standing_at(const std::string& name, Tag tag, const MapFile& map, int backup) {
  Entry entry;
  if (!host::ok(host::names().entry(name.c_str(), entry)) || entry.kind == Kind::none)
    return Standing::nothing;
  Error error = Error::none;
  host::Owned file(host::names().open_no_follow(name.c_str(), error));
  if (file.get() < 0)
    return Standing::stranger;
  int handle = file.get();
  bool own = whole_files::same_file(handle, map.handle()) ||
             (backup >= 0 && (whole_files::same_file(handle, backup) ||
                              whole_files::starts(backup, handle, true)));
  if (!own && tag == Tag::backup)
    own = whole_files::starts(map.handle(), handle, false);
  if (!own && tag == Tag::cleaned)
    own = cleaned_text_start(handle, map.handle()) ||
          (backup >= 0 && cleaned_text_start(handle, backup));
  return own ? Standing::own : Standing::stranger;
}

// A hidden name of `tag`, and the earlier, plainly cut form of it: what a
// run's own holds there goes; `taken` names what stays at the name a run
// uses now.
void clear(const std::string& place, Tag tag, const MapFile& map, int backup, std::string& taken) {
  const std::string name = map_name::beside(place, tag);
  const std::string earlier = map_name::beside_cut(place, tag);
  for (const std::string* each : {&name, &earlier}) {
    if (each == &earlier && earlier == name)
      break;
    Standing standing = standing_at(*each, tag, map, backup);
    if (standing == Standing::own)
      host::names().remove(*each);
    else if (standing == Standing::stranger && each == &name)
      taken = name;
  }
}

}  // namespace

// Locked before it is put back, so that two runs never both put it back;
// put back only where it is the backup's own file, or holds its bytes.
Error open_set_aside(MapFile& map) {
  const std::string target = host::names().dangling_target(map.name());
  const std::string place = target.empty() ? map.name() : target;
  const std::string aside = map_name::beside(place, Tag::aside);
  if (Error error = map.open_by(aside); !host::ok(error))
    return error;
  if (Error error = map.lock(); !host::ok(error))
    return error;
  Error error = Error::none;
  host::Owned backup(host::names().open_no_follow(map_name::backup_of(map.name()).c_str(), error));
  if (backup.get() < 0 || (!whole_files::same_file(map.handle(), backup.get()) &&
                           !whole_files::starts(backup.get(), map.handle(), true)))
    return Error::not_found;
  if (Error renamed = host::names().rename(aside, place, false); !host::ok(renamed))
    return renamed;
  return map.refresh();
}

Failure settle(MapFile& map, const map_name::RunNames& names, Found& found,
               in_place::Ended& ended) {
  {
    Error error = Error::none;
    host::Owned backup(host::names().open_no_follow(names.backup.c_str(), error));
    clear(names.backup, Tag::backup, map, backup.get(), found.backup_taken);
    clear(names.target, Tag::cleaned, map, backup.get(), found.cleaned_taken);
    clear(names.target, Tag::aside, map, backup.get(), found.aside_taken);
  }
  // A leftover may have been a second name of the map.
  FileState before = map.found();
  if (!host::ok(map.refresh()) || !host::same_after_naming(before, map.found()))
    return Failure::cannot_write_map;
  return in_place::settle(map, names, found.marks, found.journal_taken, ended);
}

bool rewrite_unsettled(const MapFile& map, const map_name::RunNames& names) {
  return in_place::unsettled(map, names);
}

}  // namespace leftovers
