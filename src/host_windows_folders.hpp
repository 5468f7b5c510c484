// The folders a run works in on Windows, each held open until the run lets
// go of them. Windows has no calls that take a name within a folder's
// handle, so names stay full names; what keeps them leading where they led
// is that no folder on the way can be renamed or removed meanwhile: each is
// held open sharing reading and writing, never removing.
//
// A name's folder is walked from where the name starts (the drive's root,
// or the current folder) one part at a time, each part held the first time
// a name reaches it, once for each folder however it was named. The name
// then goes to the calls as the held folder's own full name (the system's,
// with no link in it) and its last part. A link (a junction or a symbolic
// link) in any part is followed only where its owner is the runner, or the
// owner of the folder it leads to: an administrator's run never works
// through another user's link into a folder of the administrator's. A link
// at the last part of a map's name the run follows itself, link by link,
// each target's folders walked so (follow): the system's calls would follow
// it without judging the links on its way.
//
//   windows::Folders folders;
//   folders.reach("maps\\e1m1.map", wide)   wide: \\?\C:\work\maps\e1m1.map
//   folders.follow(wide, owners)           wide: the file a link there leads to
//   folders.release()                      at the end of a group: the holds go
#ifndef VANTREL_HOST_WINDOWS_FOLDERS_HPP
#define VANTREL_HOST_WINDOWS_FOLDERS_HPP

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host.hpp"
#include "host_windows_files.hpp"

namespace windows {

class Folders {
 public:
  Folders() = default;
  ~Folders() { release(); }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  // The name as the calls take it, its folder held; a device's name as
  // path() gives it, nothing held (devices are refused by name).
  host::Error reach(const std::string& name, std::wstring& wide);
  // A folder named as names give their folder part ("" for the current
  // one), held itself, by its full name.
  host::Error folder(const std::string& name, std::wstring& wide);
  // Where the name that reach() gave is a link (a junction or a symbolic
  // link), the name of the file that it leads to, which is no link: each
  // link of a chain read and its target's folder walked and held as
  // reach() walks one. `owners` gets the owner of each link of the chain,
  // to be judged against that file once it is open (may_lead). A name that
  // is no link, or that cannot be opened, stays as it is (under wine, which
  // shows no link as one, every name: wine follows them itself).
  host::Error follow(std::wstring& wide, std::vector<Owner>& owners);
  void release();

 private:
  struct Held {
    HANDLE handle;
    std::uint64_t volume;
    std::uint64_t number;
    std::wstring name;  // its full name, as the system gives it where it does
  };

  host::Error full(const std::string& name, std::wstring& wide, std::size_t& judged_from);
  host::Error by_held(std::wstring& wide, std::size_t judged_from, int& hops);
  long walk(const std::wstring& name, std::size_t judged_from, int& hops, host::Error& error);
  long step(long parent, const std::wstring& part, bool judged, int& hops, host::Error& error);
  long settle(HANDLE h, const std::wstring& name, long parent, int& hops, host::Error& error);

  std::vector<Held> held_;
  std::map<std::wstring, long> reached_;  // a folder's full name, as given, to its hold
};

}  // namespace windows

#endif
