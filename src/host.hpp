// The host: every call the program makes to the operating system goes
// through these interfaces. One source per operating system implements
// them; tests put an in-memory host in their place, which can fail any
// call on request.
//
// Files are reached by small integer handles; 0, 1 and 2 are standard input, output
// and standard error. Every failure says what kind it was, so that the run
// can tell a full disk from a refusal.
#ifndef VANTREL_HOST_HPP
#define VANTREL_HOST_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace host {

// What the system said of a failure, for the line that tells the user
// why; none where it said no more than its kind.
enum class Cause {
  none,
  no_such_file,       // No such file or directory
  permission_denied,  // Permission denied
  is_a_directory,     // Is a directory: a folder where a file was asked for
  not_regular,        // a FIFO, device or socket
  no_space,           // No space left on device
  quota_exceeded,     // Disk quota exceeded
  read_only,          // Read-only file system
  io_error,           // Input/output error
  too_large,          // File too large
  name_too_long,      // File name too long
  not_a_directory,    // Not a directory: a file where a folder was asked for
  too_many_links,     // Too many levels of symbolic links
  not_permitted,      // Operation not permitted
  in_use,             // another program has it open, and Windows shares it no more
  others_link,        // a link of another user's leads there
  lock_held,          // another run, or another program, holds its lock
  no_memory,          // not enough memory
  too_many_files,     // Too many open files: the process's limit reached
  case_twin,          // another file's name differs from it only in case
};

// A failure's kind, which the run acts on, and its cause, which it tells.
// It stands for its kind wherever a kind is asked for (Error::busy, a
// switch, a comparison).
struct Error {
  enum Kind {
    none,
    not_found,     // no such file or folder
    exists,        // the name is taken
    denied,        // not allowed: permissions, a read-only or immutable file
    busy,          // in use: locked by another run, a mount point
    no_space,      // the disk or the quota is full, or the file too large
    too_long,      // the name is too long for the file system
    unsupported,   // the file system cannot do it (links, exchanges, leases)
    cross_device,  // the two names lie on different file systems
    failed,        // anything else, such as an I/O error
  };

  constexpr Error(Kind kind = none, Cause cause = Cause::none) : kind(kind), cause(cause) {}
  constexpr operator Kind() const { return kind; }

  Kind kind;
  Cause cause;
};

inline bool ok(Error error) {
  return error == Error::none;
}

// What a file is and how it stands, as far as a run must know.
struct FileState {
  bool regular = false;
  std::uint64_t device = 0;  // the file's identity: device and number on it
  std::uint64_t number = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds: the last change of its bytes
  std::int64_t changed = 0;   // nanoseconds: the last change of its bytes or attributes
  std::uint64_t links = 0;
  // Where the system keeps them (POSIX): the owner, the group and the
  // permission bits.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  // Where the system tells (Linux): flags that keep the file's names and
  // bytes as they are, whatever its permissions.
  bool append_only = false;
  bool immutable = false;
};

inline bool same_file(const FileState& a, const FileState& b) {
  return a.device == b.device && a.number == b.number;
}

// The same file, not written or changed since: identity, size and both
// times, as git's index tells whether a file changed.
inline bool unchanged(const FileState& before, const FileState& now) {
  return same_file(before, now) && before.size == now.size && before.modified == now.modified &&
         before.changed == now.changed;
}

// The same file, of the same size: what a link, a rename or a removed
// second name leaves of its state. Its times may change with them: ctime
// everywhere, and on FAT through FUSE a renamed file is modified now.
inline bool same_after_naming(const FileState& before, const FileState& now) {
  return same_file(before, now) && before.size == now.size;
}

// What stands at a name itself, a last link not followed.
enum class Kind { none, regular, folder, link, other };

struct Entry {
  Kind kind = Kind::none;
  bool leads_to_file = false;  // the name leads, through any links, to a file...
  FileState file;              // ...which is this one
  bool alias = false;          // the name is another name (8.3) of a file named otherwise
};

// A whole-file copy: how many bytes went, and the failure that stopped it,
// if any, in the reading or in the writing.
struct Copied {
  std::int64_t bytes = 0;
  Error error = Error::none;
  bool in_reading = false;
};

