/*
 * Keeps three things in step: the file's name on the disk, state_, and whether a signal removes
 * the name. Later steps and the destructor go by state_, which moves on only after the host's call
 * succeeded, so a failed rename or exchange still leaves the hidden name to be removed.
 */
#include "new_file.hpp"

using host::Error;

NewFile::~NewFile() {
  discard();
  if (handle_ >= 0)
    host::files().close(handle_);
}

Error NewFile::create(const std::string& folder, const std::string& hidden) {
  bool named = false;
  Error error = Error::none;
  hidden_ = hidden;
  handle_ = host::names().create(folder, hidden_, named, error);
  if (handle_ < 0)
    return error;
  state_ = named ? State::named : State::made;
  if (named)
    host::process().remove_on_signal(hidden_);
  return Error::none;
}

Error NewFile::sync() {
  return host::files().sync(handle_);
}

Error NewFile::link() {
  // Does nothing when create() already had to give the file its name.
  if (state_ == State::named)
    return Error::none;
  host::Held held;
  if (Error error = host::names().link(handle_, hidden_); error != Error::none)
    return error;
  state_ = State::named;
  host::process().remove_on_signal(hidden_);
  return Error::none;
}

Error NewFile::rename_to(const std::string& name, bool replace) {
  host::Held held;
  Error error = host::names().rename(hidden_, name, replace);
  if (error == Error::none)
    name_taken();
  return error;
}

Error NewFile::exchange_with(const std::string& name) {
  host::Held held;
  Error error = host::names().exchange(hidden_, name);
  if (error == Error::none)
    name_taken();
  return error;
}

// The hidden name now holds the file that had `name`; it is no longer the
// run's to remove on a signal, but the caller's to settle.
void NewFile::name_taken() {
  host::process().keep(hidden_);
  state_ = State::placed;
}

Error NewFile::take_back(const std::string& name) {
  host::Held held;
  Error error = host::names().exchange(hidden_, name);
  if (error != Error::none)
    return error;
  // The hidden name leads to the new file again; unless the state says so, discard() would leave
  // it there.
  state_ = State::named;
  discard();
  return Error::none;
}

Error NewFile::remove_hidden() {
  return host::names().remove(hidden_);
}

void NewFile::keep() {
  host::process().keep(hidden_);
  state_ = State::kept;
}

void NewFile::close() {
  // In other states this does nothing, as the handle is still needed for writing or linking.
  // Setting it to -1 keeps the destructor from closing it twice.
  if (handle_ >= 0 && (state_ == State::placed || state_ == State::kept)) {
    host::files().close(handle_);
    handle_ = -1;
  }
}

void NewFile::discard() {
  if (state_ == State::named) {
    host::Held held;
    host::names().remove(hidden_);
    host::process().keep(hidden_);
  }
  // A placed or kept file is left alone, so the destructor can call this in any state.
  if (state_ == State::made || state_ == State::named)
    state_ = State::discarded;
}
