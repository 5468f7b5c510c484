#include "backup.hpp"

namespace backup {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;

Failure failure_of(Error error, Why& why) {
  bool unfinished = error == Error::no_space || error == Error::failed;
  return why.because(unfinished ? Failure::cannot_write_backup : Failure::cannot_create_backup,
                     error);
}

bool leads_to_map(const Entry& entry, const MapFile& map) {
  return entry.leads_to_file && host::same_file(entry.file, map.found());
}

// What may stand at the backup's name: nothing, a link (replaced, never
// written through) to anything but the map, a regular file this process may
// write, or the map's own file, linked there by an ended run.
Failure check_name(const MapFile& map, const map_name::RunNames& names, AtName& at_name, Why& why) {
  at_name = AtName::free;
  Entry entry;
  if (Error error = host::names().entry(names.backup.c_str(), entry); !host::ok(error))
    return why.because(Failure::cannot_create_backup, error);
  bool is_map = leads_to_map(entry, map);
  // Nothing the user did not name is ever replaced.
  if (entry.alias && !is_map)
    return why.because(Failure::cannot_create_backup, cause::SHORT_NAME_TAKEN);
  switch (entry.kind) {
    case Kind::none:
      return Failure::none;
    case Kind::link:
      return is_map ? Failure::cannot_create_backup : Failure::none;
    case Kind::regular:
      // A second name of the map's own file means two links at least; with
      // one, it is a symbolic link that the host shows as the map itself.
      if (is_map) {
        if (map.found().links < 2)
          return Failure::cannot_create_backup;
        at_name = AtName::map_itself;
        return Failure::none;
      }
      if (Error error = host::names().may_write(names.backup.c_str()); !host::ok(error))
        return why.because(Failure::cannot_create_backup, error);
      return Failure::none;
    case Kind::folder:
      return why.because(Failure::cannot_create_backup,
                         Error(Error::denied, host::Cause::is_a_directory));
    default:
      return why.because(Failure::cannot_create_backup,
                         Error(Error::denied, host::Cause::not_regular));
  }
}

// First a hidden name of its own, then the backup's in one step.
Failure link(MapFile& map, const map_name::RunNames& names, bool made, bool& linked, Why& why) {
  {
    host::SignalsHeld held;
    NewName hidden;
    if (made)
      hidden.made(names.hidden_backup);
    linked = made || host::ok(hidden.link(map.handle(), names.hidden_backup));
    if (!linked)
      return Failure::none;
    if (Error error = host::names().rename(names.hidden_backup, names.backup, true);
        !host::ok(error))
      return failure_of(error, why);  // the hidden name goes with `hidden`
    hidden.given_up();
  }
  // The link changed the map's attributes, not its bytes.
  return refresh_after_naming(map, why);
}

Failure copy_to(const MapFile& map, const map_name::RunNames& names, const std::string& hidden,
                NewFile& copy, Why& why) {
  if (Error error = copy.create(names.backup_folder, hidden); !host::ok(error))
    return failure_of(error, why);
  if (Error error = host::files().seek(map.handle(), 0); !host::ok(error))
    return why.because(Failure::cannot_read_map, error);
  host::Copied copied = host::files().copy(map.handle(), copy.handle());
  if (!host::ok(copied.error))
    return why.because(copied.in_reading ? Failure::cannot_read_map : Failure::cannot_write_backup,
                       copied.error);
  if (copied.bytes != map.found().size)
    return map.still_as_found() ? Failure::cannot_read_map
                                : why.because(Failure::cannot_write_map, cause::CHANGED);
  // As far as it can, from the map's state now.
  host::FileState now;
  if (host::ok(host::files().state(map.handle(), now)))
    host::files().carry_metadata(map.handle(), now, copy.handle());
  host::files().carry_times(map.handle(), copy.handle());
  if (Error error = copy.sync(); !host::ok(error))
    return why.because(Failure::cannot_write_backup, error);
  return map.still_as_found() ? Failure::none
                              : why.because(Failure::cannot_write_map, cause::CHANGED);
}

Failure copy(const MapFile& map, const map_name::RunNames& names, NewFile& copy, Why& why) {
  if (Failure failed = copy_to(map, names, names.hidden_backup, copy, why); failed != Failure::none)
    return failed;
  if (Error error = copy.link(); !host::ok(error))
    return failure_of(error, why);
  if (Error error = copy.rename_to(names.backup); !host::ok(error)) {
    copy.discard();
    return failure_of(error, why);
  }
  if (Error error = host::names().sync_folder(names.backup_folder); !host::ok(error))
    return why.because(Failure::cannot_write_backup, error);
  return Failure::none;
}

}  // namespace backup