// Calls on open files.
class Files {
 public:
  virtual ~Files() = default;
  // Bytes read, 0 at the end of the file, -1 on failure, which `error`
  // tells.
  virtual long read(int handle, char* buffer, std::size_t size, Error& error) = 0;
  // The same from `offset` on, leaving the handle's position where it is.
  virtual long read_at(int handle, std::int64_t offset, char* buffer, std::size_t size) = 0;
  // Writes all of `data`, or fails.
  virtual Error write(int handle, const char* data, std::size_t size) = 0;
  virtual Error seek(int handle, std::int64_t offset) = 0;
  // Ends the file where the handle stands.
  virtual Error truncate_here(int handle) = 0;
  // Brings the file's bytes and attributes onto stable storage.
  virtual Error sync(int handle) = 0;
  // Brings every file and name of the handle's file system onto stable
  // storage at once, where the system tells of a failure to write any of
  // them back; unsupported elsewhere, where each file is to be synced alone.
  virtual Error sync_file_system(int handle) = 0;
  virtual Error close(int handle) = 0;
  virtual bool is_console(int handle) = 0;
  virtual Error state(int handle, FileState& state) = 0;
  // A lock that keeps other runs off the file while the handle is open;
  // busy at once when another holds it.
  virtual Error lock(int handle) = 0;
  // Whether the file system gives a file its first open for writing as a
  // copy of its own (overlayfs copies a lower layer's file up, and may
  // split it from its other names so).
  virtual bool copies_up(int) { return false; }
  // Gives `to` the owner, group, permissions, access control list and
  // extended attributes of `from`, whose state state() has just read (its
  // owner, group and permission bits are taken from it), never giving
  // anyone more than `from` does. Fails when not all of it could be
  // carried; what could be, is.
  virtual Error carry_metadata(int from, const FileState& from_state, int to) = 0;
  // Gives `to` the times of `from`.
  virtual Error carry_times(int from, int to) = 0;
  // Every byte of `from` from its position on, appended to `to`.
  virtual Copied copy(int from, int to) = 0;
  // Keeps other programs from writing the file while the run rewrites it
  // in place through the handle, as far as the host can: sets `guarded`
  // where it could.
  virtual Error guard_writes(int handle, bool& guarded) = 0;
  // Watches for programs that open the file for writing, on a handle open
  // for reading only: busy at once where one has it open for writing
  // already, unsupported where the host can tell neither.
  virtual Error watch_writers(int handle) = 0;
  // Whether another program asked to write the guarded or watched file
  // meanwhile.
  virtual bool writer_waits(int handle) = 0;
  // Ends the guard or the watch.
  virtual void end_guard(int handle) = 0;
  // The same file once more, open for reading, and for writing where
  // `writing`, checked to be the same file (`name` is how it was reached);
  // -1 on failure.
  virtual int reopen(int handle, const char* name, bool writing, Error& error) = 0;
  // Whether the name leads to the handle's file now. Where a file system
  // numbers a file by its place in its folder (FAT on Windows), by the
  // name the system gives the handle.
  virtual bool is_named(int handle, const std::string& name) = 0;
  // Whether the file is the runner's, or has the owner of the map's file
  // (`map`): a file another user made is never taken for the run's own.
  virtual bool owned_alike(int handle, int map) = 0;
  // The mark that a rewrite in place is under way, kept with the file
  // itself whatever name leads to it (an extended attribute; on Windows a
  // named stream): not_found where the file has none, unsupported where
  // its file system keeps none. No copy of a file's metadata carries it.
  virtual Error read_mark(int handle, std::string& mark) = 0;
  virtual Error write_mark(int handle, const std::string& mark) = 0;
  virtual Error remove_mark(int handle) = 0;
};

