/*
 * Keeps a file system in memory, where names and open handles share ownership of file objects. A
 * write through a handle therefore shows under each name of the file, and a file whose last name
 * is gone lives on while a handle holds it. Calls that tests can make fail go through fault()
 * first, which logs them and returns the planned error before the file system is changed. Times
 * come from a counter that grows with each change, so later changes compare as later.
 */
#include "fake_host.hpp"

std::string& FakeHost::file(const std::string& name) {
  FilePtr& at = names_[name];
  // Looking up an unknown name has just inserted a null pointer, which must be filled before use.
  if (!at)
    at = new_file(1);
  return at->bytes;
}

// Names, bytes, marks and the can_ switches stay as the dead run left them. Clearing the handles
// drops the files that no name holds.
void FakeHost::restart() {
  // The point of death is compared with the length of the call log, so both are reset together.
  dies_at_ = 0;
  faults_.clear();
  calls.clear();
  held_at_call.clear();
  open.clear();
  holds = 0;
  removed_on_signal.clear();
  for (auto& [name, at] : names_)
    at->locked_by = -1;
}

long FakeHost::read(int handle, char* buffer, std::size_t size, Error& error) {
  if ((error = fault("read")) != Error::none || fail_reads) {
    // The general switch wins over a planned error, so the cause is then an I/O error.
    if (fail_reads)
      error = {Error::failed, host::Cause::io_error};
    return -1;
  }
  Open& at = open.at(handle);
  const std::string& data = at.file->bytes;
  // The smallest of the request, the short-read limit and what is left: with 10 bytes and the
  // offset at 8, a request for 4096 gives 2, and the next read gives 0, the end.
  std::size_t n = std::min({size, read_limit, data.size() - std::min(at.offset, data.size())});
  data.copy(buffer, n, at.offset);
  at.offset += n;
  return static_cast<long>(n);
}

long FakeHost::read_at(int handle, std::int64_t offset, char* buffer, std::size_t size) {
  if (fault("read_at") != Error::none || fail_reads)
    return -1;
  const std::string& data = open.at(handle).file->bytes;
  // An offset past the end is brought back to it, so 12 in a file of 10 bytes reads 0 bytes. The
  // handle's own offset is neither used nor moved.
  std::size_t at = std::min(static_cast<std::size_t>(offset), data.size());
  std::size_t n = std::min(size, data.size() - at);
  data.copy(buffer, n, at);
  return static_cast<long>(n);
}

FakeHost::Error FakeHost::write(int handle, const char* data, std::size_t size) {
  // Standard streams skip fault() and fail_writes, and are not logged as calls. Handles given out
  // here start at 10, so they can't collide.
  if (handle < 3) {
    write_sizes.push_back(size);
    console_output[handle].append(data, size);
    return Error::none;
  }
  if (Error error = fault("write"); error != Error::none)
    return error;
  if (fail_writes)
    return Error::no_space;
  write_sizes.push_back(size);
  Open& at = open.at(handle);
  // A mark that is set but not yet synced doesn't count here: sync() is what brings mark_on_disk
  // up to date.
  if (!at.file->mark_on_disk)
    written_unmarked.insert(at.file->number);
  std::string& bytes = at.file->bytes;
  // Grow first, since replace() throws when it starts past the end. Writing 3 bytes at offset 6 of
  // a 4-byte file makes 9 bytes, with zeros at 4 and 5.
  if (bytes.size() < at.offset + size)
    bytes.resize(at.offset + size);
  bytes.replace(at.offset, size, data, size);
  at.offset += size;
  touch(*at.file);
  return Error::none;
}

FakeHost::Error FakeHost::seek(int handle, std::int64_t offset) {
  if (Error error = fault("seek"); error != Error::none)
    return error;
  open.at(handle).offset = static_cast<std::size_t>(offset);
  return Error::none;
}

FakeHost::Error FakeHost::truncate_here(int handle) {
  if (Error error = fault("truncate_here"); error != Error::none)
    return error;
  Open& at = open.at(handle);
  at.file->bytes.resize(at.offset);
  touch(*at.file);
  return Error::none;
}

FakeHost::Error FakeHost::close(int handle) {
  // A planned failure is only reported at the end: the handle is closed and its lock released all
  // the same.
  Error error = fault("close");
  auto found = open.find(handle);
  // A dead run closes nothing; its handles and locks stay until restart().
  if (dies_at_ > 0 && calls.size() >= dies_at_)
    return error;
  if (found == open.end())
    return Error::failed;
  if (found->second.file->locked_by == handle)
    found->second.file->locked_by = -1;
  open.erase(found);
  return error;
}

FakeHost::Error FakeHost::state(int handle, host::FileState& state) {
  if (Error error = fault("state"); error != Error::none)
    return error;
  auto found = open.find(handle);
  if (found == open.end())
    return Error::failed;
  fill(*found->second.file, state);
  return Error::none;
}

