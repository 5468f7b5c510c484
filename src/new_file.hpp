// The files and names a run makes, which go again should a signal end the
// run before they are settled; the one place that tells the host which
// names those are.
//
// A name the run gave a file, as a lock file's:
//
//   NewName name;
//   name.link(handle, "x")   the open file gets the name       (held)
//   then one of
//     name.remove()          it goes again
//     name.keep()            it stays, whatever happens to the run
//     name.given_up()        it leads to another file now: not the run's to remove
//
// A new file that takes a name only once it is whole, as a temporary file:
//
//   NewFile file;
//   file.create(folder, hidden)   made, without a name where the system
//                                 can, else under `hidden`      (made)
//   ... written through file.handle(), then file.sync() ...
//   file.link()                   it gets its hidden name      (named)
//   then one of
//     file.rename_to(name)        it takes `name`'s place      (placed)
//     file.exchange_with(name)    it and the file at `name` trade names:
//                                 that file now has the hidden name,
//                                 and take_back() or remove_hidden() settle it
//     file.discard()              its name, if any, goes       (discarded)
//     file.keep()                 its name stays               (kept)
//   and, once it has a name, file.close() may let go of it before the object goes.
//
// Each step that makes or moves a name holds the ending signals while it
// runs, so that no name is left half made. A name not settled goes when
// its object does; a handle is closed when its object goes.
// An older file set aside at a hidden name, until the run settles whether
// it goes or comes back:
//
//   Parked parked;
//   parked.park(name, hidden)     it is renamed to `hidden`, which must be
//                                 free (renamed back should a signal end
//                                 the run, once the run's new names went)
//   or parked.traded(name, hidden)   the file at `hidden` just traded
//                                 places with it, in one step (traded back)
//   then one of
//     parked.replaced()           a signal now removes it once the map's
//                                 new name is on the disk
//     parked.remove()             it goes
//     parked.restore()            it goes back to its name, where that is
//                                 free
//
// Unsettled, it goes back to its name when it goes; once replaced, where
// it is, for the next run.
#ifndef VANTREL_NEW_FILE_HPP
#define VANTREL_NEW_FILE_HPP

#include <string>

#include "host.hpp"

class NewName {
 public:
  NewName() = default;
  ~NewName() { remove(); }
  NewName(const NewName&) = delete;
  NewName& operator=(const NewName&) = delete;

  host::Error link(int handle, const std::string& name);
  // The host has just made a file under `name`, with the signals held.
  void made(const std::string& name);
  host::Error remove();
  void keep();
  void given_up();
  // A signal leaves the name; remove() still takes it.
  void outlast_signals();
  bool held() const { return held_; }

 private:
  void kept();

  std::string name_;
  bool held_ = false;
};

class Parked {
 public:
  Parked() = default;
  ~Parked();
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;

  host::Error park(const std::string& name, const std::string& hidden);
  void traded(const std::string& name, const std::string& hidden);
  void replaced();
  host::Error remove();
  host::Error restore();
  // It stays set aside, whatever becomes of the run, for the next run.
  void leave() {
    if (held_)
      kept();
  }

 private:
  bool waits() const { return held_ || replaced_; }
  void kept();

  std::string hidden_;
  std::string name_;
  bool held_ = false;      // put back on a signal
  bool traded_ = false;    // by trading places again
  bool replaced_ = false;  // left for the next run
};

class NewFile {
 public:
  enum class State { none, made, named, placed, discarded, kept };

  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  host::Error create(const std::string& folder, const std::string& hidden);
  host::Error sync();
  host::Error link();
  host::Error rename_to(const std::string& name, bool replace = true);
  host::Error exchange_with(const std::string& name);
  // After an exchange: the two trade back, and the new file's name goes.
  host::Error take_back(const std::string& name);
  // After an exchange: the file that was at the name, now at the hidden
  // name, goes.
  host::Error remove_hidden();
  host::Error discard();
  // Its name stays, whatever happens to the run (a journal that must be
  // put back by the next run).
  void keep();
  // A signal leaves its name; discard() still takes it.
  void outlast_signals() { name_.outlast_signals(); }
  // Lets go of the handle once the file has a name: the file and its name
  // stay as they are.
  void close();

  int handle() const { return handle_; }
  State state() const { return state_; }
  const std::string& hidden() const { return hidden_; }

 private:
  void placed();

  int handle_ = -1;
  State state_ = State::none;
  std::string hidden_;
  NewName name_;
};

#endif
