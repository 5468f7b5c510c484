#include "replacement.hpp"

#include "pass.hpp"
#include "text_stream.hpp"
#include "whole_files.hpp"

namespace replacement {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;

namespace {

constexpr char BACKUP_TAG = 'b';
constexpr char JOURNAL_TAG = 'j';
constexpr char NEW_TAG = 'n';
constexpr char ASIDE_TAG = 'o';

// The folder part of a name, with its last separator; "" when it has none.
std::string folder_of(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && !host::names().is_separator(name[end - 1]))
    --end;
  return name.substr(0, end);
}

// A name in `folder` beside the one whose file name is `base`.
std::string beside(const std::string& folder, const std::string& base, char tag) {
  return folder + hidden_name(base, tag, host::names().longest_name(folder));
}

// What an ended run may have left under a hidden name goes; never a folder.
void remove_leftover(const std::string& name) {
  Entry entry;
  if (host::ok(host::names().entry(name.c_str(), entry)) &&
      (entry.kind == Kind::regular || entry.kind == Kind::link))
    host::names().remove(name);
}

bool writable_folder(const std::string& folder) {
  return host::names().may_write(folder.empty() ? "." : folder.c_str());
}

}  // namespace

std::string hidden_name(const std::string& base, char tag, std::size_t longest) {
  const std::string tail = std::string("~") + tag;
  std::size_t room = longest > tail.size() + 1 ? longest - tail.size() - 1 : 0;
  // Never within a UTF-8 character: its later bytes are 10xxxxxx.
  while (room < base.size() && room > 0 && (static_cast<unsigned char>(base[room]) & 0xc0) == 0x80)
    --room;
  return "." + base.substr(0, room) + tail;
}

// A failure to make the backup whole, or a refusal of its name.
Failure Cleaning::backup_failure(Error error) {
  return error == Error::no_space || error == Error::failed ? Failure::cannot_write_backup
                                                            : Failure::cannot_create_backup;
}

bool put_back_set_aside(const std::string& map_name) {
  const std::string folder = folder_of(map_name);
  const std::string aside = beside(folder, map_name.substr(folder.size()), ASIDE_TAG);
  Entry entry;
  return host::ok(host::names().entry(aside.c_str(), entry)) && entry.kind == Kind::regular &&
         host::ok(host::names().rename(aside, map_name, false));
}

Cleaning::Cleaning(MapFile& map, const std::string& backup) : map_(map) {
  names_.backup = backup;
  names_.backup_folder = folder_of(backup);
  const std::string backup_base = backup.substr(names_.backup_folder.size());
  names_.journal = beside(names_.backup_folder, backup_base, JOURNAL_TAG);
  names_.hidden_backup = beside(names_.backup_folder, backup_base, BACKUP_TAG);
  names_.target = host::names().resolve(map.name());
  if (names_.target.empty())
    names_.target = map.name();
  names_.target_folder = folder_of(names_.target);
  const std::string target_base = names_.target.substr(names_.target_folder.size());
  names_.hidden_new = beside(names_.target_folder, target_base, NEW_TAG);
  names_.aside = beside(names_.target_folder, target_base, ASIDE_TAG);
}

Failure Cleaning::check_writable() {
  bool writable = map_.writable() && writable_folder(names_.target_folder) &&
                  writable_folder(names_.backup_folder);
  return writable ? Failure::none : Failure::cannot_write_map;
}

// As a database's rollback journal: a journal left by an ended run means
// the map may be half rewritten, so it is put back before anything else.
Failure Cleaning::recover() {
  for (const std::string* name : {&names_.hidden_backup, &names_.hidden_new, &names_.aside})
    remove_leftover(*name);
  // A leftover may have been a second name of the map.
  FileState before = map_.found();
  if (!host::ok(map_.refresh()) || !host::same_after_naming(before, map_.found()))
    return Failure::cannot_write_map;
  Entry entry;
  if (!host::ok(host::names().entry(names_.journal.c_str(), entry)) || entry.kind != Kind::regular)
    return Failure::none;
  Error error = Error::none;
  host::Owned journal(host::names().open_read(names_.journal.c_str(), error));
  if (journal.get() < 0)
    return Failure::cannot_read_journal;
  {
    host::Held held;
    if (!host::ok(whole_files::write_over(map_.handle(), journal.get())))
      return Failure::original_in_journal;
  }
  host::names().remove(names_.journal);
  if (!host::ok(host::names().sync_folder(names_.backup_folder)) || !host::ok(map_.refresh()))
    return Failure::cannot_write_map;
  return Failure::none;
}

