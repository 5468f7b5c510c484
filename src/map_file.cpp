#include "map_file.hpp"

#include "whole_files.hpp"

MapFile::~MapFile() {
  if (handle_ >= 0)
    host::files().close(handle_);
}

host::Error MapFile::open_by(const std::string& name) {
  // Asked first: on Windows the map, once open, lets no one else write it.
  // Where another program had it open just then (busy), that tells nothing
  // of the run's rights: asked again once the run has it open itself.
  write_error_ = host::names().may_write(name.c_str());
  host::Error error = host::Error::none;
  handle_ = host::names().open_map(name.c_str(), to_change_, error);
  if (handle_ < 0)
    return error;
  if (write_error_ == host::Error::busy)
    write_error_ = host::names().may_write(name.c_str());
  return host::files().state(handle_, found_);
}

// Two handles of one file lock each other out, even in one process, and
// a write lease needs the file open nowhere else: the lock passes over.
host::Error MapFile::reopen(bool writing) {
  if (writing_ == writing)
    return host::Error::none;
  host::Error error = host::Error::none;
  int again = host::files().reopen(handle_, name_.c_str(), writing, error);
  if (again < 0)
    return error == host::Error::busy ? host::Error(host::Error::failed) : error;
  // A handle that already serves (on Windows, one handle does all).
  if (again == handle_) {
    writing_ = writing;
    return host::Error::none;
  }
  host::FileState before = found_;
  host::FileState copy;
  if (writing && copied_up(again, copy)) {
    split_ = found_.links - copy.links;
    before = copy;
  }
  host::files().close(handle_);
  handle_ = again;
  writing_ = writing;
  if (host::Error locked = lock(); !host::ok(locked))
    return locked == host::Error::busy ? locked : host::Error(host::Error::busy);
  changed_ = !unchanged(before, found_) || !still_as_found();
  return changed_ ? host::Error::busy : host::Error::none;
}

// The run's own open made the file anew (a copy-up): the same bytes, size
// and bytes' time, and no more names than it had.
bool MapFile::copied_up(int copy, host::FileState& copy_state) const {
  if (!host::files().copies_up(copy) || !host::ok(host::files().state(copy, copy_state)))
    return false;
  if (host::unchanged(found_, copy_state))
    return false;
  return copy_state.regular && copy_state.size == found_.size &&
         copy_state.modified == found_.modified && copy_state.links <= found_.links &&
         whole_files::copy_of(copy, handle_);
}

// Where a file system locks only handles open for writing (NFS, whose
// locks are byte-range locks), the map is opened for writing to be locked.
host::Error MapFile::lock() {
  host::Error error = host::files().lock(handle_);
  if (error == host::Error::failed && !writing_) {
    host::Error reopened = host::Error::none;
    int writing = host::files().reopen(handle_, name_.c_str(), true, reopened);
    if (writing >= 0 && writing != handle_) {
      host::files().close(handle_);
      handle_ = writing;
      writing_ = true;
      error = host::files().lock(handle_);
    }
  }
  if (error != host::Error::none)
    return error;
  return refresh();
}

bool MapFile::still_as_found() const {
  host::FileState by_handle;
  return as_found(by_handle);
}

bool MapFile::unwritten() const {
  host::FileState by_handle;
  return host::files().state(handle_, by_handle) == host::Error::none &&
         unchanged(found_, by_handle);
}

bool MapFile::confirm_unwritten() {
  host::FileState by_handle;
  if (host::files().state(handle_, by_handle) != host::Error::none || !unchanged(found_, by_handle))
    return false;
  found_ = by_handle;
  return true;
}

bool MapFile::as_found(host::FileState& by_handle) const {
  return host::files().state(handle_, by_handle) == host::Error::none &&
         unchanged(found_, by_handle) && named_so();
}

bool MapFile::unchanged(const host::FileState& before, const host::FileState& now) const {
  return named_by_run_ ? host::same_after_naming(before, now) && before.modified == now.modified
                       : host::unchanged(before, now);
}

bool MapFile::named_so() const {
  host::FileState by_name;
  return host::names().state_of(name_.c_str(), by_name) == host::Error::none &&
         host::same_file(found_, by_name);
}

host::Error MapFile::refresh() {
  return host::files().state(handle_, found_);
}

Failure refresh_after_naming(MapFile& map, Why& why) {
  const host::FileState before = map.found();
  if (host::Error error = map.refresh(); !host::ok(error))
    return why.because(Failure::cannot_write_map, error);
  if (!host::same_after_naming(before, map.found()))
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  return Failure::none;
}

// Where the host refused the handle itself (a lease of another program),
// the map's own reopen tells it as a failure without a cause.
int open_own(const MapFile& map, const std::string& name) {
  host::Error error = host::Error::none;
  int handle = host::names().open_no_follow(name.c_str(), error);
  if (handle >= 0 && !host::files().owned_alike(handle, map.handle())) {
    host::files().close(handle);
    return -1;
  }
  return handle;
}

Failure reopen_failure(const MapFile& map, host::Error error, Why& why) {
  if (map.changed())
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  if (error == host::Error::busy)
    return why.because(Failure::cannot_open, error.cause == host::Cause::lock_held
                                                 ? cause::LOCK_HELD
                                                 : cause::ANOTHER_RUN);
  if (error == host::Error::failed && error.cause == host::Cause::none)
    return why.because(Failure::cannot_write_map, cause::OPEN_ELSEWHERE);
  return why.because(Failure::cannot_write_map, error);
}
