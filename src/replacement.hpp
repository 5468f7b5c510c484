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
//   A group of runs (group.hpp) shares the syncs: each run goes through the
//   same sequence in stages, and the group syncs between them.
//
//   Run run(name, rules, progress, folders);
//   run.prepare()           up to the back up; false where the run ended
//                           there: a failure, a map that stays as it is
//                           (met_a_lock() where another run, perhaps of
//                           the same group, holds the map), or a map to be
//                           rewritten in place (rewrites_in_place()), which
//                           run.rewrite_in_place() then does, syncs and all
//   run.sync_data()         the new file and the map on the disk, each by
//     or run.data_synced(error)  its own sync or by the group's of their
//                           file system
//   run.back_up()           the original takes the backup's name
//   run.folder_synced(error)    once folder_to_sync() is on the disk
//   run.replace()           the new file takes the map's place; told to
//                           progress.replaced(outcome)
//   run.folder_synced(error)
//   run.end()               progress.ended(outcome)
//
// A stage after the run ended does nothing. The map stays locked until
// the object goes.
//
//   replacement::check(name, rules, listener)   the pass alone, nothing changed
//
// Each step ends the run at the first failure it meets. After any crash
// the original is the map or the backup, and the next run on the map
// finishes or undoes what the ended one left.
#ifndef VANTREL_REPLACEMENT_HPP
#define VANTREL_REPLACEMENT_HPP

#include <cstdint>
#include <map>
#include <memory>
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
  // The new file has the map's name; a crash now leaves the map cleaned.
  virtual void replaced(const Outcome&) {}
  virtual void ended(const Outcome& outcome) = 0;
};

// What the runs of a group ask once of each folder: whether they may
// write it.
class FolderChecks {
 public:
  host::Error may_write(const std::string& folder);

 private:
  std::map<std::string, host::Error> writable_;
};

class Run {
 public:
  Run(const std::string& name, const filter::Rules& rules, Progress& progress,
      FolderChecks& folders);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool prepare();
  void sync_data();
  void data_synced(host::Error error);
  void back_up();
  void replace();
  void folder_synced(host::Error error);
  void end();

  bool rewrites_in_place() const;
  void rewrite_in_place();
  // Whether the run waits for the stages a group shares.
  bool waiting() const;
  // Whether end() was called.
  bool ended() const;
  bool met_a_lock() const;
  // The new file, and the file system it is on.
  int new_file() const;
  std::uint64_t device() const;
  // The folder whose names the last stage changed; null where none.
  const std::string* folder_to_sync() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The map is cleaned, and checked, by `rules`: clean is a run in a group of
// its own; a check tells `listener`
// (where there is one) of the lines cleaning would leave out.
void clean(const std::string& name, const filter::Rules& rules, Progress& progress);
Outcome check(const std::string& name, const filter::Rules& rules,
              filter::Listener* listener = nullptr);

}  // namespace replacement

#endif