// Reads the map once, and writes its cleaned text to the new file. The
// pass is whole only when it read every byte that the map had when the run
// found it, and the map has not changed since. A map that keeps its file
// is only compared with its cleaned text here, and once they differ, only
// read to its end: that text is made once, into the map, from the backup,
// and counted then.
Failure Cleaning::clean() {
  keeps_file_ = has_other_names();
  if (!keeps_file_ && !host::ok(new_.create(names_.target_folder, names_.hidden_new)))
    return Failure::cannot_write_map;
  text::Stream* to =
      keeps_file_ ? text::nowhere_until_different() : text::borrow(new_.handle(), true);
  pass::Pass pass = pass::clean(map_, to);
  text::let_go(to);
  pieces_ = pass.pieces;
  if (!map_.still_as_found())
    return Failure::cannot_write_map;
  switch (pass.ended) {
    case pass::Ended::whole:
      break;
    case pass::Ended::cannot_read:
      return Failure::cannot_read_map;
    case pass::Ended::not_text:
      return Failure::not_text;
    case pass::Ended::cannot_write:
      return Failure::cannot_write_map;
  }
  unchanged_ = pass.unchanged;
  if (unchanged_)
    new_.discard();
  return Failure::none;
}

// Names of the map's file besides its own and the backup's, which an ended
// run may have linked.
bool Cleaning::has_other_names() const {
  std::uint64_t links = map_.found().links;
  if (links < 2)
    return false;
  Entry entry;
  bool backup_is_map = host::ok(host::names().entry(names_.backup.c_str(), entry)) &&
                       entry.kind == Kind::regular && leads_to_map(entry);
  return links - (backup_is_map ? 1 : 0) > 1;
}

bool Cleaning::leads_to_map(const Entry& entry) const {
  return entry.leads_to_file && host::same_file(entry.file, map_.found());
}

// What may stand at the backup's name: nothing, a link (replaced, never
// written through) to anything but the map, a regular file this process may
// write, or the map's own file, linked there by an ended run.
Failure Cleaning::refuse_backup_name() {
  Entry entry;
  if (!host::ok(host::names().entry(names_.backup.c_str(), entry)))
    return Failure::cannot_create_backup;
  bool is_map = leads_to_map(entry);
  switch (entry.kind) {
    case Kind::none:
      return Failure::none;
    case Kind::link:
      return is_map ? Failure::cannot_create_backup : Failure::none;
    case Kind::regular:
      // A second name of the map's own file means two links at least; with
      // one, it is a symbolic link that the host shows as the map itself.
      if (is_map) {
        backup_is_map_ = map_.found().links >= 2;
        return backup_is_map_ ? Failure::none : Failure::cannot_create_backup;
      }
      return host::names().may_write(names_.backup.c_str()) ? Failure::none
                                                            : Failure::cannot_create_backup;
    default:
      return Failure::cannot_create_backup;
  }
}

// A map with other names, or whose owner, group, access or attributes a
// new file cannot carry, keeps its file: it is rewritten in place, with a
// journal. Otherwise the cleaned text is made whole on the disk, and so is
// the original, before the original takes the backup's name.
Failure Cleaning::back_up() {
  if (Failure refused = refuse_backup_name(); refused != Failure::none)
    return refused;
  std::uint64_t links = map_.found().links - (backup_is_map_ ? 1 : 0);
  in_place_ = keeps_file_ || links > 1 ||
              !host::ok(host::files().carry_metadata(map_.handle(), new_.handle()));
  if (in_place_) {
    new_.discard();
    return make_journal();
  }
  if (!host::ok(new_.sync()))
    return Failure::cannot_write_map;
  if (!host::ok(host::files().sync(map_.handle())))
    return Failure::cannot_write_backup;
  if (!map_.still_as_found())
    return Failure::cannot_write_map;
  if (backup_is_map_)
    return host::ok(host::names().sync_folder(names_.backup_folder)) ? Failure::none
                                                                     : Failure::cannot_write_backup;
  bool linked = false;
  Failure failed = link_backup(linked);
  return linked ? failed : copy_backup();
}

// The map's own file takes the backup's name: first a hidden name of its
// own, then the backup's in one step. `linked` stays false where no link
// could be made (another file system, no links there, not allowed).
Failure Cleaning::link_backup(bool& linked) {
  {
    host::Held held;
    linked = host::ok(host::names().link(map_.handle(), names_.hidden_backup));
    if (!linked)
      return Failure::none;
    if (Error error = host::names().rename(names_.hidden_backup, names_.backup, true);
        !host::ok(error)) {
      host::names().remove(names_.hidden_backup);
      return backup_failure(error);
    }
  }
  // The link changed the map's attributes, not its bytes.
  FileState before = map_.found();
  if (!host::ok(map_.refresh()) || !host::same_after_naming(before, map_.found()))
    return Failure::cannot_write_map;
  if (!host::ok(host::names().sync_folder(names_.backup_folder)))
    return Failure::cannot_write_backup;
  return Failure::none;
}