FakeHost::Error FakeHost::lock(int handle) {
  if (Error error = fault("lock"); error != Error::none)
    return error;
  File& at = *open.at(handle).file;
  // Locks belong to handles, so a second handle on the same file is busy even within one run,
  // while locking again through the holder succeeds.
  if (at.locked_by >= 0 && at.locked_by != handle)
    return Error::busy;
  at.locked_by = handle;
  return Error::none;
}

FakeHost::Error FakeHost::carry_metadata(int, const host::FileState&, int to) {
  if (Error error = fault("carry_metadata"); error != Error::none)
    return error;
  changed(*open.at(to).file);
  return can_carry ? Error(Error::none) : Error(Error::denied);
}

FakeHost::Error FakeHost::carry_times(int from, int to) {
  if (Error error = fault("carry_times"); error != Error::none)
    return error;
  open.at(to).file->modified = open.at(from).file->modified;
  return Error::none;
}

// Works through read() and write(), so their calls are logged and can fail on their own too. Bytes
// count only once written, so a failed copy still tells how far it got.
host::Copied FakeHost::copy(int from, int to) {
  host::Copied copied;
  if (Error error = fault("copy"); error != Error::none) {
    copied.error = error;
    return copied;
  }
  char buffer[4096];
  Error error;
  for (long got; (got = read(from, buffer, sizeof buffer, error)) != 0;) {
    if (got < 0) {
      copied.error = Error::failed;
      copied.in_reading = true;
      return copied;
    }
    if (Error error = write(to, buffer, static_cast<std::size_t>(got)); error != Error::none) {
      copied.error = error;
      return copied;
    }
    copied.bytes += got;
  }
  return copied;
}

int FakeHost::open_read(const char* name, Error& error) {
  if ((error = fault("open_read")) != Error::none)
    return -1;
  return handle_named(name, error);
}

int FakeHost::open_map(const char* name, bool, Error& error) {
  if ((error = fault("open_map")) != Error::none)
    return -1;
  return handle_named(name, error);
}

int FakeHost::open_no_follow(const char* name, Error& error) {
  if ((error = fault("open_no_follow")) != Error::none)
    return -1;
  // Checked before handle_named(), which would follow the link.
  if (symlinks.count(name) || others.count(name)) {
    error = Error::not_found;
    return -1;
  }
  return handle_named(name, error);
}

FakeHost::Error FakeHost::read_mark(int handle, std::string& mark) {
  if (Error error = fault("read_mark"); error != Error::none)
    return error;
  if (!can_mark)
    return Error::unsupported;
  const File& at = *open.at(handle).file;
  // An unmarked file holds an empty mark, so the caller's string is emptied along with not_found.
  mark = at.mark;
  return at.marked ? Error(Error::none) : Error(Error::not_found);
}

FakeHost::Error FakeHost::write_mark(int handle, const std::string& mark) {
  if (Error error = fault("write_mark"); error != Error::none)
    return error;
  if (!can_mark)
    return Error::unsupported;
  File& at = *open.at(handle).file;
  // mark_on_disk is left alone: until the next sync, a write to this file still counts as
  // unmarked.
  at.mark = mark;
  at.marked = true;
  changed(at);
  return Error::none;
}

FakeHost::Error FakeHost::remove_mark(int handle) {
  if (Error error = fault("remove_mark"); error != Error::none)
    return error;
  File& at = *open.at(handle).file;
  if (at.marked)
    changed(at);
  at.marked = false;
  at.mark.clear();
  return Error::none;
}

// Leaves `error` untouched on success; the callers have already set it to none through fault().
// Each success is a new handle with its own offset, starting at 0.
int FakeHost::handle_named(const char* name, Error& error) {
  auto found = names_.find(followed(name));
  if (found == names_.end()) {
    error = Error::not_found;
    return -1;
  }
  return handle_on(found->second);
}

FakeHost::Error FakeHost::state_of(const char* name, host::FileState& state) {
  if (Error error = fault("state_of"); error != Error::none)
    return error;
  auto found = names_.find(followed(name));
  if (found == names_.end())
    return Error::not_found;
  fill(*found->second, state);
  return Error::none;
}

FakeHost::Error FakeHost::entry(const char* name, host::Entry& entry) {
  if (Error error = fault("entry"); error != Error::none)
    return error;
  entry = host::Entry{};
  // The file's facts come from where the links lead, but the kind below from the name itself. A
  // dangling link is thus a link with leads_to_file false.
  auto found = names_.find(followed(name));
  if (found != names_.end()) {
    entry.leads_to_file = true;
    fill(*found->second, entry.file);
  }
  if (symlinks.count(name))
    entry.kind = host::Kind::link;
  else if (others.count(name))
    entry.kind = host::Kind::other;
  else if (found != names_.end())
    entry.kind = host::Kind::regular;
  else if (is_folder(normal(name)))
    entry.kind = host::Kind::folder;
  return Error::none;
}

