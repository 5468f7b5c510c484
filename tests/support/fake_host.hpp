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
    std::string mark;
    bool marked = false;
    bool mark_on_disk = false;  // as of the last sync of the file
    std::uint32_t owner = 0;    // 0: the runner's, and the map's unless set otherwise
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
  bool renames_stamp_time = false;   // as FAT through FUSE: a renamed file is modified now
  bool renumbers_on_rename = false;  // as FAT on Windows: a file's number is its place
  bool folds_case = false;           // names compare as Windows compares them (ASCII here)
  bool can_mark = true;              // the file system keeps the mark of a rewrite
  bool can_watch = true;             // the host can watch for writers of the map
  bool writer_holds = false;         // another program has the map open for writing
  bool one_handle = false;           // as on Windows: the map's one handle reads and writes
  std::set<std::string> read_only;   // names this process may not write
  std::set<std::string> folders;     // besides those that hold files
  std::map<std::string, std::string> symlinks;  // a name that is a link, and where it leads
  std::set<std::string> others;                 // names of FIFOs, devices, sockets
  std::set<std::uint64_t> written_unmarked;     // files written with no mark on the disk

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
  const std::deque<host::Text>* written_on_signal = nullptr;
  std::size_t group_size = 1;  // maps a run may hold open at once
  bool syncs_whole = false;    // the file system can be synced as a whole
  bool writer_came = false;
  int folders_released = 0;
  host::Console console_facts;       // what standard_console() tells
  std::vector<std::string> prompts;  // each wait for a key, by its prompt

  // The file at a name, made empty where there is none.
  std::string& file(const std::string& name);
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
  // The file at `name` carries the mark of a rewrite, on the disk.
  void set_mark(const std::string& name, const std::string& mark) {
    File& at = *names_.at(name);
    at.mark = mark;
    at.marked = at.mark_on_disk = true;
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
  void restart();

  // Files.

  long read(int handle, char* buffer, std::size_t size, Error& error) override;
  long read_at(int handle, std::int64_t offset, char* buffer, std::size_t size) override;
  Error write(int handle, const char* data, std::size_t size) override;
  Error seek(int handle, std::int64_t offset) override;
  Error truncate_here(int handle) override;
  Error sync(int handle) override {
    if (Error error = fault("sync"); error != Error::none)
      return error;
    if (fail_sync)
      return Error::failed;
    if (auto found = open.find(handle); found != open.end())
      found->second.file->mark_on_disk = found->second.file->marked;
    return Error::none;
  }
  Error sync_file_system(int handle) override {
    if (!syncs_whole)
      return Error::unsupported;
    if (Error error = fault("sync_file_system"); error != Error::none)
      return error;
    if (fail_sync)
      return Error::failed;
    for (auto& handle_open : open)
      handle_open.second.file->mark_on_disk = handle_open.second.file->marked;
    (void)handle;
    return Error::none;
  }
  Error close(int handle) override;
  bool is_console(int) override { return console; }
  Error state(int handle, host::FileState& state) override;
  Error lock(int handle) override;
  Error carry_metadata(int, const host::FileState&, int to) override;
  Error carry_times(int from, int to) override;
  host::Copied copy(int from, int to) override;
  Error guard_writes(int, bool& guarded) override {
    guarded = can_guard;
    return fault("guard_writes");
  }
  Error watch_writers(int) override {
    if (Error error = fault("watch_writers"); error != Error::none)
      return error;
    return !can_watch ? Error::unsupported : writer_holds ? Error::busy : Error::none;
  }
  bool writer_waits(int) override { return fault("writer_waits") != Error::none || writer_came; }
  void end_guard(int) override { fault("end_guard"); }
  int reopen(int handle, const char*, bool, Error& error) override {
    if ((error = fault("reopen")) != Error::none)
      return -1;
    return one_handle ? handle : handle_on(open.at(handle).file);
  }
  bool owned_alike(int handle, int map) override {
    const File& file = *open.at(handle).file;
    return file.owner == 0 || file.owner == open.at(map).file->owner;
  }
  Error read_mark(int handle, std::string& mark) override;
  Error write_mark(int handle, const std::string& mark) override;
  Error remove_mark(int handle) override;

  // Names.

  int open_read(const char* name, Error& error) override;
  int open_map(const char* name, bool, Error& error) override;
  bool is_named(int handle, const std::string& name) override {
    auto found = names_.find(followed(name));
    return found != names_.end() && open.count(handle) && found->second == open.at(handle).file;
  }
  int open_no_follow(const char* name, Error& error) override;
  std::string dangling_target(const char*) override { return ""; }
  Error state_of(const char* name, host::FileState& state) override;
  Error entry(const char* name, host::Entry& entry) override;
  std::string resolve(const char* name) override {
    std::string to = followed(name);
    return has(to) ? to : "";
  }
  Error may_write(const char* name) override {
    return read_only.count(name) ? Error(Error::denied, host::Cause::permission_denied)
                                 : Error(Error::none);
  }
  std::size_t longest_name(const std::string&) override { return 255; }
  std::size_t length_of(const std::string& name) override { return name.size(); }
  int create(const std::string&, const std::string& hidden, bool& named, Error& error) override;
  Error link(int handle, const std::string& name) override;
  Error rename(const std::string& from, const std::string& to, bool replace) override;
  Error exchange(const std::string& a, const std::string& b) override;
  Error remove(const std::string& name) override;
  Error sync_folder(const std::string&) override { return fault("sync_folder"); }
  void release_folders() override { ++folders_released; }

  bool exists(const char* name) override {
    std::string path = normal(name);
    return has(path) || is_folder(path) || symlinks.count(path) || others.count(path);
  }
  bool list_folder(const std::string& folder, std::vector<std::string>& names) override;
  bool is_separator(char c) override { return c == '/'; }
  std::uint32_t folded(std::uint32_t code) override {
    return folds_case && code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
  }

  // The process.

  std::vector<std::string> command_words(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::string long_name(const std::string& name) override { return name; }
  bool console_lines_in_crlf() override { return console_crlf; }
  std::string shown_name(const std::string& name, int) override { return name; }
  void hold() override { ++holds; }
  void release() override { --holds; }
  void remove_on_signal(const std::string& name) override { removed_on_signal.insert(name); }
  void keep_on_signal(const std::string& name) override { removed_on_signal.erase(name); }
  void remove_after_sync_on_signal(const std::string& name) override {
    removed_on_signal.insert(name);
  }
  void write_on_signal(const std::deque<host::Text>* texts) override { written_on_signal = texts; }
  void restore_on_signal(const std::string& hidden, const std::string&, bool) override {
    removed_on_signal.insert(hidden);
  }
  void keep_parked_on_signal(const std::string& hidden) override {
    removed_on_signal.erase(hidden);
  }
  void sync_on_signal(const std::string&) override {}
  std::size_t maps_at_once() override { return group_size; }
  host::Console standard_console() override { return console_facts; }
  void wait_for_key(const std::string& prompt) override { prompts.push_back(prompt); }

 private:
  struct Fault {
    std::string call;
    Error error;
    int skip;
    bool from_then_on;
  };

  FilePtr new_file(std::uint64_t links);
  int handle_on(const FilePtr& at) {
    open[next_handle_] = {at, 0};
    return next_handle_++;
  }
  int handle_named(const char* name, Error& error);
  // Where the name's links lead.
  std::string followed(const std::string& name) const {
    std::string at = name;
    for (int hops = 0; hops < 40 && symlinks.count(at); ++hops)
      at = symlinks.at(at);
    return at;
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
  Error fault(const std::string& call);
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
  bool is_folder(const std::string& path) const;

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

// Puts a host in place of the one in use for as long as it lives.
class UsingHost {
 public:
  explicit UsingHost(host::Host& replacement) : before_(host::use(&replacement)) {}
  ~UsingHost() { host::use(before_); }
  UsingHost(const UsingHost&) = delete;
  UsingHost& operator=(const UsingHost&) = delete;

 private:
  host::Host* before_;
};

#endif
