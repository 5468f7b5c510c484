// What an ended run (killed, cut off by a power cut) may have left beside
// a map, settled by the next run on it once it holds the map's lock.
//
//   leftovers::open_set_aside(map)   the map's name leads nowhere: where an
//                                    ended run set the old map aside, that
//                                    file is opened, locked, and put back
//   leftovers::settle(map, names)    hidden files go; a journal puts the
//                                    map back (in_place::put_back)
#ifndef VANTREL_LEFTOVERS_HPP
#define VANTREL_LEFTOVERS_HPP

#include "failure.hpp"
#include "map_file.hpp"
#include "map_name.hpp"

namespace leftovers {

host::Error open_set_aside(MapFile& map);
Failure settle(MapFile& map, const map_name::RunNames& names);
// Whether an ended run's journal stands beside the backup's name.
bool has_journal(const std::string& journal);

}  // namespace leftovers

#endif