int FakeHost::create(const std::string&, const std::string& hidden, bool& named, Error& error) {
  // Set before the fault check, so the caller's flag has a value even on failure.
  named = !can_make_nameless;
  if ((error = fault("create")) != Error::none)
    return -1;
  FilePtr made = new_file(0);
  if (named) {
    if (has(hidden)) {
      error = Error::exists;
      return -1;
    }
    names_[hidden] = made;
    made->links = 1;
  }
  return handle_on(made);
}

FakeHost::Error FakeHost::link(int handle, const std::string& name) {
  if (Error error = fault("link"); error != Error::none)
    return error;
  FilePtr& at = open.at(handle).file;
  // A count of zero marks a file without a name. It may get its first name even where can_link is
  // false, which rules out only further names.
  bool nameless = at->links == 0;
  if (!can_link && !nameless)
    return Error::unsupported;
  if (has(name))
    return Error::exists;
  names_[name] = at;
  ++at->links;
  changed(*at);
  return Error::none;
}

FakeHost::Error FakeHost::rename(const std::string& from, const std::string& to, bool replace) {
  if (Error error = fault("rename"); error != Error::none)
    return error;
  // Must precede the lookups below, as names_[from] would insert a null file for an unknown name.
  if (!has(from))
    return Error::not_found;
  if (has(to) && !replace)
    return Error::exists;
  if (has(to) && names_[to] == names_[from]) {
    return Error::none;  // two names of one file: nothing happens
  }
  // The replaced file loses one link, but handles open on it, and its other names, still reach it.
  if (has(to))
    unlink(to);
  names_[to] = names_[from];
  names_.erase(from);
  if (renumbers_on_rename)
    names_[to]->number = ++numbers_;
  if (renames_stamp_time)
    touch(*names_[to]);
  else
    changed(*names_[to]);
  return Error::none;
}

FakeHost::Error FakeHost::exchange(const std::string& a, const std::string& b) {
  if (Error error = fault("exchange"); error != Error::none)
    return error;
  if (!can_exchange)
    return Error::unsupported;
  if (!has(a) || !has(b))
    return Error::not_found;
  // Only the names trade files: each file keeps its number, and open handles stay with the file
  // they had.
  std::swap(names_[a], names_[b]);
  changed(*names_[a]);
  changed(*names_[b]);
  return Error::none;
}

FakeHost::Error FakeHost::remove(const std::string& name) {
  if (Error error = fault("remove"); error != Error::none)
    return error;
  // Removes the link itself and leaves the file it leads to.
  if (symlinks.erase(name) || others.erase(name))
    return Error::none;
  if (!has(name))
    return Error::not_found;
  unlink(name);
  return Error::none;
}

bool FakeHost::list_folder(const std::string& folder, std::vector<std::string>& names) {
  std::string path = followed(normal(folder));
  if (!is_folder(path))
    return false;
  // A set, because several files below one subfolder would each add it.
  std::set<std::string> entries = {".", ".."};
  std::string prefix = path.empty() ? "" : path + "/";
  // Adds the first part of a name below the folder. With prefix "maps/", "maps/old/a.map" gives
  // "old" (from 5, length 8 - 5); with no further slash the length runs past the end and substr()
  // takes the rest.
  auto add_child = [&](const std::string& name) {
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      entries.insert(name.substr(prefix.size(), name.find('/', prefix.size()) - prefix.size()));
  };
  for (const auto& named : names_)
    add_child(named.first);
  for (const std::string& each : folders)
    add_child(each);
  for (const auto& link : symlinks)
    add_child(link.first);
  for (const std::string& each : others)
    add_child(each);
  names.insert(names.end(), entries.begin(), entries.end());
  return true;
}

FakeHost::FilePtr FakeHost::new_file(std::uint64_t links) {
  auto made = std::make_shared<File>();
  made->number = ++numbers_;
  made->links = links;
  touch(*made);
  return made;
}

FakeHost::Error FakeHost::fault(const std::string& call) {
  calls.push_back(call);
  held_at_call.push_back(holds > 0);
  // The log already includes this call, so die_at(3) lets two calls pass and fails the third and
  // those after it.
  if (dies_at_ > 0 && calls.size() >= dies_at_)
    return Error::failed;  // the run is dead: nothing it asks for happens
  // Runs before the search, so a fault the hook adds can strike this very call.
  if (before_call)
    before_call(call);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->call != call)
      continue;
    // With a skip of 2, two calls pass and the third fails. Passing over this entry lets a later
    // one for the same call still apply.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied out first, as erasing the entry ends its life.
    Error error = it->error;
    if (!it->from_then_on)
      faults_.erase(it);
    return error;
  }
  return Error::none;
}

bool FakeHost::is_folder(const std::string& path) const {
  if (path.empty() || folders.count(path))
    return true;
  // The slash in the comparison keeps "map" from counting as a folder because of "maps/a.map".
  for (const auto& named : names_)
    if (named.first.compare(0, path.size() + 1, path + "/") == 0)
      return true;
  return false;
}
