// The new file takes the map's place: in one step, where the file system
// can trade two names (renameat2's exchange); elsewhere (FAT, Windows) the
// old map is renamed aside (`.e1m1.map~o`), the new file put in its place
// where nothing has come to stand meanwhile, and the aside name goes. A kill
// between those two renames leaves the map missing for a moment, which the
// next run puts back (leftovers::open_set_aside).
//
// What then stands at the hidden name is proven the map as found; where it
// is not (another program saved or changed it just now), or where a program
// that opened the map for writing meanwhile waits on the watch, the two
// trade back, and that program's file stays the map.
#ifndef VANTREL_REPLACEMENT_HPP
#define VANTREL_REPLACEMENT_HPP

#include "failure.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "new_file.hpp"

namespace replacement {

// `watched` where programs that open the map for writing were watched for.
Failure exchange(const MapFile& map, const map_name::RunNames& names, NewFile& cleaned,
                 bool watched, Why& why);

}  // namespace replacement

#endif
