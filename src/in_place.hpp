// The rewrite in place, for a map that must keep its file: one with other
// (hard) links, or whose owner, group, access or attributes a new file
// cannot carry. The backup is then a copy, and while the map is rewritten
// a journal, a second name of the copy, and a mark on the map's own file
// that names the journal, tell the next run on any name of the map to put
// it back, as a database's rollback journal does.
//
//   InPlace rewrite(map, names, rules);
//   rewrite.back_up()          the copy under the backup's name, the
//                              journal, and the mark, all on the disk
//   rewrite.rewrite(pieces)    the copy's cleaned text over the map's
//                              bytes, other programs' writes kept off or
//                              found; then the mark goes, and the journal
//
// and, for a run that finds its map marked, or a journal beside it:
//
//   in_place::settle(map, names, ...)   the journal proven the
//                              run's own, the map proven still the state a
//                              rewrite or a put-back left, and only then
//                              put back from it; then the mark and the
//                              journal go
//
// Signals wait from the rewrite's start to its end, so the run never
// leaves the map half written; a crash meanwhile leaves the journal to the
// next run.
#ifndef VANTREL_IN_PLACE_HPP
#define VANTREL_IN_PLACE_HPP

#include <cstdint>
#include <string>

#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "new_file.hpp"

namespace in_place {

// `marks` tells whether the map's file system keeps the mark of a rewrite;
// `journal_taken` is set where the journal's name holds a file no run made.
// A map without a mark is taken for one cleaned by `rules`.
Failure settle(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
               bool& marks, std::string& journal_taken, Why& why);

// Whether a rewrite of the map may not be over: the map is marked, or a
// journal proven a run's own stands beside its backup. Changes nothing.
bool unsettled(const MapFile& map, const map_name::RunNames& names);

// What the mark records: the identity of the file it marks (a copy of the
// file made with its attributes carries a mark that is not its own), the
// journal's full name and identity, and the rules the map is cleaned by.
struct Mark {
  std::uint64_t map_device = 0;
  std::uint64_t map_number = 0;
  std::string journal;
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::int64_t size = 0;
  filter::Rules rules;
};
std::string text_of(const Mark& mark);
bool read(const std::string& text, Mark& mark);

}  // namespace in_place

class InPlace {
 public:
  InPlace(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules)
      : map_(map), names_(names), rules_(rules) {}

  Failure back_up(Why& why);
  Failure rewrite(filter::Counts& pieces, Why& why);

 private:
  Failure copy_journal(Why& why);
  Failure mark(Why& why);
  host::Error remove_journal();
  host::Error unmark();
  void keep_journal();
  host::Error clean_into(int writing, filter::Counts& pieces);
  bool holds_cleaned_text();

  MapFile& map_;
  const map_name::RunNames& names_;
  const filter::Rules& rules_;
  NewFile backup_;        // the copy, under the backup's name
  NewName journal_;       // a second name of it...
  NewFile journal_copy_;  // ...or, where it can have none, a copy of its own
  bool marked_ = false;
};

#endif