// A byte copy of the map, with its owner, permissions, attributes and
// times as far as they can be carried, whole on the disk.
Failure Cleaning::copy_map(NewFile& copy, const std::string& hidden) {
  if (Error error = copy.create(names_.backup_folder, hidden); !host::ok(error))
    return backup_failure(error);
  if (!host::ok(host::files().seek(map_.handle(), 0)))
    return Failure::cannot_read_map;
  host::Copied copied = host::files().copy(map_.handle(), copy.handle());
  if (!host::ok(copied.error))
    return copied.in_reading ? Failure::cannot_read_map : Failure::cannot_write_backup;
  if (copied.bytes != map_.found().size)
    return map_.still_as_found() ? Failure::cannot_read_map : Failure::cannot_write_map;
  host::files().carry_metadata(map_.handle(), copy.handle());  // as far as it can
  host::files().carry_times(map_.handle(), copy.handle());
  if (!host::ok(copy.sync()))
    return Failure::cannot_write_backup;
  return map_.still_as_found() ? Failure::none : Failure::cannot_write_map;
}

Failure Cleaning::copy_backup() {
  if (Failure failed = copy_map(backup_, names_.hidden_backup); failed != Failure::none)
    return failed;
  if (Error error = backup_.link(); !host::ok(error))
    return backup_failure(error);
  if (Error error = backup_.rename_to(names_.backup); !host::ok(error)) {
    backup_.discard();
    return backup_failure(error);
  }
  if (!host::ok(host::names().sync_folder(names_.backup_folder)))
    return Failure::cannot_write_backup;
  return Failure::none;
}

Failure Cleaning::replace() {
  if (in_place_)
    return rewrite_in_place();
  // A second run meets the lock on the new map as soon as it has the name.
  if (!host::ok(host::files().lock(new_.handle())))
    return Failure::cannot_write_map;
  Failure replaced;
  {
    host::Held held;
    replaced = exchange();
  }
  if (replaced != Failure::none)
    return replaced;
  return host::ok(host::names().sync_folder(names_.target_folder)) ? Failure::none
                                                                   : Failure::cannot_write_folder;
}

// The new file and the map trade names in one step; what then has the
// hidden name is what stood at the map's name. Where that was not the map
// as found (another program saved or changed it just now), they trade back.
Failure Cleaning::exchange() {
  if (!map_.still_as_found() || !host::ok(new_.link()))
    return Failure::cannot_write_map;
  Error error = new_.exchange_with(names_.target);
  if (error == Error::unsupported)
    return put_aside();
  if (!host::ok(error)) {
    new_.discard();
    return Failure::cannot_write_map;
  }
  FileState old;
  if (!host::ok(host::names().state_of(names_.hidden_new.c_str(), old)) ||
      !host::same_after_naming(map_.found(), old)) {
    new_.take_back(names_.target);
    return Failure::cannot_write_map;
  }
  // The old map's name; its file is the backup.
  return host::ok(new_.remove_hidden()) ? Failure::none : Failure::cannot_write_folder;
}

// Where no exchange in one step exists: the old map is renamed aside, the
// new one put in its place where nothing has come to stand meanwhile, and
// the old map's name goes.
Failure Cleaning::put_aside() {
  if (!host::ok(host::names().rename(names_.target, names_.aside, false))) {
    new_.discard();
    return Failure::cannot_write_map;
  }
  FileState old;
  if (!host::ok(host::names().state_of(names_.aside.c_str(), old)) ||
      !host::same_after_naming(map_.found(), old)) {
    host::names().rename(names_.aside, names_.target, false);
    new_.discard();
    return Failure::cannot_write_map;
  }
  Error error = new_.rename_to(names_.target, false);
  if (!host::ok(error)) {
    // Something took the map's name just now: it stays.
    if (error != Error::exists)
      host::names().rename(names_.aside, names_.target, false);
    else
      host::names().remove(names_.aside);
    new_.discard();
    return Failure::cannot_write_map;
  }
  return host::ok(host::names().remove(names_.aside)) ? Failure::none
                                                      : Failure::cannot_write_folder;
}

}  // namespace replacement
