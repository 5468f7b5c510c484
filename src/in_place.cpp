#include "in_place.hpp"

#include "backup.hpp"
#include "pass.hpp"
#include "text_stream.hpp"
#include "whole_files.hpp"

using host::Error;

// Once the journal's name is on the disk, the next run puts the map back
// from it, whatever becomes of this one; until the rewrite begins, a signal
// that ends the run takes the name away.
Failure InPlace::back_up() {
  if (Failure failed = backup::copy(map_, names_, backup_); failed != Failure::none)
    return failed;
  if (!host::ok(journal_.link(backup_.handle(), names_.journal)))
    return copy_journal();
  if (!host::ok(host::names().sync_folder(names_.backup_folder))) {
    remove_journal();
    return Failure::cannot_write_backup;
  }
  return Failure::none;
}

// Where the backup can have no second name (no links there), the journal
// is a copy of its own.
Failure InPlace::copy_journal() {
  if (Failure failed = backup::copy_to(map_, names_, names_.journal, journal_copy_);
      failed != Failure::none)
    return failed;
  if (Error error = journal_copy_.link(); !host::ok(error))
    return backup::failure_of(error);
  if (!host::ok(host::names().sync_folder(names_.backup_folder))) {
    remove_journal();
    return Failure::cannot_write_backup;
  }
  return Failure::none;
}

Error InPlace::remove_journal() {
  return journal_.held() ? journal_.remove() : journal_copy_.discard();
}

// It stays for the next run, whatever becomes of this one.
void InPlace::keep_journal() {
  journal_.keep();
  journal_copy_.keep();
}

// No other program's write is mixed in: the host keeps writers off, or the
// map is compared with its cleaned text afterwards.
Failure InPlace::rewrite(filter::Counts& pieces) {
  host::SignalsHeld held;
  if (!map_.still_as_found()) {
    remove_journal();
    return Failure::cannot_write_map;
  }
  int writing = -1;
  bool guarded = false;
  if (!host::ok(host::files().guard_writes(map_.handle(), writing, guarded))) {
    remove_journal();
    return Failure::cannot_write_map;
  }
  bool written = clean_into(writing, pieces);
  bool alone = guarded ? !host::files().writer_waits(writing) : written && holds_cleaned_text();
  bool whole = written && alone;
  bool put_back = !whole && host::ok(whole_files::write_over(writing, backup_.handle()));
  host::files().end_guard(map_.handle(), writing);
  if (!whole && !put_back) {
    keep_journal();
    return Failure::original_in_journal;
  }
  // A journal that stays would have the next run put the map back. Where a
  // name held open goes only with the last handle, the copies' go first.
  backup_.close();
  journal_copy_.close();
  if (!host::ok(remove_journal()) || !host::ok(host::names().sync_folder(names_.backup_folder)))
    return Failure::cannot_write_folder;
  return whole ? Failure::none : Failure::cannot_write_map;
}

// The backup's cleaned text over the map's bytes, the map cut after it and
// brought onto the disk; true when all of it was. Its pieces are counted
// here.
bool InPlace::clean_into(int writing, filter::Counts& pieces) {
  if (!host::ok(host::files().seek(writing, 0)))
    return false;
  text::Stream to(writing, text::Stream::writing);
  pass::Result result = pass::filter_into(backup_.handle(), map_.found().size, to);
  pieces = result.pieces;
  return result.ended == pass::Ended::whole && host::ok(host::files().truncate_here(writing)) &&
         host::ok(host::files().sync(writing));
}

// Whether the map holds the backup's cleaned text, and nothing more.
bool InPlace::holds_cleaned_text() {
  host::FileState now;
  if (!host::ok(host::files().state(map_.handle(), now)))
    return false;
  return pass::compare(backup_.handle(), map_.found().size, map_.handle(), now.size, -1,
                       Comparison::Until::different)
      .same;
}

namespace in_place {

Failure put_back(MapFile& map, const map_name::RunNames& names) {
  Error error = Error::none;
  host::Owned journal(host::names().open_read(names.journal.c_str(), error));
  if (journal.get() < 0)
    return Failure::cannot_read_journal;
  {
    host::SignalsHeld held;
    if (!host::ok(whole_files::write_over(map.handle(), journal.get())))
      return Failure::original_in_journal;
  }
  host::names().remove(names.journal);
  if (!host::ok(host::names().sync_folder(names.backup_folder)) || !host::ok(map.refresh()))
    return Failure::cannot_write_map;
  return Failure::none;
}

}  // namespace in_place
