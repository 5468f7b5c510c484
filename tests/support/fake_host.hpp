// An in-memory host: a small file system of names and files (so a file may
// have several names), where any call can be made to fail, once or from
// then on, and where the run can be stopped dead at any call, as a crash
// stops it, to see what it leaves.
#ifndef VANTREL_FAKE_HOST_HPP
#define VANTREL_FAKE_HOST_HPP

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host.hpp"
#include "text_stream.hpp"

struct FakeHost : host::Host {
  using Error = host::Error;

  struct File {
    std::string bytes;
    std::uint64_t number = 0;
    std::uint64_t links = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    int locked_by = -1;
  };
  using FilePtr = std::shared_ptr<File>;

  struct Open {
    FilePtr file;
    std::size_t offset = 0;
  };

  // What the file system can do.
  bool can_make_nameless = true;
  bool can_link = true;
  bool can_exchange = true;
  bool can_carry = true;
  bool can_guard = true;
  std::set<std::string> read_only;  // names this process may not write
  std::set<std::string> folders;    // besides those that hold files

  // For the tests of the streams.
  std::size_t read_limit = text::BLOCK;  // short reads when smaller
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_sync = false;
  bool console = false;
  bool console_crlf = true;
  std::vector<std::size_t> write_sizes;  // every write, in order
  std::map<int, std::string> console_output;

  // Every call, by name, in order; and which of them came while signals
  // were held.
  std::vector<std::string> calls;
  std::vector<bool> held_at_call;
  // Called before every call with its name: another program acting meanwhile.
  std::function<void(const std::string& call)> before_call;
  int holds = 0;
  std::set<std::string> removed_on_signal;
  bool writer_came = false;

