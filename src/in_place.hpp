// The rewrite in place, for a map that must keep its file: one with other
// (hard) links, or whose owner, group, access or attributes a new file
// cannot carry. The backup is then a copy, and while the map is rewritten
// a journal, a second name of the copy, tells the next run to put the map
// back from it, as a database's rollback journal does.
//
//   InPlace rewrite(map, names);
//   rewrite.back_up()          the copy under the backup's name and the
//                              journal, both on the disk
//   rewrite.rewrite(pieces)    the copy's cleaned text over the map's
//                              bytes, other programs' writes kept off or
//                              found; then the journal goes
//
// and, for a run that finds a journal beside its map:
//
//   in_place::put_back(map, names)   the map gets the journal's bytes
//                                    back, and the journal goes
//
// Signals wait from the rewrite's start to its end, so the run never
// leaves the map half written; a crash meanwhile leaves the journal to the
// next run.
#ifndef VANTREL_IN_PLACE_HPP
#define VANTREL_IN_PLACE_HPP

#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "new_file.hpp"

class InPlace {
 public:
  InPlace(MapFile& map, const map_name::RunNames& names) : map_(map), names_(names) {}

  Failure back_up();
  Failure rewrite(filter::Counts& pieces);

 private:
  Failure copy_journal();
  host::Error remove_journal();
  void keep_journal();
  bool clean_into(int writing, filter::Counts& pieces);
  bool holds_cleaned_text();

  MapFile& map_;
  const map_name::RunNames& names_;
  NewFile backup_;        // the copy, under the backup's name
  NewName journal_;       // a second name of it...
  NewFile journal_copy_;  // ...or, where it can have none, a copy of its own
};

namespace in_place {

Failure put_back(MapFile& map, const map_name::RunNames& names);

}  // namespace in_place

#endif
