/*
 * Keeps the names on the disk and the host's list of what to undo on a signal in step. NewName and
 * Parked each pair a change of name with its entry in that list, while signals are held. NewFile
 * has a NewName look after its hidden name, and its state decides what discard(), and so the
 * destructor, still has to take away.
 */
#include "new_file.hpp"

using host::Error;

Error NewName::link(int handle, const std::string& name) {
  // Held until the name is also registered: a signal between the two steps would leave a name that
  // nothing removes.
  host::SignalsHeld held;
  if (Error error = host::names().link(handle, name); error != Error::none)
    return error;
  made(name);
  return Error::none;
}

void NewName::made(const std::string& name) {
  name_ = name;
  held_ = true;
  host::process().remove_on_signal(name_);
}

Error NewName::remove() {
  if (!held_)
    return Error::none;
  host::SignalsHeld held;
  Error error = host::names().remove(name_);
  // Let go of even where the removal failed, so the destructor does not try again.
  kept();
  return error;
}

void NewName::keep() {
  if (held_)
    kept();
}

void NewName::outlast_signals() {
  if (held_)
    host::process().keep_on_signal(name_);
}

void NewName::given_up() {
  if (held_)
    kept();
}

void NewName::kept() {
  host::process().keep_on_signal(name_);
  held_ = false;
}

// After replaced(), restore() finds nothing held and the older file stays at its hidden name; only
// its entry for signals is withdrawn.
Parked::~Parked() {
  restore();
  if (replaced_)
    host::process().keep_on_signal(hidden_);
}

Error Parked::park(const std::string& name, const std::string& hidden) {
  host::SignalsHeld held;
  if (Error error = host::names().rename(name, hidden, false); !host::ok(error))
    return error;
  hidden_ = hidden;
  name_ = name;
  held_ = true;
  traded_ = false;
  host::process().restore_on_signal(hidden_, name_, false);
  return Error::none;
}

void Parked::traded(const std::string& name, const std::string& hidden) {
  host::SignalsHeld held;
  hidden_ = hidden;
  name_ = name;
  held_ = true;
  traded_ = true;
  host::process().restore_on_signal(hidden_, name_, true);
}

// A signal now removes it once the map's new name is on the disk.
void Parked::replaced() {
  if (!held_)
    return;
  host::SignalsHeld held;
  // The put-back entry goes before the removal entry is made. From here restore() does nothing,
  // while replaced_ lets remove() still work.
  kept();
  replaced_ = true;
  host::process().remove_after_sync_on_signal(hidden_);
}

Error Parked::remove() {
  if (!waits())
    return Error::none;
  host::SignalsHeld held;
  kept();
  if (replaced_)
    host::process().keep_on_signal(hidden_);
  replaced_ = false;
  return host::names().remove(hidden_);
}

Error Parked::restore() {
  if (!held_)
    return Error::none;
  host::SignalsHeld held;
  Error error = traded_ ? host::names().exchange(hidden_, name_)
                        : host::names().rename(hidden_, name_, false);
  // After trading back, the newer file is at the hidden name and goes. Where the exchange failed,
  // that name still holds the older file, so it must not be removed.
  if (traded_ && host::ok(error))
    error = host::names().remove(hidden_);
  kept();
  return error;
}

void Parked::kept() {
  host::process().keep_parked_on_signal(hidden_);
  held_ = false;
}

NewFile::~NewFile() {
  discard();
  if (handle_ >= 0)
    host::files().close(handle_);
}

Error NewFile::create(const std::string& folder, const std::string& hidden) {
  bool named = false;
  Error error = Error::none;
  hidden_ = hidden;
  host::SignalsHeld held;
  handle_ = host::names().create(folder, hidden_, named, error);
  if (handle_ < 0)
    return error;
  // A file made without a name has nothing to register until link() gives it one.
  state_ = named ? State::named : State::made;
  if (named)
    name_.made(hidden_);
  return Error::none;
}

Error NewFile::sync() {
  return host::files().sync(handle_);
}

Error NewFile::link() {
  if (state_ == State::named)
    return Error::none;
  if (Error error = name_.link(handle_, hidden_); error != Error::none)
    return error;
  state_ = State::named;
  return Error::none;
}

Error NewFile::rename_to(const std::string& name, bool replace) {
  host::SignalsHeld held;
  Error error = host::names().rename(hidden_, name, replace);
  if (error == Error::none)
    placed();
  return error;
}

Error NewFile::exchange_with(const std::string& name) {
  host::SignalsHeld held;
  Error error = host::names().exchange(hidden_, name);
  if (error == Error::none)
    placed();
  return error;
}

// The hidden name now holds the file that had the name it took; it is no
// longer the run's to remove on a signal, but the caller's to settle.
void NewFile::placed() {
  name_.given_up();
  state_ = State::placed;
}

Error NewFile::take_back(const std::string& name) {
  host::SignalsHeld held;
  Error error = host::names().exchange(hidden_, name);
  if (error != Error::none)
    return error;
  // The hidden name leads to the new file again, so it is registered anew; without the state set
  // back to named, discard() would leave it there.
  name_.made(hidden_);
  state_ = State::named;
  discard();
  return Error::none;
}

Error NewFile::remove_hidden() {
  return host::names().remove(hidden_);
}

void NewFile::keep() {
  name_.keep();
  state_ = State::kept;
}

void NewFile::close() {
  // A file still without a name is reached only through its handle, so that handle stays open.
  if (handle_ >= 0 && state_ != State::made) {
    host::files().close(handle_);
    handle_ = -1;
  }
}

Error NewFile::discard() {
  Error error = Error::none;
  // Placed and kept files pass through untouched, which is why the destructor can call this in any
  // state.
  if (state_ == State::named)
    error = name_.remove();
  if (state_ == State::made || state_ == State::named)
    state_ = State::discarded;
  return error;
}
