// The host: every call the program makes to the operating system goes
// through this interface. One source per operating system implements it;
// tests put a fake or a failing host in its place.
#ifndef VANTREL_HOST_HPP
#define VANTREL_HOST_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a file is and how it stands, as far as a run must know.
struct FileState {
  bool regular = false;
  std::uint64_t device = 0;  // the file's identity: device and number on it
  std::uint64_t number = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::uint64_t links = 0;
};

inline bool same_file(const FileState& a, const FileState& b) {
  return a.device == b.device && a.number == b.number;
}

// The same file, with the same size and time of its last change.
inline bool unchanged(const FileState& before, const FileState& now) {
  return same_file(before, now) && before.size == now.size && before.modified == now.modified;
}

enum class Copy { Done, ReadFailed, WriteFailed };
enum class Put { Done, Failed, Changed };

class Host {
 public:
  virtual ~Host() = default;

  // Files, by small integer handles; 1 and 2 are standard output and error.

  // A readable file that is not a folder; a FIFO is opened as reading it
  // would be, waiting for a writer. -1 on failure.
  virtual int open_read(const char* name) = 0;
  // A regular file only, and never waits: -1 for anything else.
  virtual int open_regular(const char* name) = 0;
  // An existing file, for writing over its bytes from the start.
  virtual int open_in_place(const char* name) = 0;
  // Bytes read, 0 at the end of the file, -1 on failure.
  virtual long read(int handle, char* buffer, std::size_t size) = 0;
  // Writes all of `data`, or fails.
  virtual bool write(int handle, const char* data, std::size_t size) = 0;
  virtual bool seek(int handle, std::int64_t offset) = 0;
  // Ends the file where the handle stands.
  virtual bool truncate_here(int handle) = 0;
  // Brings what was written onto stable storage.
  virtual bool sync(int handle) = 0;
  virtual bool close(int handle) = 0;
  virtual bool is_console(int handle) = 0;

  // What files are.

  virtual bool state(int handle, FileState& state) = 0;
  // The file that the name leads to, through links.
  virtual bool state_of(const char* name, FileState& state) = 0;
  // The name of the file that a name leads to, through links; empty when
  // there is none.
  virtual std::string resolve(const char* name) = 0;
  // A lock that keeps other runs off the file while this one lives; false
  // at once when another holds it.
  virtual bool lock(int handle) = 0;
  // Whether this process may write the file.
  virtual bool may_write(const char* name) = 0;

  // New files that replace others only when whole.

  // Whether a new file may be put in place of `name`: nothing stands
  // there, or a link to any file but the one open on `keep`, or a regular
  // file that is not that one and that this process may write.
  virtual bool may_replace(const char* name, int keep) = 0;
  // A new, empty file in the folder of `name`, open for reading and
  // writing, readable by its owner only; -1 on failure. Until it is put in
  // place or discarded, a signal that ends the run removes it.
  virtual int create_beside(const char* name) = 0;
  // Gives the new file the owner, group, permission bits and extended
  // attributes of `from`; the permission bits only so far as they give no
  // one more than `from` does. False when not all could be carried over.
  virtual bool carry_metadata(int from, int to) = 0;
  // Every byte of `from` from its position on, appended to `to`.
  virtual Copy copy(int from, int to) = 0;
  // Puts the new file in place of `name` in one step, then brings the
  // folder onto stable storage. The handle stays open on the file. With
  // `only_over`, the file at `name` is replaced only while it is unchanged
  // from that state, as the host can tell at the moment of the step;
  // otherwise it stays, and the new file is removed (Changed).
  virtual Put replace(int handle, const char* name, const FileState* only_over) = 0;
  // Removes a new file that will not be put in place; the handle stays open.
  virtual void discard(int handle) = 0;
  // While held, a signal that would end the run waits.
  virtual void hold_signals(bool hold) = 0;

  // Names, for the command line.

  // Whether anything at all stands at the name, a dangling link included.
  virtual bool exists(const char* name) = 0;
  // The names in a folder ("" is the current one), "." and ".." included;
  // false when it cannot be listed.
  virtual bool list_folder(const std::string& folder, std::vector<std::string>& names) = 0;
  // Whether the character separates a name's folder part from the rest.
  virtual bool is_separator(char c) = 0;
};

// The operating system's host.
Host& system_host();
// The host in use: the system's unless a test put another in its place.
Host& host();
// Puts a host in place of the system's; null restores the system's.
void use_host(Host* replacement);

#endif