// Calls on names and folders.
class Names {
 public:
  virtual ~Names() = default;
  // A readable file that is not a folder, for its words; -1 on failure.
  virtual int open_read(const char* name, Error& error) = 0;
  // A regular file, for reading; never waits. A link on the way is
  // followed only where its owner is this process's or the map's (denied
  // otherwise). Where the run means to change it (`to_change`), on Windows
  // also for writing and removing where it may, shared with no other
  // writer: busy where another run has it, busy and in_use where another
  // program does. -1 on failure.
  virtual int open_map(const char* name, bool to_change, Error& error) = 0;
  // A regular file, for reading, the name itself never a link followed;
  // never waits (a FIFO is no such file: not_found). -1 on failure.
  virtual int open_no_follow(const char* name, Error& error) = 0;
  // Where the name is a symbolic link that leads nowhere, the name it
  // leads to; else empty.
  virtual std::string dangling_target(const char* name) = 0;
  // What the name leads to, through links.
  virtual Error state_of(const char* name, FileState& state) = 0;
  virtual Error entry(const char* name, Entry& entry) = 0;
  // The full name of the file that the name leads to, through links; empty
  // when there is none.
  virtual std::string resolve(const char* name) = 0;
  // For the map that open_map just opened by this name: the full name of
  // its file where the name is not its own (a link led to it, or on
  // Windows another form of the name); else empty, as where there is none.
  virtual std::string map_target(const char* name) { return resolve(name); }
  // Whether this process may write the file or folder: none where it may;
  // busy where another program has the file open so that the system
  // cannot tell (Windows), and where the run has it open itself, as its
  // handle allows.
  virtual Error may_write(const char* name) = 0;
  // The longest name that the folder takes for a file, in the units the
  // system counts names in (bytes; on Windows UTF-16 code units).
  virtual std::size_t longest_name(const std::string& folder) = 0;
  virtual std::size_t length_of(const std::string& name) = 0;
  // A new, empty file in `folder` (ending in a separator, or empty for the
  // current one), open for reading and writing and readable by its owner
  // only. Where the system can, it has no name until `link` gives it one;
  // elsewhere it is made under `hidden`, and `named` is set.
  virtual int create(const std::string& folder, const std::string& hidden, bool& named,
                     Error& error) = 0;
  // Gives the open file one more name, which must be free: a new file made
  // without one, or an existing file a second (hard) link.
  virtual Error link(int handle, const std::string& name) = 0;
  // Renames, over whatever has the name `to` where `replace` is set.
  virtual Error rename(const std::string& from, const std::string& to, bool replace) = 0;
  // The two names trade their files in one step; unsupported where the
  // file system cannot.
  virtual Error exchange(const std::string& a, const std::string& b) = 0;
  // Whether the system may trade names in one step at all: false where no
  // exchange is ever tried.
  virtual bool exchanges() { return true; }
  virtual Error remove(const std::string& name) = 0;
  // Brings the folder's names onto stable storage.
  virtual Error sync_folder(const std::string& folder) = 0;
  // Each folder that a name above is in is reached once, from where the
  // name starts, and held: every later name in it is reached through that
  // hold, so that a folder swapped for a link meanwhile changes nothing the
  // run does. A symbolic link on the way, in any part of a name, is
  // followed only where its owner is this process's or the owner of what
  // it leads to (others_link otherwise). The folders held go here.
  virtual void release_folders() = 0;
  // Before the probes of one locked map's hidden names in the folder: the
  // host may answer a probe of a name that stands not there from one
  // reading of the folder, while its names stay as they are.
  virtual void look_in(const std::string&) {}
  // The names in a folder such a name is in, read through its hold, "."
  // and ".." included; false when it cannot be read.
  virtual bool names_in(const std::string& folder, std::vector<std::string>& names) {
    return list_folder(folder, names);
  }

  // For the command line.

  // Whether anything at all stands at the name, a dangling link included.
  virtual bool exists(const char* name) = 0;
  // What stands at the name itself, by the name as typed.
  virtual Kind kind_of(const char* name) {
    Entry at;
    return ok(entry(name, at)) ? at.kind : Kind::none;
  }
  // The names in a folder ("" is the current one), "." and ".." included;
  // false when it cannot be listed.
  virtual bool list_folder(const std::string& folder, std::vector<std::string>& names) = 0;
  // Whether the character separates a name's folder part from the rest.
  virtual bool is_separator(char c) = 0;
  // A character as names are compared: on Windows folded as the system
  // folds it, names there being one whatever their case; elsewhere itself.
  virtual std::uint32_t folded(std::uint32_t code) = 0;
};

// A text for an open handle.
struct Text {
  int handle;
  std::string text;
};

// The console that the run's standard handles meet, as the host sees it:
// how many processes it serves (0 where the process has none), and whether
// standard input and standard output are that console.
struct Console {
  std::size_t processes = 0;
  bool input = false;
  bool output = false;
};

// Whether the run ends by waiting for a key: where it cleaned maps named
// to it in a console window of the program's own, as Explorer opens one
// for a map dropped on the program, which closes with the run. A console
// shared with a shell stays open, and a pipe or a file has no window.
inline bool waits_for_key(const Console& console, bool maps_named) {
  return maps_named && console.processes == 1 && console.input && console.output;
}

