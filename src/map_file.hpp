// The map as the run found it: its handle, its lock and its state.
//
//   MapFile map(name);
//   map.open()            the regular file the name leads to, for reading,
//                         and for writing where the run may (writable());
//                         or map.open_by(other), the same by another name
//   map.lock()            no other run works on it until this one ends
//   map.still_as_found()  before each step that relies on it: the name
//                         leads to it, and no one has written it since
//   map.refresh()         after the run itself changed it (a link, a put-back)
//
// The handle, and with it the lock, stays open as long as the object;
// nothing else closes it.
#ifndef VANTREL_MAP_FILE_HPP
#define VANTREL_MAP_FILE_HPP

#include <string>

#include "host.hpp"

class MapFile {
 public:
  explicit MapFile(const std::string& name) : name_(name) {}
  ~MapFile();
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;

  host::Error open() { return open_by(name_); }
  host::Error open_by(const std::string& name);
  // The lock follows the file, whatever name leads to it.
  host::Error lock();
  bool still_as_found() const;
  host::Error refresh();

  const char* name() const { return name_.c_str(); }
  int handle() const { return handle_; }
  bool writable() const { return writable_; }
  const host::FileState& found() const { return found_; }

 private:
  std::string name_;
  int handle_ = -1;
  bool writable_ = false;
  host::FileState found_;
};

#endif
