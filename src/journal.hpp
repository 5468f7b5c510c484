// The journal of a rewrite in place, as a database's rollback journal: while
// a map that keeps its file is rewritten, the original stays whole in a copy
// (the backup), under a second, hidden name beside it (`.e1m1.bak~j`), and a
// mark on the map's own file names that journal, so that the next run on any
// name of the map puts it back.
//
//   journal::Journal journal(map, names, rules);
//   journal.make(backup, at_name, why)
//                          the copy under the backup's name, the journal,
//                          and the mark, all on the disk
//   or journal.make_copy_of(source, why)   for a restore: the journal
//                          a copy of the backup's bytes, and the mark, on
//                          the disk; the backup itself is not touched
//   ... the map rewritten from journal.original() ...
//   then one of
//     journal.remove()     the rewrite is over: the mark goes, then the
//                          journal, and the folder is synced
//     journal.undo()       nothing was rewritten: the same, but the mark's
//                          and the journal's failures aside
//     journal.keep()       it stays for the next run, whatever becomes of
//                          this one
//
// and, for a run that finds its map marked, or a journal beside it:
//
//   journal::put_back(map, names, rules, marks, taken, why)
//                          the journal proven the run's own, the map proven
//                          still a state a rewrite or a put-back left, and
//                          only then put back from it; then the mark and
//                          the journal go
//   journal::unsettled(map, names)   the same question, changing nothing
//
// The mark goes before the journal, so that no mark ever names a journal
// that is gone; a journal without its mark is the backup's own file, and
// proven so.
#ifndef VANTREL_JOURNAL_HPP
#define VANTREL_JOURNAL_HPP

#include <cstdint>
#include <string>

#include "backup.hpp"
#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "new_file.hpp"
#include "restore.hpp"

namespace journal {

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

// `marks` tells whether the map's file system keeps the mark of a rewrite;
// `taken` is set where the journal's name holds a file no run made. A map
// without a mark is taken for one cleaned by `rules`.
Failure put_back(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
                 bool& marks, std::string& taken, Why& why);

// Whether a rewrite of the map may not be over: the map is marked, or a
// journal proven a run's own stands beside its backup. Changes nothing.
bool unsettled(const MapFile& map, const map_name::RunNames& names);

class Journal {
 public:
  Journal(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules)
      : map_(map), names_(names), rules_(rules) {}

  Failure make(backup::Backup& backup, backup::AtName at_name, Why& why);
  Failure make_copy_of(restore::Source& source, Why& why);
  // The original's bytes, open for reading.
  int original() const {
    return backup_ && backup_->copied() >= 0 ? backup_->copied() : journal_copy_.handle();
  }
  host::Error remove();
  void undo();
  void keep();

 private:
  Failure copy_journal(Why& why);
  Failure mark(Why& why);
  host::Error remove_name();
  host::Error unmark();

  MapFile& map_;
  const map_name::RunNames& names_;
  const filter::Rules& rules_;
  backup::Backup* backup_ = nullptr;  // the copy, under the backup's name
  NewName journal_;                   // a second name of it...
  NewFile journal_copy_;              // ...or, where it can have none, a copy of its own
  bool marked_ = false;
  // How a failure to make the journal whole is told: as the backup's, or,
  // for a restore, which leaves the backup alone, as the map's.
  Failure unmade_ = Failure::cannot_write_backup;
};

}  // namespace journal

#endif
