// The map as the run found it: its handle, its lock and its state.
//
//   MapFile map(name);
//   map.open()              the regular file the name leads to, for
//                           reading only, so that a second run opening it
//                           breaks no lease of this one; write_error()
//                           tells whether the run may write it. Or
//                           map.open_by(other), the same by another name
//   map.lock()              no other run works on it until this one ends
//   map.still_as_found()    before each step that relies on it: the name
//                           leads to it, and no one has written it since
//   map.open_for_writing()  before the run writes it: the same file through
//                           a handle for writing, which takes the lock over
//   map.refresh()           after the run itself changed it (a put-back);
//   refresh_after_naming(map, why)   after it gave or took a name of the
//                           map's file, or marked it: still the same file
//                           of the same size
//
// The handle, and with it the lock, stays open as long as the object;
// nothing else closes it.
#ifndef VANTREL_MAP_FILE_HPP
#define VANTREL_MAP_FILE_HPP

#include <string>

#include "failure.hpp"
#include "host.hpp"

class MapFile {
 public:
  // A map the run only reads (`to_change` false) is opened so that every
  // other program may go on using it as it will.
  explicit MapFile(const std::string& name, bool to_change = true)
      : name_(name), to_change_(to_change) {}
  ~MapFile();
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;

  host::Error open() { return open_by(name_); }
  host::Error open_by(const std::string& name);
  // The lock follows the file, whatever name leads to it.
  host::Error lock();
  bool still_as_found() const;
  // Whether no one wrote it since, its name aside: where the step after
  // proves what the name leads to itself (an exchange), or works through
  // the handle alone (a link of the file).
  bool unwritten() const;
  // The same, and the state it read is the one found from now on: the
  // newest owner, group and permission bits, for the new map to carry.
  bool confirm_unwritten();
  // The name leads to it: all of still_as_found but the handle's state,
  // just after found() was refreshed.
  bool named_so() const;
  // busy where another run took the lock in the moment it passed over, or
  // where the map changed meanwhile: changed() tells which.
  host::Error open_for_writing() { return reopen(true); }
  // Back to a handle for reading only, as before the run wrote it.
  host::Error open_for_reading() { return reopen(false); }
  bool writing() const { return writing_; }
  host::Error refresh();
  // A run of this group gave, took or moved a name of the map's file: its
  // times and links may change by that, not its bytes. From now on it is
  // as found while its identity, size and bytes' time are.
  void named_by_run() { named_by_run_ = true; }

  const char* name() const { return name_.c_str(); }
  int handle() const { return handle_; }
  // none where the run may write it, else why not.
  host::Error write_error() const { return write_error_; }
  const host::FileState& found() const { return found_; }
  // The last passing over found the file changed, or another at the name.
  bool changed() const { return changed_; }
  // How many other names the file system split from the map when the run
  // opened it for writing (a copy-up): they keep the text it had.
  std::uint64_t split() const { return split_; }

 private:
  host::Error reopen(bool writing);
  // still_as_found, giving the state it read by the handle.
  bool as_found(host::FileState& by_handle) const;
  bool unchanged(const host::FileState& before, const host::FileState& now) const;
  bool copied_up(int copy, host::FileState& copy_state) const;

  std::string name_;
  bool to_change_;
  int handle_ = -1;
  host::Error write_error_;
  bool writing_ = false;
  bool changed_ = false;
  bool named_by_run_ = false;
  std::uint64_t split_ = 0;
  host::FileState found_;
};

// The map's state read anew after the run itself gave or took a name of its
// file, or marked it, which changes its times: still the same file, of the
// same size, or the failure that says why not.
Failure refresh_after_naming(MapFile& map, Why& why);

// What a failure to pass the map over to a handle for reading or writing
// says: another run took the lock in the moment it passed over, another
// program changed the map or holds it open, or what the host said.
Failure reopen_failure(const MapFile& map, host::Error error, Why& why);

// A file of the runner or of the map's owner at `name`, opened without
// following a link; -1 where there is none: another user's file proves
// nothing.
int open_own(const MapFile& map, const std::string& name);

#endif
