// The rewrite in place, for a map that must keep its file: one with other
// (hard) links, or whose owner, group, access or attributes a new file
// cannot carry. The backup is then a copy, and while the map is rewritten
// the journal (journal.hpp) keeps the original for the next run.
//
//   InPlace rewrite(map, names, rules);
//   rewrite.back_up(backup, at_name, why)
//                                 the copy under the backup's name (an
//                                 older backup set aside until the run
//                                 settles `backup`), the journal and the
//                                 mark, all on the disk
//   rewrite.rewrite(pieces, why)  the copy's cleaned text over the map's
//                                 bytes, other programs' writes kept off
//                                 or found; then the journal goes
//
// A restore (`InPlace rewrite(map, names, rules, &source)`) runs the
// other way, with the same journal: back_up makes the journal a copy of
// the backup, and rewrite writes those bytes over the map's cleaned text;
// where it cannot end whole, the cleaned text goes back. A rewrite of
// either kind cut off leaves the map between the original and its cleaned
// text, which the journal's put-back settles.
//
// Signals wait from the rewrite's start to its end, so the run never
// leaves the map half written; a crash meanwhile leaves the journal to the
// next run.
#ifndef VANTREL_IN_PLACE_HPP
#define VANTREL_IN_PLACE_HPP

#include <cstdint>

#include "failure.hpp"
#include "filter.hpp"
#include "journal.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "restore.hpp"

class InPlace {
 public:
  InPlace(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
          restore::Source* source = nullptr)
      : map_(map), rules_(rules), journal_(map, names, rules), source_(source) {}

  // `backup` makes the copy, at `at_name`; a restore's journal is a copy
  // of the source instead.
  Failure back_up(backup::Backup& backup, backup::AtName at_name, Why& why) {
    return restoring() ? journal_.make_copy_of(*source_, why) : journal_.make(backup, at_name, why);
  }
  Failure rewrite(filter::Counts& pieces, Why& why);

 private:
  bool restoring() const { return source_ != nullptr; }
  host::Error write_new(filter::Counts& pieces);
  host::Error put_old();
  bool holds_new();
  host::Error clean_into(filter::Counts& pieces);
  host::Error write_cleaned(filter::Counts& pieces);
  bool holds_cleaned_text();

  MapFile& map_;
  const filter::Rules& rules_;
  journal::Journal journal_;
  restore::Source* source_;  // a restore's: the backup whose bytes the map gets
};

#endif
