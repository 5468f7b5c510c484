// The rewrite in place, for a map that must keep its file: one with other
// (hard) links, or whose owner, group, access or attributes a new file
// cannot carry. The backup is then a copy, and while the map is rewritten
// the journal (journal.hpp) keeps the original for the next run.
//
//   InPlace rewrite(map, names, rules);
//   rewrite.back_up(why)          the copy under the backup's name, the
//                                 journal and the mark, all on the disk
//   rewrite.rewrite(pieces, why)  the copy's cleaned text over the map's
//                                 bytes, other programs' writes kept off
//                                 or found; then the journal goes
//
// Signals wait from the rewrite's start to its end, so the run never
// leaves the map half written; a crash meanwhile leaves the journal to the
// next run.
#ifndef VANTREL_IN_PLACE_HPP
#define VANTREL_IN_PLACE_HPP

#include "failure.hpp"
#include "filter.hpp"
#include "journal.hpp"
#include "map_file.hpp"
#include "map_name.hpp"

class InPlace {
 public:
  InPlace(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules)
      : map_(map), rules_(rules), journal_(map, names, rules) {}

  Failure back_up(Why& why) { return journal_.make(why); }
  Failure rewrite(filter::Counts& pieces, Why& why);

 private:
  host::Error clean_into(filter::Counts& pieces);
  host::Error write_cleaned(filter::Counts& pieces);
  bool holds_cleaned_text();

  MapFile& map_;
  const filter::Rules& rules_;
  journal::Journal journal_;
};

#endif
