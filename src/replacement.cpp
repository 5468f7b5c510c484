#include "replacement.hpp"

namespace replacement {

using host::Error;
using host::FileState;
using map_name::RunNames;

namespace {

// Where no exchange in one step exists: the old map is renamed aside, the
// new one put in its place where nothing has come to stand meanwhile, and
// the old map's name goes.
Failure put_aside(const MapFile& map, const RunNames& names, NewFile& cleaned, Why& why) {
  if (Error error = host::names().rename(names.target, names.aside, false); !host::ok(error)) {
    cleaned.discard();
    return error == Error::exists
               ? why.because(Failure::cannot_write_map, cause::not_made(names.aside))
               : why.because(Failure::cannot_write_map, error);
  }
  // Where a file's number is its place in its folder (FAT on Windows), the
  // rename changed it: the aside name must lead to the map's own handle.
  FileState old;
  if (!host::ok(host::names().state_of(names.aside.c_str(), old)) || old.size != map.found().size ||
      !host::files().is_named(map.handle(), names.aside)) {
    host::names().rename(names.aside, names.target, false);
    cleaned.discard();
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  }
  Error error = cleaned.rename_to(names.target, false);
  if (!host::ok(error)) {
    // Something took the map's name just now: it stays.
    if (error != Error::exists)
      host::names().rename(names.aside, names.target, false);
    else
      host::names().remove(names.aside);
    cleaned.discard();
    return error == Error::exists ? why.because(Failure::cannot_write_map, cause::CHANGED)
                                  : why.because(Failure::cannot_write_map, error);
  }
  if (Error removed = host::names().remove(names.aside); !host::ok(removed))
    return why.because(Failure::cannot_write_folder, removed);
  return Failure::none;
}

}  // namespace

// The new file and the map trade names in one step; what then has the
// hidden name is what stood at the map's name. Where that was not the map
// as found (another program saved or changed it just now), they trade back.
Failure exchange(const MapFile& map, const RunNames& names, NewFile& cleaned, bool watched,
                 Why& why) {
  if (Error error = cleaned.link(); !host::ok(error))
    return why.because(Failure::cannot_write_map, error);
  Error error = cleaned.exchange_with(names.target);
  if (error == Error::unsupported) {
    if (!map.unwritten()) {
      cleaned.discard();
      return why.because(Failure::cannot_write_map, cause::CHANGED);
    }
    return put_aside(map, names, cleaned, why);
  }
  if (!host::ok(error)) {
    cleaned.discard();
    return why.because(Failure::cannot_write_map, error);
  }
  // What stood at the map's name, now at the hidden one, is proven the map
  // as the pass read it: the same file, not written since.
  FileState old;
  if (!host::ok(host::names().state_of(names.hidden_cleaned.c_str(), old)) ||
      !host::same_after_naming(map.found(), old) || old.modified != map.found().modified) {
    cleaned.take_back(names.target);
    return why.because(Failure::cannot_write_map, cause::CHANGED);
  }
  // A program that opened the old map for writing meanwhile waits in its
  // open, and would write the backup once it goes on: the map stays its own.
  if (watched && host::files().writer_waits(map.handle())) {
    cleaned.take_back(names.target);
    return why.because(Failure::cannot_write_map, cause::OPEN_FOR_WRITING);
  }
  // The old map's name; its file is the backup.
  if (Error removed = cleaned.remove_hidden(); !host::ok(removed))
    return why.because(Failure::cannot_write_folder, removed);
  return Failure::none;
}

}  // namespace replacement
