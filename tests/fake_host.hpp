// An in-memory host: files are byte strings, and any call can be made to fail.
#ifndef VANTREL_FAKE_HOST_HPP
#define VANTREL_FAKE_HOST_HPP

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host.hpp"
#include "text_stream.hpp"

// An open handle is a name and an offset, and each read or write looks the bytes up in `files` by
// that name. Handles on one name therefore share its bytes but keep their own positions. The
// fields are open to a test, which can lay out files, switch failures on and look at the results.
struct FakeHost : Host {
  struct Open {
    std::string name;
    std::size_t offset;
  };
  std::map<std::string, std::string> files;  // by name, folders separated by '/'
  std::set<std::string> folders;             // besides those that hold files
  std::map<int, Open> open;
  // Console writes are listed too; a write refused by fail_writes is not.
  std::vector<std::size_t> write_sizes;  // every write, in order
  std::map<int, std::string> console_output;
  // At the default, a request for 65536 bytes gets at most 16384, so callers must read on until
  // they get 0.
  std::size_t read_limit = text::BLOCK;  // short reads when smaller
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_sync = false;
  bool console = false;
  // Only ever grows, so a closed handle's number is not given out again, and stays clear of the
  // numbers below 10 that `write` takes for the console.
  int next_handle = 10;

  int open_read(const char* name) override {
    if (!files.count(name))
      return -1;
    open[next_handle] = {name, 0};
    return next_handle++;
  }
  int open_regular(const char* name) override { return open_read(name); }
  int open_in_place(const char* name) override { return open_read(name); }
  // A new file of that name, open for writing: for tests of writing.
  int open_new(const char* name) {
    // Creates the entry or empties it; without it open_read would refuse a new name.
    files[name].clear();
    return open_read(name);
  }
  long read(int handle, char* buffer, std::size_t size) override {
    if (fail_reads)
      return -1;
    Open& at = open.at(handle);
    const std::string& data = files[at.name];
    // With 10 bytes in the file and the offset at 8, a request for 4 gives 2, and the next one
    // gives 0, the end.
    std::size_t n = std::min({size, read_limit, data.size() - std::min(at.offset, data.size())});
    data.copy(buffer, n, at.offset);
    at.offset += n;
    return static_cast<long>(n);
  }
  bool write(int handle, const char* data, std::size_t size) override {
    // Tested before fail_writes, so console output still arrives while writes to files fail.
    if (handle < 10) {
      write_sizes.push_back(size);
      console_output[handle].append(data, size);
      return true;
    }
    if (fail_writes)
      return false;
    write_sizes.push_back(size);
    Open& at = open.at(handle);
    std::string& bytes = files[at.name];
    // Grows only as needed: 4 bytes written at offset 8 of a 10-byte file make it 12 long, while a
    // write inside the file keeps what follows.
    if (bytes.size() < at.offset + size)
      bytes.resize(at.offset + size);
    bytes.replace(at.offset, size, data, size);
    at.offset += size;
    return true;
  }
  bool seek(int handle, std::int64_t offset) override {
    open.at(handle).offset = static_cast<std::size_t>(offset);
    return true;
  }
  bool truncate_here(int handle) override {
    files[open.at(handle).name].resize(open.at(handle).offset);
    return true;
  }
  bool sync(int) override { return !fail_sync; }
  bool close(int handle) override { return open.erase(handle) == 1; }
  bool is_console(int) override { return console; }

  bool state(int handle, FileState& state) override {
    // The count comes first because open[handle] would add an entry for an unknown handle.
    return open.count(handle) && state_of(open[handle].name.c_str(), state);
  }
  bool state_of(const char* name, FileState& state) override {
    if (!files.count(name))
      return false;
    state.regular = true;
    state.device = 1;
    // Identity follows from the name alone: handles on one name show the same file, and a replaced
    // file keeps its number.
    state.number = std::hash<std::string>()(name);
    state.size = static_cast<std::int64_t>(files[name].size());
    state.links = 1;
    return true;
  }
  std::string resolve(const char* name) override { return name; }
  bool lock(int) override { return true; }
  bool may_write(const char*) override { return true; }
  bool may_replace(const char*, int) override { return true; }
  int create_beside(const char* name) override {
    return open_new((name + std::string(".new")).c_str());
  }
  bool carry_metadata(int, int) override { return true; }
  Copy copy(int from, int to) override {
    char buffer[4096];
    // Starts where both handles stand and rewinds neither.
    for (long got; (got = read(from, buffer, sizeof buffer)) != 0;) {
      if (got < 0)
        return Copy::ReadFailed;
      if (!write(to, buffer, static_cast<std::size_t>(got)))
        return Copy::WriteFailed;
    }
    return Copy::Done;
  }
  Put replace(int handle, const char* name, const FileState*) override {
    Open& at = open.at(handle);
    // The handle moves to the new name along with the bytes, so it stays usable. Other handles
    // open on that name see the new bytes from here on.
    files[name] = files[at.name];
    files.erase(at.name);
    at.name = name;
    return Put::Done;
  }
  void discard(int handle) override { files.erase(open.at(handle).name); }
  void hold_signals(bool) override {}

  bool exists(const char* name) override {
    std::string path = normal(name);
    return files.count(path) || is_folder(path);
  }
  bool list_folder(const std::string& folder, std::vector<std::string>& names) override {
    std::string path = normal(folder);
    if (!is_folder(path))
      return false;
    std::set<std::string> entries = {".", ".."};
    std::string prefix = path.empty() ? "" : path + "/";
    auto add_child = [&](const std::string& name) {
      // For folder "maps" the prefix is "maps/", and "maps/e1/a.map" yields "e1". A name with no
      // further '/' is taken to its end, and the set drops repeats.
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
        entries.insert(name.substr(prefix.size(), name.find('/', prefix.size()) - prefix.size()));
    };
    for (const auto& file : files)
      add_child(file.first);
    for (const std::string& each : folders)
      add_child(each);
    names.insert(names.end(), entries.begin(), entries.end());
    return true;
  }
  bool is_separator(char c) override { return c == '/'; }

 private:
  // The name without "./" parts, repeated or trailing separators.
  static std::string normal(const std::string& name) {
    std::string path;
    std::size_t at = 0;
    while (at <= name.size()) {
      // "./maps//e1/" becomes "maps/e1": empty parts and "." are skipped, but ".." is kept as it
      // stands.
      std::size_t end = std::min(name.find('/', at), name.size());
      std::string part = name.substr(at, end - at);
      if (!part.empty() && part != ".")
        path += (path.empty() ? "" : "/") + part;
      at = end + 1;
    }
    return path;
  }
  bool is_folder(const std::string& path) const {
    // The empty path, which `normal` makes of ".", is the root and exists even with no files.
    if (path.empty() || folders.count(path))
      return true;
    for (const auto& file : files)
      if (file.first.compare(0, path.size() + 1, path + "/") == 0)
        return true;
    return false;
  }
};

#endif
