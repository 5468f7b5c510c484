// The original under the backup's name, beside the map, whole on the disk
// (a link, once its folder is synced):
//
//   backup::AtName at_name;
//   backup::check_name(map, names, at_name, why)   what stands at the backup's
//                                   name may be replaced, or is the map's
//                                   own file, linked there by an ended run
//   then one of
//     backup::link(map, names, linked, why)   the map's own file takes the name;
//                                        `linked` false where it cannot; the
//                                        folder is then to be synced
//     backup::copy(map, names, copy, why)     a byte copy of the map takes it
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

enum class AtName { free, map_itself };

// Each tells why it failed in `why`.
Failure check_name(const MapFile& map, const map_name::RunNames& names, AtName& at_name, Why& why);
// Where `made` is set, the backup's hidden name is a second name of the
// map already, which an ended run made.
Failure link(MapFile& map, const map_name::RunNames& names, bool made, bool& linked, Why& why);
Failure copy(const MapFile& map, const map_name::RunNames& names, NewFile& copy, Why& why);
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
