#include "replacement.hpp"

#include "backup.hpp"
#include "group.hpp"
#include "in_place.hpp"
#include "leftovers.hpp"
#include "map_file.hpp"
#include "new_file.hpp"
#include "pass.hpp"

namespace replacement {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;
using map_name::RunNames;

namespace {

std::string not_made_by_a_run(const std::string& name) {
  return name + " is not a file a run made";
}

// Programs that open the map for writing, watched for while it lives.
struct Watch {
  explicit Watch(const MapFile& watched) : map(watched) {
    // A map that had to be opened for writing to be locked (NFS) cannot be
    // watched: the run is a writer of it itself.
    Error error =
        map.writing() ? Error(Error::unsupported) : host::files().watch_writers(map.handle());
    on = host::ok(error);
    refused = error == Error::busy;
  }
  ~Watch() {
    if (on)
      host::files().end_guard(map.handle(), map.handle());
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  const MapFile& map;
  bool on = false;
  bool refused = false;
};

Failure open_and_lock(MapFile& map, Why& why) {
  const bool map_type = map_name::is_map_type(map_name::type_of(map.name()));
  Error opened = map.open();
  bool set_aside = opened == Error::not_found && map_type;
  if (set_aside) {
    Error aside = leftovers::open_set_aside(map);
    if (aside != Error::not_found)
      opened = aside;
  }
  // A run rewriting the map holds a lease on it, which an opening that
  // will not wait meets (busy); on Windows, another program that has it
  // open shares it with no writer (in_use).
  if (opened == Error::busy && opened.cause == host::Cause::in_use)
    return why.because(Failure::cannot_write_map, opened);
  if (opened == Error::busy)
    return why.because(Failure::cannot_open, cause::ANOTHER_RUN);
  if (!host::ok(opened))
    return why.because(Failure::cannot_open, opened);
  if (!map_type)
    return Failure::wrong_type;
  if (!set_aside) {
    Error locked = map.lock();
    if (locked == Error::busy)
      return why.because(Failure::cannot_open, cause::ANOTHER_RUN);
    if (!host::ok(locked))
      return why.because(Failure::cannot_open, locked);
  }
  // The name must still lead to the file once it is locked (the lock
  // refreshed what was found).
  return map.named_so() ? Failure::none : why.because(Failure::cannot_open, cause::CHANGED);
}

// Nothing changes where the run may not write: the map, or either folder.
Failure refuse_unwritable(const MapFile& map, const RunNames& names, FolderChecks& folders,
                          Why& why) {
  for (Error error : {map.write_error(), folders.may_write(names.target_folder),
                      folders.may_write(names.backup_folder)})
    if (!host::ok(error))
      return why.because(Failure::cannot_write_map, error);
  return Failure::none;
}

// Names of the map's file besides its own and the backup's, or its hidden
// name, which an ended run may have linked.
bool has_other_names(const MapFile& map, const RunNames& names, bool hidden_backup_is_map) {
  std::uint64_t links = map.found().links - (hidden_backup_is_map ? 1 : 0);
  if (links < 2)
    return false;
  Entry entry;
  bool backup_is_map = host::ok(host::names().entry(names.backup.c_str(), entry)) &&
                       entry.kind == Kind::regular && backup::leads_to_map(entry, map);
  return links - (backup_is_map ? 1 : 0) > 1;
}

Failure failure_of(const pass::Result& read, Why& why) {
  switch (read.ended) {
    case pass::Ended::whole:
      return Failure::none;
    case pass::Ended::cannot_read:
      return why.because(Failure::cannot_read_map, read.error);
    case pass::Ended::not_text:
      return Failure::not_text;
    case pass::Ended::cannot_write:
      return why.because(Failure::cannot_write_map, read.error);
  }
  return Failure::cannot_read_map;
}

// Where no exchange in one step exists: the old map is renamed aside, the
// new one put in its place where nothing has come to stand meanwhile, and
// the old map's name goes.
Failure put_aside(const MapFile& map, const RunNames& names, NewFile& cleaned, Why& why) {
  if (Error error = host::names().rename(names.target, names.aside, false); !host::ok(error)) {
    cleaned.discard();
    return error == Error::exists
               ? why.because(Failure::cannot_write_map, not_made_by_a_run(names.aside))
               : why.because(Failure::cannot_write_map, error);
  }
  // Where a file's number is its place in its folder (FAT on Windows), the
  // rename changed it: the aside name must lead to the map's own handle.
  FileState old;
  if (!host::ok(host::names().state_of(names.aside.c_str(), old)) || old.size != map.found().size ||
      !host::files().is_named(map.handle(), names.aside)) {
    host::names().rename(names.aside, names.target, false);
    cleaned.discard();
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  }
  Error error = cleaned.rename_to(names.target, false);
  if (!host::ok(error)) {
    // Something took the map's name just now: it stays.
    if (error != Error::exists)
      host::names().rename(names.aside, names.target, false);
    else
      host::names().remove(names.aside);
    cleaned.discard();
    return error == Error::exists ? why.because(Failure::cannot_write_map, cause::CHANGED)
                                  : why.because(Failure::cannot_write_map, error);
  }
  if (Error removed = host::names().remove(names.aside); !host::ok(removed))
    return why.because(Failure::cannot_write_folder, removed);
  return Failure::none;
}

// The new file and the map trade names in one step; what then has the
// hidden name is what stood at the map's name. Where that was not the map
// as found (another program saved or changed it just now), they trade back.
Failure exchange(const MapFile& map, const RunNames& names, NewFile& cleaned, bool watched,
                 Why& why) {
  if (!map.still_as_found())
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  if (Error error = cleaned.link(); !host::ok(error))
    return why.because(Failure::cannot_write_map, error);
  Error error = cleaned.exchange_with(names.target);
  if (error == Error::unsupported)
    return put_aside(map, names, cleaned, why);
  if (!host::ok(error)) {
    cleaned.discard();
    return why.because(Failure::cannot_write_map, error);
  }
  FileState old;
  if (!host::ok(host::names().state_of(names.hidden_cleaned.c_str(), old)) ||
      !host::same_after_naming(map.found(), old)) {
    cleaned.take_back(names.target);
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  }
  // A program that opened the old map for writing meanwhile waits in its
  // open, and would write the backup once it goes on: the map stays its own.
  if (watched && host::files().writer_waits(map.handle())) {
    cleaned.take_back(names.target);
    return why.because(Failure::cannot_write_map, cause::OPEN_FOR_WRITING);
  }
  // The old map's name; its file is the backup.
  if (Error removed = cleaned.remove_hidden(); !host::ok(removed))
    return why.because(Failure::cannot_write_folder, removed);
  return Failure::none;
}

// The map is written only here: its handle for writing takes the lock
// over, and a run that took it meanwhile keeps it.
Failure replace_in_place(MapFile& map, const RunNames& names, const filter::Rules& rules,
                         const leftovers::Found& found, bool other_names, Progress& progress,
                         Outcome& outcome) {
  Why& why = outcome.why;
  if (!found.journal_taken.empty())
    return why.because(Failure::cannot_write_map, not_made_by_a_run(found.journal_taken));
  if (other_names && !found.marks)
    return why.because(Failure::cannot_write_map, cause::NO_MARK);
  // The backup is a copy, made under the hidden name a second name of the
  // map may hold.
  if (found.backup_link) {
    FileState before = map.found();
    host::names().remove(names.hidden_backup);
    if (Error error = map.refresh(); !host::ok(error))
      return why.because(Failure::cannot_write_map, error);
    if (!host::same_after_naming(before, map.found()))
      return why.because(Failure::cannot_write_map, cause::CHANGED);
  }
  if (Error error = map.open_for_writing(); !host::ok(error))
    return map.changed()          ? why.because(Failure::cannot_write_map, cause::CHANGED)
           : error == Error::busy ? why.because(Failure::cannot_open, cause::ANOTHER_RUN)
           : error == Error::failed && error.cause == host::Cause::none
               ? why.because(Failure::cannot_write_map, cause::OPEN_ELSEWHERE)
               : why.because(Failure::cannot_write_map, error);
  InPlace rewrite(map, names, rules);
  if (Failure failed = rewrite.back_up(why); failed != Failure::none)
    return failed;
  progress.replacing();
  Failure failed = rewrite.rewrite(outcome.pieces, why);
  if (failed == Failure::original_in_journal)
    why.original_in = names.backup;
  return failed;
}

// The run once the map is locked.
// Where the run goes on to replace the map by its new file: how.
struct Replacing {
  bool by_new_file = false;  // the new file is to take the map's name
  backup::AtName at_name = backup::AtName::free;
  bool linked_before = false;
  bool in_place = false;  // or for the map to be rewritten in place
  leftovers::Found found;
  bool other_names = false;
};

Failure clean_locked(MapFile& map, NewFile& cleaned, const filter::Rules& rules, Progress& progress,
                     FolderChecks& folders, Outcome& outcome, Replacing& replacing) {
  const RunNames& names = outcome.names;
  Why& why = outcome.why;
  if (Failure refused = refuse_unwritable(map, names, folders, why); refused != Failure::none)
    return refused;
  leftovers::Found found;
  if (Failure failed = leftovers::settle(map, names, rules, found, why); failed != Failure::none)
    return failed;

  // The pass is whole only when it read every byte that the map had when
  // the run found it, and the map has not changed since. A map that keeps
  // its file is only compared with its cleaned text, and once they differ,
  // only read to its end: that text is made once, into the map, from the
  // backup, and counted then.
  const bool keeps_file = has_other_names(map, names, found.backup_link);
  if (!keeps_file && !found.cleaned_taken.empty())
    return why.because(Failure::cannot_write_map, not_made_by_a_run(found.cleaned_taken));
  // The new file is made only where the cleaned text first differs.
  auto make_cleaned = [&](int& handle) {
    Error error = cleaned.create(names.target_folder, names.hidden_cleaned);
    handle = cleaned.handle();
    return error;
  };
  pass::Result read = keeps_file
                          ? pass::clean_map(map, nullptr, Comparison::Until::different, rules)
                          : pass::clean_map(map, make_cleaned, Comparison::Until::end, rules);
  outcome.pieces = read.pieces;
  if (!map.confirm_as_found())
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  if (Failure failed = failure_of(read, why); failed != Failure::none)
    return failed;
  // A map that cleaning would leave as it is stays untouched, and so does
  // its backup: a second run never replaces the original's backup.
  if (read.same) {
    outcome.unchanged = true;
    cleaned.discard();
    if (found.backup_link)
      host::names().remove(names.hidden_backup);
    return Failure::none;
  }

  progress.backing_up(names.backup);
  backup::AtName at_name;
  if (Failure refused = backup::check_name(map, names, at_name, why); refused != Failure::none)
    return refused;
  // A map with other names, or whose owner, group, access or attributes a
  // new file cannot carry, keeps its file: it is rewritten in place.
  std::uint64_t links = map.found().links - (at_name == backup::AtName::map_itself ? 1 : 0) -
                        (found.backup_link ? 1 : 0);
  const bool other_names = keeps_file || links > 1;
  const bool in_place = other_names || !host::ok(host::files().carry_metadata(
                                           map.handle(), map.found(), cleaned.handle()));
  // The backup is made under its hidden name first: by a link, or a copy.
  if (!found.backup_taken.empty() && (in_place || at_name != backup::AtName::map_itself))
    return why.because(Failure::cannot_write_map, not_made_by_a_run(found.backup_taken));
  if (in_place) {
    cleaned.discard();
    replacing.in_place = true;
    replacing.found = found;
    replacing.other_names = other_names;
    return Failure::none;
  }
  if (at_name == backup::AtName::map_itself && found.backup_link)
    host::names().remove(names.hidden_backup);
  replacing.by_new_file = true;
  replacing.at_name = at_name;
  replacing.linked_before = found.backup_link;
  return Failure::none;
}

}  // namespace

Error FolderChecks::may_write(const std::string& folder) {
  auto known = writable_.find(folder);
  if (known != writable_.end())
    return known->second;
  Error error = host::names().may_write(folder.empty() ? "." : folder.c_str());
  writable_.emplace(folder, error);
  return error;
}

struct Run::State {
  State(const std::string& name, const filter::Rules& rules, Progress& progress,
        FolderChecks& folders)
      : map(name), rules(rules), progress(progress), folders(folders) {}

