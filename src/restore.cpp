#include "restore.hpp"

#include <algorithm>
#include <memory>

#include "comparison.hpp"
#include "pass.hpp"
#include "text_stream.hpp"

namespace restore {

using host::Error;

Source::~Source() {
  if (handle_ >= 0)
    host::files().close(handle_);
}

// Another user's file at the backup's name is no backup of this map's: its
// bytes would go into the map.
Failure Source::open(const MapFile& map, const map_name::RunNames& names, Why& why) {
  Error error = Error::none;
  handle_ = host::names().open_no_follow(names.backup.c_str(), error);
  if (handle_ < 0)
    return why.because(Failure::cannot_open_backup, error);
  if (!host::files().owned_alike(handle_, map.handle()))
    return why.because(Failure::cannot_open_backup, cause::others_file(names.backup));
  if (Error state = host::files().state(handle_, found_); !host::ok(state))
    return why.because(Failure::cannot_open_backup, state);
  return Failure::none;
}

// The map's bytes against the backup's, each read once; a failed read is
// told as such, never taken for a difference.
Failure Source::holds_bytes(const MapFile& map, bool& same, Why& why) {
  same = false;
  if (map.found().size != found_.size)
    return Failure::none;
  if (Error error = host::files().seek(handle_, 0); !host::ok(error))
    return why.because(Failure::cannot_read_backup, error);
  Comparison comparison(map.handle(), Comparison::Until::different);
  auto block = std::make_unique<char[]>(text::BLOCK);
  std::int64_t read = 0;
  while (read < found_.size && !comparison.done()) {
    Error error = Error::none;
    std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(text::BLOCK), found_.size - read));
    long got = host::files().read(handle_, block.get(), want, error);
    if (got < 0)
      return why.because(Failure::cannot_read_backup, error);
    if (got == 0)
      return why.because(Failure::cannot_read_backup, cause::CHANGED);
    comparison.put(block.get(), static_cast<std::size_t>(got));
    read += got;
  }
  if (comparison.read_failed())
    return why.because(Failure::cannot_read_map, Error(Error::failed, host::Cause::io_error));
  same = comparison.same(found_.size);
  return Failure::none;
}

// A map that holds the backup's bytes needs nothing (a restore ended
// whole before, or a backup that cleaning leaves as it is). Otherwise the
// map must be the backup's cleaned text by the rules given: anything else
// (an edit since the map was cleaned, other options) would be lost.
Failure Source::compare(const MapFile& map, const filter::Rules& rules, bool& restored, Why& why) {
  if (Failure failed = holds_bytes(map, restored, why); failed != Failure::none || restored)
    return failed;
  Comparison comparison(map.handle(), Comparison::Until::different);
  text::Stream stream(comparison);
  pass::Result read = pass::filter_into(handle_, found_.size, stream, rules);
  if (comparison.read_failed())
    return why.because(Failure::cannot_read_map, Error(Error::failed, host::Cause::io_error));
  if (read.ended == pass::Ended::cannot_read)
    return why.because(Failure::cannot_read_backup, read.error);
  if (read.ended != pass::Ended::whole || !comparison.same(map.found().size))
    return why.because(Failure::cannot_write_map, cause::NOT_CLEANED_BACKUP);
  return still_as_found() ? Failure::none
                          : why.because(Failure::cannot_read_backup, cause::CHANGED);
}

Failure Source::copy_into(int file, Why& why) {
  if (Error error = host::files().seek(handle_, 0); !host::ok(error))
    return why.because(Failure::cannot_read_backup, error);
  host::Copied copied = host::files().copy(handle_, file);
  if (!host::ok(copied.error))
    return why.because(copied.in_reading ? Failure::cannot_read_backup : Failure::cannot_write_map,
                       copied.error);
  if (copied.bytes != found_.size || !still_as_found())
    return why.because(Failure::cannot_read_backup, cause::CHANGED);
  return Failure::none;
}

bool Source::still_as_found() const {
  host::FileState now;
  return host::ok(host::files().state(handle_, now)) && host::unchanged(found_, now);
}

}  // namespace restore
