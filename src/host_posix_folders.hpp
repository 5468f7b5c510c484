// The folders a run works in, each reached once and held open: every name a
// run touches is then reached through its folder's handle, never by its
// path again, so that a folder of the path swapped for a link meanwhile
// (anyone who may write the folder above it can) changes nothing the run
// does.
//
// A folder is walked from where its name starts (the current folder, or
// `/`) one part at a time, each opened without following a link. A link in
// any part, and at the last part of a file's name, is followed only where
// its owner is the runner or the owner of what it leads to, as the
// kernel's rule for sticky folders would have it everywhere: a root run
// never works through another user's link into a folder of root's.
//
//   posix::Folders folders;
//   posix::At at = folders.at("maps/e1m1.map", error)   {handle of maps/, "e1m1.map"}
//   int fd = folders.open_file(at, O_RDONLY, true, error)
//   folders.release()   at the end of a group: the handles go
#ifndef VANTREL_HOST_POSIX_FOLDERS_HPP
#define VANTREL_HOST_POSIX_FOLDERS_HPP

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host.hpp"

namespace posix {

// The name under /proc by which the handle's file is reached.
std::string self(int fd);
// A name's folder part, up to and with its last '/', and the rest.
void split(const std::string& name, std::string& folder, std::string& leaf);
// Whether a file of `link_owner` (a link, or a file taken for the run's
// own) may stand for one of `owner`: the runner's, or the owner's own.
bool owner_may_lead(uid_t link_owner, uid_t owner);

// A name as the run reaches it: its folder's handle, and its last part.
struct At {
  int folder = -1;
  std::string leaf;
};

class Folders {
 public:
  Folders() = default;
  ~Folders() { release(); }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  // The folder part of `name` (all up to its last '/') walked and held, the
  // first time a name of it is asked for; -1 in `folder`, and `error`, where
  // it cannot be reached.
  At at(const std::string& name, host::Error& error);
  // The handle of a folder named as names give their folder part ("" for
  // the current one, else ending in '/').
  int folder(const std::string& folder, host::Error& error);
  // The regular file at `at`, opened with `flags` by reopening a handle
  // that only finds it, so that no device, FIFO or socket is ever opened;
  // links followed by the owner rule where `follow`, else refused. Where a
  // link led elsewhere, `reached` is the file's name by its folder's full
  // name (that folder now held under it); else empty. `state` is the
  // file's, as it was found.
  int open_file(const At& at, int flags, bool follow, host::Error& error,
                std::string* reached = nullptr, host::FileState* state = nullptr);
  // Where `at` is a symbolic link that leads nowhere (by the owner rule):
  // the name it leads to, by its folder's full name, that folder held.
  std::string dangling(const At& at);
  // The full name of a held folder, ending in '/'; empty where none.
  std::string full_name(const std::string& folder);
  // Before the probes of one map's names in a folder: its names, read at
  // most once while they stay as they are (its times tell), where reading
  // them is cheaper than asking of each name, and the file system compares
  // names byte for byte. absent(at) then tells a name that stands not there,
  // until a name of the folder changes (changed()).
  void look_in(const std::string& folder);
  bool absent(const At& at) const;
  void changed();
  void release();

 private:
  int walk(int from, const std::string& path, int& hops, host::Error& error);
  int follow(int folder, const std::string& part, int& hops, host::Error& error);
  std::string hold(int fd);

  struct Listing {
    std::set<std::string> names;
    bool read = false;   // names holds a reading
    bool fresh = false;  // and the folder is still as it was then
    int looks = 0;       // maps looked for in it
    int byte_names = -1;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
  };

  std::map<std::string, int> held_;
  std::map<int, Listing> listings_;
};

}  // namespace posix

#endif
