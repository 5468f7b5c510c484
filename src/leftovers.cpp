#include "leftovers.hpp"

#include "in_place.hpp"

namespace leftovers {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;

namespace {

// What an ended run may have left under a hidden name goes; never a folder.
void remove_leftover(const std::string& name) {
  Entry entry;
  if (host::ok(host::names().entry(name.c_str(), entry)) &&
      (entry.kind == Kind::regular || entry.kind == Kind::link))
    host::names().remove(name);
}

}  // namespace

// Locked before it is put back, so that two runs never both put it back.
Error open_set_aside(MapFile& map) {
  const std::string aside = map_name::beside(map.name(), map_name::Tag::aside);
  if (Error error = map.open_by(aside); !host::ok(error))
    return error;
  if (Error error = map.lock(); !host::ok(error))
    return error;
  if (Error error = host::names().rename(aside, map.name(), false); !host::ok(error))
    return error;
  return map.refresh();
}

bool has_journal(const std::string& journal) {
  Entry entry;
  return host::ok(host::names().entry(journal.c_str(), entry)) && entry.kind == Kind::regular;
}

// As a database's rollback journal: a journal left by an ended run means
// the map may be half rewritten, so it is put back before anything else.
Failure settle(MapFile& map, const map_name::RunNames& names) {
  for (const std::string* name : {&names.hidden_backup, &names.hidden_cleaned, &names.aside})
    remove_leftover(*name);
  // A leftover may have been a second name of the map.
  FileState before = map.found();
  if (!host::ok(map.refresh()) || !host::same_after_naming(before, map.found()))
    return Failure::cannot_write_map;
  if (!has_journal(names.journal))
    return Failure::none;
  return in_place::put_back(map, names);
}

}  // namespace leftovers