  // The file at a name, made empty where there is none.
  std::string& file(const std::string& name) {
    FilePtr& at = names_[name];
    if (!at)
      at = new_file(1);
    return at->bytes;
  }
  bool has(const std::string& name) const { return names_.count(name) > 0; }
  // Every name with its file's bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& [name, at] : names_)
      all[name] = at->bytes;
    return all;
  }
  const File& file_at(const std::string& name) const { return *names_.at(name); }
  // Gives the file at `name` a second name.
  void hard_link(const std::string& name, const std::string& other) {
    names_[other] = names_.at(name);
    ++names_[other]->links;
  }
  // A new file of that name, open for writing: for tests of writing.
  int open_new(const std::string& name) {
    file(name).clear();
    return handle_on(names_[name]);
  }

  // The call of that name fails with `error`: after `skip` calls of it
  // have passed, once or from then on.
  void fail(const std::string& call, Error error, int skip = 0, bool from_then_on = false) {
    faults_.push_back({call, error, skip, from_then_on});
  }
  // From the `n`th call on (counted from 1), every call fails and changes
  // nothing: the run is dead.
  void die_at(std::size_t n) { dies_at_ = n; }
  // What is left for the next run once a dead one is gone: its handles,
  // locks and files without a name go.
  void restart() {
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

  // Files.

  long read(int handle, char* buffer, std::size_t size) override {
    if (fault("read") != Error::none || fail_reads)
      return -1;
    Open& at = open.at(handle);
    const std::string& data = at.file->bytes;
    std::size_t n = std::min({size, read_limit, data.size() - std::min(at.offset, data.size())});
    data.copy(buffer, n, at.offset);
    at.offset += n;
    return static_cast<long>(n);
  }
  long read_at(int handle, std::int64_t offset, char* buffer, std::size_t size) override {
    if (fault("read_at") != Error::none || fail_reads)
      return -1;
    const std::string& data = open.at(handle).file->bytes;
    std::size_t at = std::min(static_cast<std::size_t>(offset), data.size());
    std::size_t n = std::min(size, data.size() - at);
    data.copy(buffer, n, at);
    return static_cast<long>(n);
  }
  Error write(int handle, const char* data, std::size_t size) override {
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
    std::string& bytes = at.file->bytes;
    if (bytes.size() < at.offset + size)
      bytes.resize(at.offset + size);
    bytes.replace(at.offset, size, data, size);
    at.offset += size;
    touch(*at.file);
    return Error::none;
  }
  Error seek(int handle, std::int64_t offset) override {
    if (Error error = fault("seek"); error != Error::none)
      return error;
    open.at(handle).offset = static_cast<std::size_t>(offset);
    return Error::none;
  }
  Error truncate_here(int handle) override {
    if (Error error = fault("truncate_here"); error != Error::none)
      return error;
    Open& at = open.at(handle);
    at.file->bytes.resize(at.offset);
    touch(*at.file);
    return Error::none;
  }
  Error sync(int) override {
    if (Error error = fault("sync"); error != Error::none)
      return error;
    return fail_sync ? Error::failed : Error::none;
  }
  Error close(int handle) override {
    Error error = fault("close");
    auto found = open.find(handle);
    if (dies_at_ > 0 && calls.size() >= dies_at_)
      return error;
    if (found == open.end())
      return Error::failed;
    if (found->second.file->locked_by == handle)
      found->second.file->locked_by = -1;
    open.erase(found);
    return error;
  }
  bool is_console(int) override { return console; }
  Error state(int handle, host::FileState& state) override {
    if (Error error = fault("state"); error != Error::none)
      return error;
    auto found = open.find(handle);
    if (found == open.end())
      return Error::failed;
    fill(*found->second.file, state);
    return Error::none;
  }
  Error lock(int handle) override {
    if (Error error = fault("lock"); error != Error::none)
      return error;
    File& at = *open.at(handle).file;
    if (at.locked_by >= 0 && at.locked_by != handle)
      return Error::busy;
    at.locked_by = handle;
    return Error::none;
  }
  Error carry_metadata(int, int to) override {
    if (Error error = fault("carry_metadata"); error != Error::none)
      return error;
    changed(*open.at(to).file);
    return can_carry ? Error::none : Error::denied;
  }
  Error carry_times(int from, int to) override {
    if (Error error = fault("carry_times"); error != Error::none)
      return error;
    open.at(to).file->modified = open.at(from).file->modified;
    return Error::none;
  }
  host::Copied copy(int from, int to) override {
    host::Copied copied;
    if (Error error = fault("copy"); error != Error::none) {
      copied.error = error;
      return copied;
    }
    char buffer[4096];
    for (long got; (got = read(from, buffer, sizeof buffer)) != 0;) {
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
  Error guard_writes(int handle, int& writing, bool& guarded) override {
    writing = handle;
    guarded = can_guard;
    return fault("guard_writes");
  }
  bool writer_waits(int) override { return fault("writer_waits") != Error::none || writer_came; }
  void end_guard(int, int) override { fault("end_guard"); }

  // Names.

  int open_read(const char* name, Error& error) override {
    if ((error = fault("open_read")) != Error::none)
      return -1;
    auto found = names_.find(name);
    if (found == names_.end()) {
      error = Error::not_found;
      return -1;
    }
    return handle_on(found->second);
  }
  int open_map(const char* name, bool& writable, Error& error) override {
    writable = !read_only.count(name);
    if ((error = fault("open_map")) != Error::none)
      return -1;
    auto found = names_.find(name);
    if (found == names_.end()) {
      error = Error::not_found;
      return -1;
    }
    return handle_on(found->second);
  }
  Error state_of(const char* name, host::FileState& state) override {
    if (Error error = fault("state_of"); error != Error::none)
      return error;
    auto found = names_.find(name);
    if (found == names_.end())
      return Error::not_found;
    fill(*found->second, state);
    return Error::none;
  }
  Error entry(const char* name, host::Entry& entry) override {
    if (Error error = fault("entry"); error != Error::none)
      return error;
    entry = host::Entry{};
    auto found = names_.find(name);
    if (found != names_.end()) {
      entry.kind = host::Kind::regular;
      entry.leads_to_file = true;
      fill(*found->second, entry.file);
    } else if (is_folder(normal(name))) {
      entry.kind = host::Kind::folder;
    }
    return Error::none;
  }
  std::string resolve(const char* name) override { return has(name) ? name : ""; }
  bool may_write(const char* name) override { return !read_only.count(name); }
  std::size_t longest_name(const std::string&) override { return 255; }
  int create(const std::string&, const std::string& hidden, bool& named, Error& error) override {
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
  Error link(int handle, const std::string& name) override {
    if (Error error = fault("link"); error != Error::none)
      return error;
    FilePtr& at = open.at(handle).file;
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
  Error rename(const std::string& from, const std::string& to, bool replace) override {
    if (Error error = fault("rename"); error != Error::none)
      return error;
    if (!has(from))
      return Error::not_found;
    if (has(to) && !replace)
      return Error::exists;
    if (has(to) && names_[to] == names_[from]) {
      return Error::none;  // two names of one file: nothing happens
    }
    if (has(to))
      unlink(to);
    names_[to] = names_[from];
    names_.erase(from);
    changed(*names_[to]);
    return Error::none;
  }
  Error exchange(const std::string& a, const std::string& b) override {
    if (Error error = fault("exchange"); error != Error::none)
      return error;
    if (!can_exchange)
      return Error::unsupported;
    if (!has(a) || !has(b))
      return Error::not_found;
    std::swap(names_[a], names_[b]);
    changed(*names_[a]);
    changed(*names_[b]);
    return Error::none;
  }
  Error remove(const std::string& name) override {
    if (Error error = fault("remove"); error != Error::none)
      return error;
    if (!has(name))
      return Error::not_found;
    unlink(name);
    return Error::none;
  }
  Error sync_folder(const std::string&) override { return fault("sync_folder"); }

  bool exists(const char* name) override {
    std::string path = normal(name);
    return has(path) || is_folder(path);
  }
  bool list_folder(const std::string& folder, std::vector<std::string>& names) override {
    std::string path = normal(folder);
    if (!is_folder(path))
      return false;
    std::set<std::string> entries = {".", ".."};
    std::string prefix = path.empty() ? "" : path + "/";
    auto add_child = [&](const std::string& name) {
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
        entries.insert(name.substr(prefix.size(), name.find('/', prefix.size()) - prefix.size()));
    };
    for (const auto& named : names_)
      add_child(named.first);
    for (const std::string& each : folders)
      add_child(each);
    names.insert(names.end(), entries.begin(), entries.end());
    return true;
  }
  bool is_separator(char c) override { return c == '/'; }

  // The process.

  std::vector<std::string> command_words(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::string long_name(const std::string& name) override { return name; }
  bool console_lines_in_crlf() override { return console_crlf; }
  void hold() override { ++holds; }
  void release() override { --holds; }
  void remove_on_signal(const std::string& name) override { removed_on_signal.insert(name); }
  void keep(const std::string& name) override { removed_on_signal.erase(name); }

 private:
  struct Fault {
    std::string call;
    Error error;
    int skip;
    bool from_then_on;
  };

  FilePtr new_file(std::uint64_t links) {
    auto made = std::make_shared<File>();
    made->number = ++numbers_;
    made->links = links;
    touch(*made);
    return made;
  }
  int handle_on(const FilePtr& at) {
    open[next_handle_] = {at, 0};
    return next_handle_++;
  }
  void touch(File& at) { at.modified = at.changed = ++clock_; }
  void changed(File& at) { at.changed = ++clock_; }
  void unlink(const std::string& name) {
    --names_[name]->links;
    changed(*names_[name]);
    names_.erase(name);
  }
  static void fill(const File& at, host::FileState& state) {
    state.regular = true;
    state.device = 1;
    state.number = at.number;
    state.size = static_cast<std::int64_t>(at.bytes.size());
    state.modified = at.modified;
    state.changed = at.changed;
    state.links = at.links;
  }
  // Counts the call; the failure it meets, if any.
  Error fault(const std::string& call) {
    calls.push_back(call);
    held_at_call.push_back(holds > 0);
    if (dies_at_ > 0 && calls.size() >= dies_at_)
      return Error::failed;  // the run is dead: nothing it asks for happens
    if (before_call)
      before_call(call);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->call != call)
        continue;
      if (it->skip > 0) {
        --it->skip;
        continue;
      }
      Error error = it->error;
      if (!it->from_then_on)
        faults_.erase(it);
      return error;
    }
    return Error::none;
  }
  // The name without "./" parts, repeated or trailing separators.
  static std::string normal(const std::string& name) {
    std::string path;
    std::size_t at = 0;
    while (at <= name.size()) {
      std::size_t end = std::min(name.find('/', at), name.size());
      std::string part = name.substr(at, end - at);
      if (!part.empty() && part != ".")
        path += (path.empty() ? "" : "/") + part;
      at = end + 1;
    }
    return path;
  }
  bool is_folder(const std::string& path) const {
    if (path.empty() || folders.count(path))
      return true;
    for (const auto& named : names_)
      if (named.first.compare(0, path.size() + 1, path + "/") == 0)
        return true;
    return false;
  }

 public:
  std::map<int, Open> open;

 private:
  std::map<std::string, FilePtr> names_;
  std::vector<Fault> faults_;
  std::size_t dies_at_ = 0;
  std::uint64_t numbers_ = 0;
  std::int64_t clock_ = 0;
  int next_handle_ = 10;
};

#endif