  void fail(Failure failure) {
    outcome.failure = failure;
    waits = false;
    to_sync = false;
  }

  MapFile map;
  NewFile cleaned;
  const filter::Rules& rules;
  Progress& progress;
  FolderChecks& folders;
  Outcome outcome;
  Replacing replacing;
  std::unique_ptr<Watch> watch;  // goes before the map
  bool waits = false;
  bool told = false;  // progress.ended
  bool met_a_lock = false;
  bool to_sync = false;  // the folder, and what a failure to sync it is
  std::string folder;
  Failure folder_failure = Failure::none;
};

Run::Run(const std::string& name, const filter::Rules& rules, Progress& progress,
         FolderChecks& folders)
    : state_(new State(name, rules, progress, folders)) {}

Run::~Run() = default;

bool Run::prepare() {
  State& s = *state_;
  Why& why = s.outcome.why;
  s.outcome.failure = open_and_lock(s.map, why);
  if (s.outcome.failure != Failure::none) {
    s.met_a_lock = why.cause == cause::ANOTHER_RUN;
    return false;
  }
  s.outcome.names = map_name::run_names(s.map.name(), host::names().map_target(s.map.name()));
  s.outcome.failure =
      clean_locked(s.map, s.cleaned, s.rules, s.progress, s.folders, s.outcome, s.replacing);
  if (s.outcome.failure != Failure::none || !s.replacing.by_new_file)
    return false;
  // Programs that open the map for writing are watched for from before the
  // backup is made until after the exchange: their writes would go to the
  // backup. The watch needs the map open for reading only, also in this run.
  if (Error error = s.map.open_for_reading(); !host::ok(error)) {
    s.fail(s.map.changed()        ? why.because(Failure::cannot_write_map, cause::CHANGED)
           : error == Error::busy ? why.because(Failure::cannot_open, cause::ANOTHER_RUN)
                                  : why.because(Failure::cannot_write_map, error));
    return false;
  }
  s.watch.reset(new Watch(s.map));
  if (s.watch->refused) {
    s.fail(why.because(Failure::cannot_write_map, cause::OPEN_FOR_WRITING));
    return false;
  }
  s.waits = true;
  return true;
}

// The cleaned text and the original are made whole on the disk before the
// original takes the backup's name, and the backup's name before the new
// file takes the map's.
void Run::sync_data() {
  State& s = *state_;
  if (!s.waits)
    return;
  if (Error error = s.cleaned.sync(); !host::ok(error))
    s.fail(s.outcome.why.because(Failure::cannot_write_map, error));
  else if (Error error = host::files().sync(s.map.handle()); !host::ok(error))
    s.fail(s.outcome.why.because(Failure::cannot_write_backup, error));
}

void Run::data_synced(Error error) {
  State& s = *state_;
  if (s.waits && !host::ok(error))
    s.fail(s.outcome.why.because(Failure::cannot_write_map, error));
}

void Run::back_up() {
  State& s = *state_;
  if (!s.waits)
    return;
  const RunNames& names = s.outcome.names;
  Why& why = s.outcome.why;
  if (!s.map.still_as_found())
    return s.fail(why.because(Failure::cannot_write_map, cause::CHANGED));
  bool linked = s.replacing.at_name == backup::AtName::map_itself;
  if (!linked) {
    Failure failed = backup::link(s.map, names, s.replacing.linked_before, linked, why);
    if (failed != Failure::none)
      return s.fail(failed);
  }
  if (!linked) {
    // A copy is made whole on the disk, its name too, where it is made.
    NewFile copy;
    if (Failure failed = backup::copy(s.map, names, copy, why); failed != Failure::none)
      return s.fail(failed);
    return;
  }
  s.to_sync = true;
  s.folder = names.backup_folder;
  s.folder_failure = Failure::cannot_write_backup;
}

void Run::replace() {
  State& s = *state_;
  if (!s.waits)
    return;
  const RunNames& names = s.outcome.names;
  Why& why = s.outcome.why;
  s.progress.replacing();
  // A second run meets the lock on the new map as soon as it has the name.
  if (Error error = host::files().lock(s.cleaned.handle()); !host::ok(error))
    return s.fail(why.because(Failure::cannot_write_map, error));
  // A signal that comes once the map is replaced tells its report.
  host::SignalsHeld held;
  if (Failure failed = exchange(s.map, names, s.cleaned, s.watch->on, why); failed != Failure::none)
    return s.fail(failed);
  s.to_sync = true;
  s.folder = names.target_folder;
  s.folder_failure = Failure::cannot_write_folder;
  s.progress.replaced(s.outcome);
}

void Run::folder_synced(Error error) {
  State& s = *state_;
  if (!s.to_sync)
    return;
  s.to_sync = false;
  if (!host::ok(error))
    s.fail(s.outcome.why.because(s.folder_failure, error));
}

void Run::end() {
  State& s = *state_;
  s.waits = false;
  s.told = true;
  s.progress.ended(s.outcome);
}

bool Run::rewrites_in_place() const {
  return state_->outcome.failure == Failure::none && state_->replacing.in_place && !state_->told;
}

void Run::rewrite_in_place() {
  State& s = *state_;
  s.outcome.failure = replace_in_place(s.map, s.outcome.names, s.rules, s.replacing.found,
                                       s.replacing.other_names, s.progress, s.outcome);
  s.replacing.in_place = false;
}

bool Run::waiting() const {
  return state_->waits;
}

bool Run::ended() const {
  return state_->told;
}

bool Run::met_a_lock() const {
  return state_->met_a_lock;
}

int Run::new_file() const {
  return state_->cleaned.handle();
}

std::uint64_t Run::device() const {
  return state_->map.found().device;
}

const std::string* Run::folder_to_sync() const {
  return state_->to_sync ? &state_->folder : nullptr;
}

void clean(const std::string& name, const filter::Rules& rules, Progress& progress) {
  Group group(1);
  group.clean(name, rules, progress);
}

// A map that an ended run left set aside, or rewrote in part, is not read:
// putting it back would change it, and its torn text's counts would mislead.
Outcome check(const std::string& name, const filter::Rules& rules, filter::Listener* listener) {
  Outcome outcome;
  MapFile map(name, false);
  if (Error error = map.open(); !host::ok(error)) {
    outcome.failure = outcome.why.because(Failure::cannot_open, error);
    return outcome;
  }
  if (!map_name::is_map_type(map_name::type_of(name))) {
    outcome.failure = Failure::wrong_type;
    return outcome;
  }
  if (leftovers::rewrite_unsettled(map, map_name::run_names(name, ""))) {
    outcome.failure = outcome.why.because(Failure::cannot_read_map, "a run on it was cut off");
    return outcome;
  }
  pass::Result read = pass::clean_map(map, nullptr, Comparison::Until::end, rules, listener);
  outcome.pieces = read.pieces;
  outcome.unchanged = read.same;
  outcome.failure = failure_of(read, outcome.why);
  return outcome;
}

}  // namespace replacement
