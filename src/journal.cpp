// The rewrite in place, for a map that must keep its file: the backup is a
// copy, and while the map is rewritten a journal, a second name of the
// copy, tells the next run to put the map back from it.
#include "pass.hpp"
#include "replacement.hpp"
#include "text_stream.hpp"
#include "whole_files.hpp"

namespace replacement {

using host::Error;

// The backup is a copy, and the journal a second name of it. Once the
// journal's name is on the disk, the next run puts the map back from it,
// whatever becomes of this one; until the rewrite begins, a signal that
// ends the run takes the name away.
Failure Cleaning::make_journal() {
  if (Failure failed = copy_backup(); failed != Failure::none)
    return failed;
  bool linked = false;
  {
    host::Held held;
    linked = host::ok(host::names().link(backup_.handle(), names_.journal));
    if (linked)
      host::process().remove_on_signal(names_.journal);
  }
  if (!linked)
    return copy_journal();
  if (!host::ok(host::names().sync_folder(names_.backup_folder))) {
    remove_journal();
    return Failure::cannot_write_backup;
  }
  return Failure::none;
}

// Where the backup can have no second name (no links there), the journal
// is a copy of its own.
Failure Cleaning::copy_journal() {
  if (Failure failed = copy_map(journal_copy_, names_.journal); failed != Failure::none)
    return failed;
  if (Error error = journal_copy_.link(); !host::ok(error))
    return backup_failure(error);
  // Its name stays until the rewrite's end removes it; a signal before that
  // takes it away.
  journal_copy_.keep();
  host::process().remove_on_signal(names_.journal);
  if (!host::ok(host::names().sync_folder(names_.backup_folder))) {
    remove_journal();
    return Failure::cannot_write_backup;
  }
  return Failure::none;
}

Error Cleaning::remove_journal() {
  host::Held held;
  Error error = host::names().remove(names_.journal);
  host::process().keep(names_.journal);
  return error;
}

// Signals wait from the check to the end, so the map is never left half
// written by the run; a crash meanwhile leaves the journal to the next run.
// No other program's write is mixed in: the host keeps writers off, or the
// map is compared with its cleaned text afterwards.
Failure Cleaning::rewrite_in_place() {
  host::Held held;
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
  bool written = clean_into(writing);
  bool alone = guarded ? !host::files().writer_waits(writing) : written && holds_cleaned_text();
  bool restored = written && alone;
  if (!restored)
    restored = host::ok(whole_files::write_over(writing, backup_.handle()));
  host::files().end_guard(map_.handle(), writing);
  if (!restored) {
    host::process().keep(names_.journal);
    return Failure::original_in_journal;
  }
  // A journal that stays would have the next run put the map back. Where a
  // name held open goes only with the last handle, the copies' go first.
  backup_.close();
  journal_copy_.close();
  if (!host::ok(remove_journal()) || !host::ok(host::names().sync_folder(names_.backup_folder)))
    return Failure::cannot_write_folder;
  return written && alone ? Failure::none : Failure::cannot_write_map;
}

// The backup's cleaned text over the map's bytes, the map cut after it and
// brought onto the disk; true when all of it was. Its pieces are counted
// here.
bool Cleaning::clean_into(int writing) {
  if (!host::ok(host::files().seek(writing, 0)))
    return false;
  text::Stream* to = text::borrow(writing, true);
  pass::Pass pass = pass::clean(backup_.handle(), map_.found().size, to);
  bool flushed = text::let_go(to);
  pieces_ = pass.pieces;
  return flushed && pass.ended == pass::Ended::whole &&
         host::ok(host::files().truncate_here(writing)) && host::ok(host::files().sync(writing));
}

// Whether the map holds the backup's cleaned text, and nothing more.
bool Cleaning::holds_cleaned_text() {
  host::FileState now;
  if (!host::ok(host::files().state(map_.handle(), now)))
    return false;
  text::Stream* nowhere = text::nowhere_until_different();
  text::compare_with(nowhere, map_.handle());
  pass::Pass pass = pass::clean(backup_.handle(), map_.found().size, nowhere);
  bool same = pass.ended == pass::Ended::whole && text::same_as_compared(nowhere, now.size);
  text::let_go(nowhere);
  return same;
}

}  // namespace replacement
