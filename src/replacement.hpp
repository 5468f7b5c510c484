// One map's run: the sequence that cleans a map and keeps its original
// safe, and the pass that only looks.
//
//   replacement::clean(name, rules, progress)
//     open and lock      the map, by whatever name; a map that an ended run
//                        left set aside is locked first, then put back
//     writable           nothing changes where the run may not write
//     leftovers          what an ended run left is settled
//     the pass           the map's cleaned text goes to a new file (for a
//                        map with other names, which keeps its file, it is
//                        only compared with the map); a map that it leaves
//                        as it is ends the run here, and no file changes
//     back up            the original takes the backup's name: the map's
//                        own file linked there, or a copy
//     replace            the new file takes the map's place in one step; or
//                        the map is rewritten in place (in_place.hpp)
//     sync               the folder's names onto the disk
//   progress.ended(outcome) is told at the end, while the map and the
//   cleaned map are still locked.
//
//   replacement::check(name, rules, listener)   the pass alone, nothing changed
//
// Each step ends the run at the first failure it meets. After any crash
// the original is the map or the backup, and the next run on the map
// finishes or undoes what the ended one left.
#ifndef VANTREL_REPLACEMENT_HPP
#define VANTREL_REPLACEMENT_HPP

#include <string>

#include "failure.hpp"
#include "filter.hpp"
#include "map_name.hpp"

namespace replacement {

struct Outcome {
  Failure failure = Failure::none;
  Why why;
  filter::Counts pieces;
  bool unchanged = false;    // cleaning leaves the map as it is
  map_name::RunNames names;  // the names a message may need, once the map is locked
};

// What the run tells as it goes.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void backing_up(const std::string& backup) = 0;
  virtual void replacing() = 0;
  virtual void ended(const Outcome& outcome) = 0;
};

// The map is cleaned, and checked, by `rules`; a check tells `listener`
// (where there is one) of the lines cleaning would leave out.
void clean(const std::string& name, const filter::Rules& rules, Progress& progress);
Outcome check(const std::string& name, const filter::Rules& rules,
              filter::Listener* listener = nullptr);

}  // namespace replacement

#endif
