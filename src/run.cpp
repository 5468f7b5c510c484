#include "run.hpp"

#include <new>

#include "in_place.hpp"
#include "leftovers.hpp"
#include "pass.hpp"
#include "replacement.hpp"

namespace replacement {

using host::Entry;
using host::Error;
using host::Kind;
using map_name::RunNames;

namespace {

// What another run's lock, or a lock that may be another run's, says.
Failure held(host::Error error, Why& why) {
  return why.because(Failure::cannot_open,
                     error.cause == host::Cause::none ? cause::ANOTHER_RUN : cause::LOCK_HELD);
}

// `locked_out` where another run, or what may be one, holds the map.
Failure open_and_lock(MapFile& map, Why& why, bool& locked_out) {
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
  locked_out = opened == Error::busy;
  if (locked_out)
    return held(opened, why);
  if (!host::ok(opened))
    return why.because(Failure::cannot_open, opened);
  if (!map_type)
    return Failure::wrong_type;
  if (!set_aside) {
    Error locked = map.lock();
    locked_out = locked == Error::busy;
    if (locked_out)
      return held(locked, why);
    if (!host::ok(locked))
      return why.because(Failure::cannot_open, locked);
  }
  // The name must still lead to the file once it is locked (the lock
  // refreshed what was found).
  return map.named_so() ? Failure::none : why.because(Failure::cannot_open, cause::CHANGED);
}

// Nothing changes where the run may not write: the map, or either folder;
// nor where a flag keeps their names or bytes as they are (append-only,
// immutable), which no permission tells.
Failure refuse_unwritable(const MapFile& map, const RunNames& names, GroupNotes& notes, Why& why) {
  for (Error error : {map.write_error(), notes.may_write(names.target_folder),
                      notes.may_write(names.backup_folder)})
    if (!host::ok(error))
      return why.because(Failure::cannot_write_map, error);
  if (map.found().append_only || map.found().immutable)
    return why.because(Failure::cannot_write_map, Error(Error::denied, host::Cause::not_permitted));
  return Failure::none;
}

// A second name of the map that an ended run left goes, where it still is
// one once the pass is over.
void remove_if_map(const MapFile& map, const std::string& name) {
  Entry entry;
  if (host::ok(host::names().entry(name.c_str(), entry)) && entry.kind == Kind::regular &&
      backup::leads_to_map(entry, map))
    host::names().remove(name);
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

}  // namespace

// Programs that open the map for writing, watched for while it lives.
struct Run::Watch {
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
      host::files().end_guard(map.handle());
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  const MapFile& map;
  bool on = false;
  bool refused = false;
};

void GroupNotes::touched(const host::FileState& file) {
  touched_.insert({file.device, file.number});
}

bool GroupNotes::was_touched(const host::FileState& file) const {
  return touched_.count({file.device, file.number}) > 0;
}

// A folder whose names may not change (append-only, immutable) is one the
// run may not write, whatever its permissions.
Error GroupNotes::may_write(const std::string& folder) {
  auto known = writable_.find(folder);
  if (known != writable_.end())
    return known->second;
  const char* name = folder.empty() ? "." : folder.c_str();
  Error error = host::names().may_write(name);
  host::FileState state;
  if (host::ok(error) && host::ok(host::names().state_of(name, state)) &&
      (state.append_only || state.immutable))
    error = Error(Error::denied, host::Cause::not_permitted);
  writable_.emplace(folder, error);
  return error;
}

Run::Run(const std::string& name, const filter::Rules& rules, Progress& progress, GroupNotes& notes,
         Task task)
    : task_(task),
      map_(name),
      rules_(rules),
      progress_(progress),
      notes_(notes),
      backup_(map_, outcome_.names) {}

Run::~Run() = default;

const char* name_of(Run::State state) {
  switch (state) {
    case Run::State::begun:
      return "begun";
    case Run::State::written:
      return "written";
    case Run::State::synced:
      return "synced";
    case Run::State::backup_named:
      return "backup_named";
    case Run::State::backed_up:
      return "backed_up";
    case Run::State::replaced:
      return "replaced";
    case Run::State::done:
      return "done";
    case Run::State::ended:
      return "ended";
    case Run::State::to_rewrite:
      return "to_rewrite";
    case Run::State::locked_out:
      return "locked_out";
  }
  return "unknown";
}

void Run::expect(State state, const char* stage) const {
  if (state_ != state)
    host::internal_error(std::string(stage) + " in state " + name_of(state_));
}

// A run that does not replace its map leaves no name of it at the
// backup's, and an older backup back at its name.
bool Run::stopped(Failure failure) {
  if (failure == Failure::none)
    return false;
  outcome_.failure = failure;
  state_ = State::done;
  backup_.undo();
  return true;
}

// Up to the new file written whole, or the map to be rewritten in place;
// or the end of the run's work, where it fails, the map needs no cleaning,
// or another run holds it.
void Run::prepare() {
  expect(State::begun, "prepare");
  // No map, however long its lines, and no file an ended run or another
  // user left ends the whole run: where memory runs out, this map fails.
  try {
    take_up();
  } catch (const std::bad_alloc&) {
    stopped(outcome_.why.because(Failure::cannot_read_map, cause::NO_MEMORY));
  }
}

void Run::take_up() {
  bool locked_out = false;
  if (stopped(open_and_lock(map_, outcome_.why, locked_out))) {
    if (locked_out)
      state_ = State::locked_out;
    return;
  }
  outcome_.names = map_name::run_names(map_.name(), host::names().map_target(map_.name()));
  if (stopped(refuse_unwritable(map_, outcome_.names, notes_, outcome_.why)) ||
      stopped(task_ == Task::restore ? restore_pass() : pass()))
    return;
  if (outcome_.unchanged) {
    state_ = State::done;
    return;
  }
  if (stopped(plan()))
    return;
  if (plan_.in_place) {
    state_ = State::to_rewrite;
    return;
  }
  if (stopped(watch()))
    return;
  state_ = State::written;
}

// What an ended run left is settled first, and what it tells the plan
// noted.
Failure Run::settle(leftovers::Found& found) {
  const RunNames& names = outcome_.names;
  Why& why = outcome_.why;
  if (Failure failed = leftovers::recover(map_, names, rules_, found, why); failed != Failure::none)
    return failed;
  plan_.hidden_backup = found.backup_link;
  plan_.marks = found.marks;
  plan_.journal_taken = found.journal_taken;
  plan_.backup_taken = found.backup_taken;
  plan_.parked_taken = found.parked_taken;
  plan_.other_names = has_other_names(map_, names, plan_.hidden_backup);
  if (!plan_.other_names && !found.cleaned_taken.empty())
    return why.because(Failure::cannot_write_map, found.cleaned_taken);
  return Failure::none;
}

// The pass is whole only when it read every byte that the map had when the
// run found it, and the map has not changed since. A map that keeps its
// file is only compared with its cleaned text, and once they differ, only
// read to its end: that text is made once, into the map, from the backup,
// and counted then. Where the map stays as it is, so does its backup: a
// second run never replaces the original's backup.
Failure Run::pass() {
  const RunNames& names = outcome_.names;
  Why& why = outcome_.why;
  leftovers::Found found;
  if (Failure failed = settle(found); failed != Failure::none)
    return failed;
  // The new file is made only where the cleaned text first differs.
  auto make_cleaned = [&](int& handle) {
    Error error = cleaned_.create(names.target_folder, names.hidden_cleaned);
    handle = cleaned_.handle();
    return error;
  };
  pass::Result read = plan_.other_names
                          ? pass::clean_map(map_, nullptr, Comparison::Until::different, rules_)
                          : pass::clean_map(map_, make_cleaned, Comparison::Until::end, rules_);
  outcome_.pieces = read.pieces;
  if (!map_.confirm_unwritten())
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  if (Failure failed = pass::failure_of(read, why); failed != Failure::none)
    return failed;
  if (read.same) {
    outcome_.unchanged = true;
    cleaned_.discard();
    if (plan_.hidden_backup)
      remove_if_map(map_, names.hidden_backup);
    if (found.backup_is_map)
      remove_if_map(map_, names.backup);
  }
  return Failure::none;
}

// A restore's pass: the map must be the backup's cleaned text by the
// rules given, or hold the backup's bytes already, in which case nothing
// changes (but a second name of the map that an ended run left at the
// backup's hidden name). The new file, where the map does not keep its
// file, gets the backup's bytes.
Failure Run::restore_pass() {
  const RunNames& names = outcome_.names;
  Why& why = outcome_.why;
  leftovers::Found found;
  if (Failure failed = settle(found); failed != Failure::none)
    return failed;
  bool restored = false;
  if (Failure failed = source_.open(map_, names, why); failed != Failure::none)
    return failed;
  if (Failure failed = source_.compare(map_, rules_, restored, why); failed != Failure::none)
    return failed;
  if (!map_.confirm_unwritten())
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  progress_.restoring(names.backup);
  if (restored) {
    outcome_.unchanged = true;
    if (plan_.hidden_backup)
      remove_if_map(map_, names.hidden_backup);
    return Failure::none;
  }
  if (plan_.other_names)
    return Failure::none;
  if (Error error = cleaned_.create(names.target_folder, names.hidden_cleaned); !host::ok(error))
    return why.because(Failure::cannot_write_map, error);
  return source_.copy_into(cleaned_.handle(), why);
}

// A map with other names, or whose owner, group, access or attributes a
// new file cannot carry, keeps its file: it is rewritten in place.
// Otherwise the backup is made under its hidden name first, by a link or a
// copy, unless an ended run left the map's own file at the backup's name.
Failure Run::plan() {
  if (task_ == Task::restore)
    return restore_plan();
  const RunNames& names = outcome_.names;
  Why& why = outcome_.why;
  progress_.backing_up(names.backup);
  if (!plan_.parked_taken.empty())
    return why.because(Failure::cannot_create_backup, plan_.parked_taken);
  if (Failure refused = backup::check_name(map_, names, plan_.at_backup, plan_.older, why);
      refused != Failure::none)
    return refused;
  const bool at_name = plan_.at_backup == backup::AtName::map_itself;
  std::uint64_t links = map_.found().links - (at_name ? 1 : 0) - (plan_.hidden_backup ? 1 : 0);
  plan_.other_names = plan_.other_names || links > 1;
  plan_.in_place = keeps_file();
  if (!plan_.backup_taken.empty() && (plan_.in_place || !at_name))
    return why.because(Failure::cannot_write_map, plan_.backup_taken);
  if (plan_.in_place)
    cleaned_.discard();
  else if (at_name && plan_.hidden_backup)
    return drop_hidden_backup();
  return Failure::none;
}

// A restore makes no backup: the map keeps its file where a cleaning run's
// would, else its new file takes the map's name, and a second name of the
// map at the backup's hidden name, which an ended run linked, goes first.
Failure Run::restore_plan() {
  plan_.in_place = keeps_file();
  if (plan_.in_place)
    cleaned_.discard();
  else if (plan_.hidden_backup)
    return drop_hidden_backup();
  return Failure::none;
}

// A map with other names, or whose owner, group, access or attributes its
// new file cannot carry, keeps its file.
bool Run::keeps_file() {
  return plan_.other_names ||
         !host::ok(host::files().carry_metadata(map_.handle(), map_.found(), cleaned_.handle()));
}

// A second name of the map that an ended run linked at the backup's hidden
// name goes; the map's links and times change by that alone.
Failure Run::drop_hidden_backup() {
  host::names().remove(outcome_.names.hidden_backup);
  plan_.hidden_backup = false;
  return refresh_after_naming(map_, outcome_.why);
}

// Programs that open the map for writing are watched for from before the
// backup is made until after the exchange: their writes would go to the
// backup. The watch needs the map open for reading only, also in this run.
Failure Run::watch() {
  Why& why = outcome_.why;
  if (Error error = map_.open_for_reading(); !host::ok(error))
    return reopen_failure(map_, error, why);
  watch_.reset(new Watch(map_));
  if (watch_->refused)
    return why.because(Failure::cannot_write_map, cause::OPEN_FOR_WRITING);
  return Failure::none;
}

// The cleaned text and the original are made whole on the disk before the
// original takes the backup's name, and the backup's name before the new
// file takes the map's. A restore's map becomes no backup: only its new
// file is synced.
void Run::sync_data() {
  expect(State::written, "sync_data");
  if (Error error = cleaned_.sync(); !host::ok(error) || task_ == Task::restore)
    return synced(error, Failure::cannot_write_map, State::synced);
  synced(host::files().sync(map_.handle()), Failure::cannot_write_backup, State::synced);
}

void Run::data_synced(Error error) {
  expect(State::written, "data_synced");
  synced(error, Failure::cannot_write_map, State::synced);
}

void Run::back_up() {
  expect(State::synced, "back_up");
  heed_group();
  Why& why = outcome_.why;
  // The backup is the file the pass read: linked by its handle, or copied.
  if (!map_.unwritten())
    return void(stopped(why.because(Failure::cannot_write_map, cause::CHANGED)));
  // A restore's backup is the one it read, which stays as it is.
  if (task_ == Task::restore) {
    state_ = State::backed_up;
    return;
  }
  if (plan_.at_backup == backup::AtName::older)
    notes_.touched(plan_.older);
  bool linked = true;
  if (stopped(backup_.link(plan_.at_backup, plan_.hidden_backup, linked, why)))
    return;
  if (linked) {
    state_ = State::backup_named;
    return;
  }
  // A copy is made whole on the disk, its name too, where it is made.
  if (!stopped(backup_.copy(plan_.at_backup, why)))
    state_ = State::backed_up;
}

void Run::backup_synced(Error error) {
  expect(State::backup_named, "backup_synced");
  synced(error, Failure::cannot_write_backup, State::backed_up);
}

void Run::replace() {
  expect(State::backed_up, "replace");
  heed_group();
  Why& why = outcome_.why;
  progress_.replacing();
  // A second run meets the lock on the new map as soon as it has the name.
  if (Error error = host::files().lock(cleaned_.handle()); !host::ok(error))
    return void(stopped(why.because(Failure::cannot_write_map, error)));
  // A signal that comes once the map is replaced tells its report.
  host::SignalsHeld held;
  Failure failed = exchange(map_, outcome_.names, cleaned_, watch_->on, why);
  // The map has its new name where only the old name's removal failed.
  if (failed == Failure::none || failed == Failure::cannot_write_folder)
    backup_.replaced();
  if (stopped(failed))
    return;
  // A signal now writes the map's report once its new name is on the disk.
  host::process().sync_on_signal(outcome_.names.target_folder);
  state_ = State::replaced;
  progress_.replaced(outcome_);
}

// Once the map's new name is on the disk, an older backup parked meanwhile
// goes; where it cannot, the next run lets it go, and this one says so.
void Run::map_synced(Error error) {
  expect(State::replaced, "map_synced");
  if (host::ok(error))
    error = backup_.settle();
  synced(error, Failure::cannot_write_folder, State::done);
}

// After a sync the state waited on: the next state, or the failure that
// the sync's error gives.
void Run::synced(Error error, Failure failure, State next) {
  if (!stopped(host::ok(error) ? Failure::none : outcome_.why.because(failure, error)))
    state_ = next;
}

// The map is written only here: its handle for writing takes the lock
// over, and a run that took it meanwhile keeps it. The backup is a copy,
// made under the hidden name a second name of the map may hold.
void Run::rewrite_in_place() {
  expect(State::to_rewrite, "rewrite_in_place");
  heed_group();
  const RunNames& names = outcome_.names;
  Why& why = outcome_.why;
  state_ = State::done;
  if (!plan_.journal_taken.empty())
    return void(stopped(why.because(Failure::cannot_write_map, plan_.journal_taken)));
  if (plan_.other_names && !plan_.marks)
    return void(stopped(why.because(Failure::cannot_write_map, cause::NO_MARK)));
  if (plan_.hidden_backup && stopped(drop_hidden_backup()))
    return;
  if (Error error = map_.open_for_writing(); !host::ok(error))
    return void(stopped(reopen_failure(map_, error, why)));
  if (map_.split() > 0)
    return void(stopped(
        why.because(Failure::cannot_write_map, cause::split_from(map_.split(), "the old text"))));
  InPlace rewrite(map_, names, rules_, task_ == Task::restore ? &source_ : nullptr);
  if (plan_.at_backup == backup::AtName::older)
    notes_.touched(plan_.older);
  if (stopped(kept_backup(rewrite.back_up(backup_, plan_.at_backup, why))))
    return;
  progress_.replacing();
  // A signal that comes meanwhile ends the run once the map's report is
  // held for it: a rewrite that ended whole is told.
  host::SignalsHeld held;
  Failure failed = kept_backup(rewrite.rewrite(outcome_.pieces, why));
  if (failed == Failure::original_in_journal)
    why.original_in = names.backup;
  // The map rewritten whole, its older backup goes.
  if (failed == Failure::none) {
    backup_.replaced();
    if (Error error = backup_.settle(); !host::ok(error))
      failed = why.because(Failure::cannot_write_folder, error);
  }
  if (!stopped(failed))
    progress_.replaced(outcome_);
}

// Where a rewrite in place fails, its copy of the original stays as the
// backup, unless it took an older backup's place, which then goes back;
// where the map could not be put back, or its journal could not go, all
// stays for the next run.
Failure Run::kept_backup(Failure failed) {
  if (failed != Failure::none &&
      (plan_.at_backup != backup::AtName::older || failed == Failure::original_in_journal ||
       failed == Failure::cannot_write_folder))
    backup_.keep();
  return failed;
}

// A map whose file a step of this group named otherwise (another map's
// older backup) is judged by its identity, size and bytes' time alone.
void Run::heed_group() {
  if (notes_.was_touched(map_.found()))
    map_.named_by_run();
}

void Run::end() {
  if (state_ != State::locked_out)
    expect(State::done, "end");
  state_ = State::ended;
  progress_.ended(outcome_);
}

const std::string& Run::folder() const {
  if (state_ != State::backup_named)
    expect(State::replaced, "folder");
  return state_ == State::backup_named ? outcome_.names.backup_folder
                                       : outcome_.names.target_folder;
}

}  // namespace replacement
