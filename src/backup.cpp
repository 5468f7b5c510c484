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
Failure check_name(const MapFile& map, const map_name::RunNames& names, AtName& at_name,
                   host::FileState& older, Why& why) {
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
      at_name = AtName::link;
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
      // Its name may not be given up: nothing would replace it.
      if (entry.file.append_only || entry.file.immutable)
        return why.because(Failure::cannot_create_backup,
                           Error(Error::denied, host::Cause::not_permitted));
      at_name = AtName::older;
      older = entry.file;
      return Failure::none;
    case Kind::folder:
      return why.because(Failure::cannot_create_backup,
                         Error(Error::denied, host::Cause::is_a_directory));
    default:
      return why.because(Failure::cannot_create_backup,
                         Error(Error::denied, host::Cause::not_regular));
  }
}

Failure Backup::link(AtName at_name, bool made, bool& linked, Why& why) {
  linked = true;
  if (at_name == AtName::map_itself) {
    // An ended run's: it goes, unless this one replaces the map.
    given_.made(names_.backup);
    return Failure::none;
  }
  {
    host::SignalsHeld held;
    NewName hidden;
    if (made)
      hidden.made(names_.hidden_backup);
    if (at_name == AtName::older && !host::names().exchanges()) {
      if (made)
        hidden.remove();
      if (Failure failed = link_by_rename(why); failed != Failure::none)
        return failed;
    } else if (at_name == AtName::older) {
      // The original under the set-aside name, which then trades places
      // with the older backup in one step.
      NewName aside;
      Error error = made ? host::names().rename(names_.hidden_backup, names_.parked_backup, false)
                         : aside.link(map_.handle(), names_.parked_backup);
      if (made && host::ok(error)) {
        hidden.given_up();
        aside.made(names_.parked_backup);
      }
      linked = host::ok(error);
      if (!linked)
        return made ? failure_of(error, why) : Failure::none;
      error = host::names().exchange(names_.parked_backup, names_.backup);
      if (error == Error::unsupported) {
        aside.remove();
        if (Failure failed = link_by_rename(why); failed != Failure::none)
          return failed;
      } else if (!host::ok(error)) {
        return failure_of(error, why);  // the set-aside name goes with `aside`
      } else {
        aside.given_up();
        parked_.traded(names_.backup, names_.parked_backup);
      }
    } else if (made || at_name == AtName::link) {
      // By the hidden name an ended run linked, or over a link.
      linked = made || host::ok(hidden.link(map_.handle(), names_.hidden_backup));
      if (!linked)
        return Failure::none;
      const bool over = at_name == AtName::link || !made;
      if (Error error = host::names().rename(names_.hidden_backup, names_.backup, over);
          !host::ok(error))
        return failure_of(error, why);  // the hidden name goes with `hidden`
      hidden.given_up();
      if (at_name != AtName::link)
        given_.made(names_.backup);
    } else {
      // In one step: no other name is given or taken. Where no link can be
      // made, a copy is; where a file took the name meanwhile, it stays.
      // (Where the system shows none there though the name is taken, under
      // wine a Unix link that leads nowhere, it is replaced as a link is.)
      Error error = given_.link(map_.handle(), names_.backup);
      if (error == Error::exists && !host::names().exchanges())
        return link(AtName::link, false, linked, why);
      if (error == Error::exists)
        return failure_of(error, why);
      linked = host::ok(error);
      if (!linked)
        return Failure::none;
    }
  }
  // The link changes the map's times and links, not its bytes: from now on
  // they are not taken for another program's change.
  map_.named_by_run();
  return Failure::none;
}

// Where no two names trade places in one step, the older backup is renamed
// aside first, and that is on the disk before its name is given again.
Failure Backup::set_aside(Why& why) {
  if (Error error = parked_.park(names_.backup, names_.parked_backup); !host::ok(error))
    return failure_of(error, why);
  if (Error error = host::names().sync_folder(names_.backup_folder); !host::ok(error))
    return why.because(Failure::cannot_write_backup, error);
  return Failure::none;
}

Failure Backup::link_by_rename(Why& why) {
  if (Failure failed = set_aside(why); failed != Failure::none)
    return failed;
  if (Error error = given_.link(map_.handle(), names_.backup); !host::ok(error))
    return failure_of(error, why);
  return Failure::none;
}

Failure Backup::copy(AtName at_name, Why& why) {
  if (Failure failed = copy_to(map_, names_, names_.hidden_backup, copy_, why);
      failed != Failure::none)
    return failed;
  if (Error error = copy_.link(); !host::ok(error))
    return failure_of(error, why);
  {
    host::SignalsHeld held;
    if (at_name == AtName::older) {
      if (Failure failed = set_aside(why); failed != Failure::none) {
        copy_.discard();
        return failed;
      }
    }
    const bool over = at_name == AtName::link || at_name == AtName::map_itself;
    if (Error error = copy_.rename_to(names_.backup, over); !host::ok(error)) {
      copy_.discard();
      return failure_of(error, why);
    }
    if (at_name != AtName::link)
      given_.made(names_.backup);
  }
  if (Error error = host::names().sync_folder(names_.backup_folder); !host::ok(error))
    return why.because(Failure::cannot_write_backup, error);
  return Failure::none;
}

// The original is the backup now: the backup's name stays whatever comes.
void Backup::replaced() {
  done_ = true;
  given_.keep();
  parked_.replaced();
}

void Backup::keep() {
  done_ = true;
  given_.keep();
  parked_.leave();
}

host::Error Backup::settle() {
  given_.keep();
  return parked_.remove();
}

// The backup's name given up first, so that the older backup may take it
// again.
void Backup::undo() {
  if (done_)
    return;
  given_.remove();
  parked_.restore();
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

}  // namespace backup
