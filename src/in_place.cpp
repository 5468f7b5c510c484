#include "in_place.hpp"

#include <new>

#include "pass.hpp"
#include "text_stream.hpp"
#include "whole_files.hpp"

using host::Error;

// No other program's write is mixed in: the host keeps writers off, or the
// map is compared with its cleaned text afterwards.
Failure InPlace::rewrite(filter::Counts& pieces, Why& why) {
  host::SignalsHeld held;
  if (!map_.still_as_found()) {
    journal_.undo();
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  }
  bool guarded = false;
  if (Error error = host::files().guard_writes(map_.handle(), guarded); !host::ok(error)) {
    journal_.undo();
    return why.because(Failure::cannot_write_map, error);
  }
  Error written = write_new(pieces);
  bool alone =
      guarded ? !host::files().writer_waits(map_.handle()) : host::ok(written) && holds_new();
  bool whole = host::ok(written) && alone;
  Error put_back = whole ? Error(Error::none) : put_old();
  host::files().end_guard(map_.handle());
  if (!whole && !host::ok(put_back)) {
    journal_.keep();
    return why.because(Failure::original_in_journal, put_back);
  }
  if (Error error = journal_.remove(); !host::ok(error))
    return why.because(Failure::cannot_write_folder, error);
  if (whole)
    return Failure::none;
  return host::ok(written) ? why.because(Failure::cannot_write_map, cause::CHANGED)
                           : why.because(Failure::cannot_write_map, written);
}

// The map's new bytes: the original's cleaned text, or a restore's
// original (the journal's copy of the backup).
Error InPlace::write_new(filter::Counts& pieces) {
  return restoring() ? whole_files::write_over(map_.handle(), journal_.original())
                     : clean_into(pieces);
}

// The map's bytes as the run found them, where the new ones could not be
// written whole, or another program wrote meanwhile: the original, or a
// restore's cleaned text, made again from the journal.
Error InPlace::put_old() {
  if (!restoring())
    return whole_files::write_over(map_.handle(), journal_.original());
  filter::Counts pieces;
  return clean_into(pieces);
}

bool InPlace::holds_new() {
  return restoring() ? whole_files::copy_of(map_.handle(), journal_.original())
                     : holds_cleaned_text();
}

// The journal's cleaned text over the map's bytes, the map cut after it and
// brought onto the disk; true when all of it was. Its pieces are counted
// here.
// Memory that runs out is a failed write, which puts the map back.
Error InPlace::clean_into(filter::Counts& pieces) {
  try {
    return write_cleaned(pieces);
  } catch (const std::bad_alloc&) {
    return Error(Error::failed, host::Cause::no_memory);
  }
}

Error InPlace::write_cleaned(filter::Counts& pieces) {
  if (Error error = host::files().seek(map_.handle(), 0); !host::ok(error))
    return error;
  text::Stream to(map_.handle(), text::Stream::writing);
  const std::int64_t size = restoring() ? source_->size() : map_.found().size;
  pass::Result result = pass::filter_into(journal_.original(), size, to, rules_);
  pieces = result.pieces;
  if (result.ended != pass::Ended::whole)
    return host::ok(result.error) ? Error(Error::failed) : result.error;
  if (Error error = host::files().truncate_here(map_.handle()); !host::ok(error))
    return error;
  return host::files().sync(map_.handle());
}

// Whether the map holds the backup's cleaned text, and nothing more.
bool InPlace::holds_cleaned_text() {
  host::FileState now;
  if (!host::ok(host::files().state(map_.handle(), now)))
    return false;
  return pass::compare(journal_.original(), map_.found().size, map_.handle(), now.size,
                       Comparison::Until::different, rules_)
      .same;
}
