#include "map_file.hpp"

MapFile::~MapFile() {
  if (handle_ >= 0)
    host::files().close(handle_);
}

host::Error MapFile::open_by(const std::string& name) {
  host::Error error = host::Error::none;
  handle_ = host::names().open_map(name.c_str(), writable_, error);
  if (handle_ < 0)
    return error;
  return host::files().state(handle_, found_);
}

host::Error MapFile::lock() {
  if (host::Error error = host::files().lock(handle_); error != host::Error::none)
    return error;
  return refresh();
}

bool MapFile::still_as_found() const {
  host::FileState by_handle, by_name;
  return host::files().state(handle_, by_handle) == host::Error::none &&
         host::unchanged(found_, by_handle) &&
         host::names().state_of(name_.c_str(), by_name) == host::Error::none &&
         host::same_file(found_, by_name);
}

host::Error MapFile::refresh() {
  return host::files().state(handle_, found_);
}
