// What an ended run (killed, cut off by a power cut) may have left beside
// a map, settled by the next run on it once it holds the map's lock. A file
// at one of a run's hidden names is taken for a run's own only where its
// identity or its bytes show it; anything else there stays, and the run
// does without that name or fails where it needs it.
//
//   leftovers::open_set_aside(map)   the map's name leads nowhere: where an
//                                    ended run set the old map aside (beside
//                                    the map, or beside the target of a
//                                    link to it), that file is opened,
//                                    locked, proven, and put back
//   leftovers::recover(map, names, rules, found, why)
//                                    hidden files proven a run's own go; a
//                                    journal puts the map back
//                                    (journal::put_back)
#ifndef VANTREL_LEFTOVERS_HPP
#define VANTREL_LEFTOVERS_HPP

#include <string>

#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "map_name.hpp"

namespace leftovers {

// What the later steps must heed: whether the map's file system keeps the
// mark of a rewrite, and for each hidden name that holds a file no run
// made, or another user's, why a step that needs it may not use it.
struct Found {
  bool marks = true;
  bool backup_link = false;    // the backup's hidden name is a second name of the map
  bool backup_is_map = false;  // the backup's name is a second name of the map
  std::string journal_taken;
  std::string backup_taken;
  std::string cleaned_taken;
  // An older backup a cut-off run set aside, kept where nothing proves
  // the map replaced: no backup may be made over it.
  std::string parked_taken;
};

host::Error open_set_aside(MapFile& map);
Failure recover(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
                Found& found, Why& why);

}  // namespace leftovers

#endif
