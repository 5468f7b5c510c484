// The original under the backup's name, beside the map, whole on the disk
// (a link, once its folder is synced). An older backup goes only with its
// map: until the map's new name is on the disk it stands at its name, or
// set aside at a hidden name of its own (`.e1m1.bak~p`), and a run that does
// not replace its map puts it back.
//
//   backup::AtName at_name;
//   backup::check_name(map, names, at_name, older, why)   what stands at the
//                              backup's name: nothing, a link (replaced), an
//                              older backup (parked), or the map's own file,
//                              linked there by an ended run
//   backup::Backup backup(map, names);
//   then one of
//     backup.link(at_name, made, linked, why)   the map's own file takes the
//                              name in one step; beside an older backup,
//                              under a hidden name of its own
//                              (`.e1m1.bak~p`) first, which then trades
//                              places with the older backup. `linked` false
//                              where no link can be made; the folder is
//                              then to be synced
//     backup.copy(at_name, why)   a byte copy of the map takes it, on the
//                              disk, its name too (the backup of a rewrite
//                              in place, whose journal it is)
//   then, once the map is replaced, backup.replaced(), and once its new
//   name is on the disk, backup.settle(): the older backup goes. Or
//   backup.undo(): the older backup back at its name, or the backup's name
//   given up; so too where the object goes unsettled. Or backup.keep(),
//   where the map could not be put back: all stays for the next run.
//
// Only a run sets a file aside at that name: a run that finds one there
// beside a replaced map lets it go, and beside a map not replaced puts it
// back (leftovers.hpp).
//
// A copy carries the map's owner, permissions, attributes and times as far
// as it can; copy_to makes one under another hidden name (a journal).
#ifndef VANTREL_BACKUP_HPP
#define VANTREL_BACKUP_HPP

#include <string>

#include "failure.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "new_file.hpp"

namespace backup {

enum class AtName { free, link, older, map_itself };

// Each tells why it failed in `why`.
// `older` is the state of an older backup, where one stands there.
Failure check_name(const MapFile& map, const map_name::RunNames& names, AtName& at_name,
                   host::FileState& older, Why& why);

class Backup {
 public:
  Backup(MapFile& map, const map_name::RunNames& names) : map_(map), names_(names) {}
  ~Backup() { undo(); }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  // Where `made` is set, the backup's hidden name is a second name of the
  // map already, which an ended run made.
  Failure link(AtName at_name, bool made, bool& linked, Why& why);
  Failure copy(AtName at_name, Why& why);
  // The copy that copy() made, open for reading; -1 before.
  int copied() const { return copy_.handle(); }
  void close_copy() { copy_.close(); }
  void replaced();
  host::Error settle();
  // The backup stays, and an older backup set aside waits for the next
  // run (the original is in the journal too).
  void keep();
  void undo();

 private:
  Failure set_aside(Why& why);
  Failure link_by_rename(Why& why);

  MapFile& map_;
  const map_name::RunNames& names_;
  NewName given_;  // the backup's name, where nothing stood there
  Parked parked_;  // the older backup, at the hidden name
  NewFile copy_;
  bool done_ = false;  // replaced: nothing is undone
};

// A byte copy of the map made under `hidden` in the backup's folder, on
// the disk, its name not yet given.
Failure copy_to(const MapFile& map, const map_name::RunNames& names, const std::string& hidden,
                NewFile& copy, Why& why);
// A failure to make a backup whole, or a refusal of its name.
Failure failure_of(host::Error error, Why& why);

// Whether the name leads to the map's own file.
bool leads_to_map(const host::Entry& entry, const MapFile& map);

}  // namespace backup

#endif
