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
// A restore (`InPlace rewrite(map, names, rules, backup, size)`) runs the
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

class InPlace {
 public:
  InPlace(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
          int backup = -1, std::int64_t backup_size = 0)
      : map_(map),
        rules_(rules),
        journal_(map, names, rules),
        backup_(backup),
        backup_size_(backup_size) {}

  Failure back_up(Why& why) {
    return restoring() ? journal_.make_copy_of(backup_, backup_size_, why) : journal_.make(why);
  }
  Failure rewrite(filter::Counts& pieces, Why& why);

 private:
  bool restoring() const { return backup_ >= 0; }
  host::Error write_new(filter::Counts& pieces);
  host::Error put_old();
  bool holds_new();
  host::Error clean_into(filter::Counts& pieces);
  host::Error write_cleaned(filter::Counts& pieces);
  bool holds_cleaned_text();

  MapFile& map_;
  const filter::Rules& rules_;
  journal::Journal journal_;
  int backup_;  // a restore's: the backup whose bytes the map gets
  std::int64_t backup_size_;
};

#endif