// The process: its command line, its console, and the signals that may
// not interrupt it.
class Process {
 public:
  virtual ~Process() = default;
  // The words of the command line, the program's name first, as the system
  // hands them over: on Windows taken from its wide command line, in UTF-8,
  // which every name of the program is in there.
  virtual std::vector<std::string> command_words(int argc, char** argv) = 0;
  // The name with each part in its long form, where the system gave a part
  // a short one (an 8.3 name on Windows); elsewhere the name itself.
  virtual std::string long_name(const std::string& name) = 0;
  // Whether console lines end with CR LF (Windows) rather than LF.
  virtual bool console_lines_in_crlf() = 0;
  // A name as a message on `handle` shows it. On Windows, a name's lone
  // surrogate goes to a console window as its own unit, but to a pipe or
  // file as U+FFFD, which every reader of UTF-8 takes; elsewhere the name
  // is its bytes.
  virtual std::string shown_name(const std::string& name, int handle) = 0;
  // While held (holds nest), a signal or console event that would end the
  // run waits; the last release restores what the run had before.
  virtual void hold() = 0;
  virtual void release() = 0;
  // Until `keep_on_signal` is called for it, a signal that ends the run,
  // or the run's own end, removes the file of that name first. Only the
  // new-file objects call these.
  virtual void remove_on_signal(const std::string& name) = 0;
  // The same, but only once the folders to sync (sync_on_signal) were
  // synced: what may go only once a map's new name is on the disk.
  virtual void remove_after_sync_on_signal(const std::string& name) = 0;
  virtual void keep_on_signal(const std::string& name) = 0;
  // What a signal that ends the run writes before it ends it, each text to
  // its handle in turn, as the texts stand then: the caller keeps them, and
  // changes them only while signals are held. Null for none.
  virtual void write_on_signal(const std::deque<Text>* texts) = 0;
  // Until `keep_parked_on_signal` is called for `hidden`, a signal that
  // ends the run puts the file set aside at `hidden` back at `name`, once
  // the names to remove went: where the two `traded` their files, by
  // trading again and removing `hidden`; else by a rename, where `name` is
  // free then. Only the new-file objects call these.
  virtual void restore_on_signal(const std::string& hidden, const std::string& name,
                                 bool traded) = 0;
  virtual void keep_parked_on_signal(const std::string& hidden) = 0;
  // A signal that ends the run brings the folder's names onto stable
  // storage before it writes its texts: a report it writes holds.
  virtual void sync_on_signal(const std::string& folder) = 0;
  // How many maps a run may hold open at once, at four handles each, with
  // room to spare: 1 where it works on one map at a time.
  virtual std::size_t maps_at_once() = 0;
  // The console of the standard handles, as it stands now; none where the
  // host has no console windows.
  virtual Console standard_console() = 0;
  // Forgets the keys pressed on standard input's console so far, writes
  // `prompt` to standard output, and waits until a key is pressed, which
  // the console does not show; where the console cannot be read, returns.
  virtual void wait_for_key(const std::string& prompt) = 0;
};

// What one operating system provides.
class Host : public Files, public Names, public Process {};

// The operating system's host.
Host& system();
// The host in use: the system's unless a test put another in its place.
Host& current();
// Puts a host in place of the system's; null restores the system's.
// Returns the one it replaces, null for the system's.
Host* use(Host* replacement);

inline Files& files() {
  return current();
}
inline Names& names() {
  return current();
}
inline Process& process() {
  return current();
}

// A name as a terminal shows it safely: every C0 character, DEL, C1
// character (U+0080-U+009F) and every byte that is not part of valid UTF-8
// as one '?' each, as ls shows names on a terminal.
std::string without_controls(const std::string& utf8);

// A bug of the program: writes "vantrel: internal error: " and `what` to
// the system's standard error, whatever host is in use, and aborts.
[[noreturn]] void internal_error(const std::string& what);

// An open handle that is closed when this goes.
class Owned {
 public:
  explicit Owned(int handle) : handle_(handle) {}
  ~Owned() {
    if (handle_ >= 0)
      files().close(handle_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  int get() const { return handle_; }

 private:
  int handle_;
};

// Holds the ending signals while it lives.
class SignalsHeld {
 public:
  SignalsHeld() { process().hold(); }
  ~SignalsHeld() { process().release(); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace host

#endif
