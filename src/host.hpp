// The host: every call the program makes to the operating system goes
// through this interface. One source per operating system implements it;
// tests put a fake or a failing host in its place.
#ifndef VANTREL_HOST_HPP
#define VANTREL_HOST_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Host {
 public:
  virtual ~Host() = default;

  // Files, by small integer handles; 1 and 2 are standard output and error.

  // An existing file that is not a folder; -1 on failure.
  virtual int open_read(const char* name) = 0;
  // Creates the file or empties it. Refuses a file that is the same as the
  // one open on `not_same_as` (if that is not -1), leaving it untouched.
  virtual int open_write(const char* name, int not_same_as) = 0;
  // Bytes read, 0 at the end of the file, -1 on failure.
  virtual long read(int handle, char* buffer, std::size_t size) = 0;
  // Writes all of `data`, or fails.
  virtual bool write(int handle, const char* data, std::size_t size) = 0;
  virtual bool seek(int handle, std::int64_t offset) = 0;
  // Brings what was written onto stable storage.
  virtual bool sync(int handle) = 0;
  virtual bool close(int handle) = 0;
  virtual bool is_console(int handle) = 0;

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
