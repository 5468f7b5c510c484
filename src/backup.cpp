#include "backup.hpp"

namespace backup {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;

Failure failure_of(Error error) {
  return error == Error::no_space || error == Error::failed ? Failure::cannot_write_backup
                                                            : Failure::cannot_create_backup;
}

bool leads_to_map(const Entry& entry, const MapFile& map) {
  return entry.leads_to_file && host::same_file(entry.file, map.found());
}

// What may stand at the backup's name: nothing, a link (replaced, never
// written through) to anything but the map, a regular file this process may
// write, or the map's own file, linked there by an ended run.
Failure check_name(const MapFile& map, const map_name::RunNames& names, AtName& at_name) {
  at_name = AtName::free;
  Entry entry;
  if (!host::ok(host::names().entry(names.backup.c_str(), entry)))
    return Failure::cannot_create_backup;
  bool is_map = leads_to_map(entry, map);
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
      return host::names().may_write(names.backup.c_str()) ? Failure::none
                                                           : Failure::cannot_create_backup;
    default:
      return Failure::cannot_create_backup;
  }
}

// First a hidden name of its own, then the backup's in one step.
Failure link(MapFile& map, const map_name::RunNames& names, bool& linked) {
  {
    host::SignalsHeld held;
    NewName hidden;
    linked = host::ok(hidden.link(map.handle(), names.hidden_backup));
    if (!linked)
      return Failure::none;
    if (Error error = host::names().rename(names.hidden_backup, names.backup, true);
        !host::ok(error))
      return failure_of(error);  // the hidden name goes with `hidden`
    hidden.given_up();
  }
  // The link changed the map's attributes, not its bytes.
  FileState before = map.found();
  if (!host::ok(map.refresh()) || !host::same_after_naming(before, map.found()))
    return Failure::cannot_write_map;
  if (!host::ok(host::names().sync_folder(names.backup_folder)))
    return Failure::cannot_write_backup;
  return Failure::none;
}

Failure copy_to(const MapFile& map, const map_name::RunNames& names, const std::string& hidden,
                NewFile& copy) {
  if (Error error = copy.create(names.backup_folder, hidden); !host::ok(error))
    return failure_of(error);
  if (!host::ok(host::files().seek(map.handle(), 0)))
    return Failure::cannot_read_map;
  host::Copied copied = host::files().copy(map.handle(), copy.handle());
  if (!host::ok(copied.error))
    return copied.in_reading ? Failure::cannot_read_map : Failure::cannot_write_backup;
  if (copied.bytes != map.found().size)
    return map.still_as_found() ? Failure::cannot_read_map : Failure::cannot_write_map;
  host::files().carry_metadata(map.handle(), copy.handle());  // as far as it can
  host::files().carry_times(map.handle(), copy.handle());
  if (!host::ok(copy.sync()))
    return Failure::cannot_write_backup;
  return map.still_as_found() ? Failure::none : Failure::cannot_write_map;
}

Failure copy(const MapFile& map, const map_name::RunNames& names, NewFile& copy) {
  if (Failure failed = copy_to(map, names, names.hidden_backup, copy); failed != Failure::none)
    return failed;
  if (Error error = copy.link(); !host::ok(error))
    return failure_of(error);
  if (Error error = copy.rename_to(names.backup); !host::ok(error)) {
    copy.discard();
    return failure_of(error);
  }
  if (!host::ok(host::names().sync_folder(names.backup_folder)))
    return Failure::cannot_write_backup;
  return Failure::none;
}

}  // namespace backup
