#include "map_file.hpp"

MapFile::~MapFile() {
  if (handle_ >= 0)
    host::files().close(handle_);
}

host::Error MapFile::open() {
  host::Error error = host::Error::none;
  handle_ = host::names().open_map(name_, writable_, error);
  if (handle_ < 0)
    return error;
  return host::files().state(handle_, found_);
}

// The lock follows the file, whatever name leads to it; the name must
// still lead to the file once it is locked.
host::Error MapFile::lock() {
  if (host::Error error = host::files().lock(handle_); error != host::Error::none)
    return error;
  if (host::Error error = refresh(); error != host::Error::none)
    return error;
  return still_as_found() ? host::Error::none : host::Error::busy;
}

bool MapFile::still_as_found() const {
  host::FileState by_handle, by_name;
  return host::files().state(handle_, by_handle) == host::Error::none &&
         host::unchanged(found_, by_handle) &&
         host::names().state_of(name_, by_name) == host::Error::none &&
         host::same_file(found_, by_name);
}

host::Error MapFile::refresh() {
  return host::files().state(handle_, found_);
}
