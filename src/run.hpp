// One map's run, as the states it moves through. Each stage is one function
// that takes a run from one state to the next, or to `done` with the
// failure that stopped it; a group (group.hpp) calls each stage on its runs
// in that state, and makes the syncs between them. A stage called in
// another state is a bug: the program says so and aborts.
//
// A restore (Task::restore) is a run with another plan: the new file holds
// the backup's bytes, and there is no backup step. It goes on only where
// the map is still what cleaning its backup gives, by the run's rules, and
// never writes, moves or removes the backup.
//
//   begun        nothing is known of the map yet.
//     prepare()
//   written      the map is open and locked, what an ended run left beside
//                it is settled, and the new file (nameless where the system
//                can, else at its hidden name `.e1m1.map~n`) holds the
//                whole cleaned text (a restore's: the backup's bytes);
//                programs that open the map for writing are watched for. No
//                name changed: the original is the map.
//     sync_data(), or data_synced(error) after the group's sync
//   synced       the same, with the new file's bytes and the map's on the
//                disk (a restore's: the new file's).
//     back_up()    a restore's goes straight to backed_up: its backup is
//                  the one it read
//   backup_named the map's own file also has the backup's name, which the
//                folder (folder()) does not yet have on the disk: the
//                original is the map, and the backup once the folder is
//                synced.
//     backup_synced(error)
//   backed_up    the original is on the disk under the backup's name, a
//                link of the map's own file or a copy (which goes straight
//                here, its name made whole on the disk as it is made); the
//                map is unchanged.
//     replace()
//   replaced     the new file has the map's name and the old map only the
//                backup's, not yet on the disk in the map's folder
//                (folder()): a crash now leaves the original as the backup,
//                and the map its old bytes or its cleaned text.
//     map_synced(error)
//   done         the run's work is over, and outcome() says how: the map
//                cleaned and on the disk; or left as it was, which cleaning
//                would not change; or the failure that stopped it, which
//                says what the map is (as it was, unless it says otherwise).
//     end()
//   ended        told: progress.ended(outcome()). The map stays locked until
//                the run goes.
//
// Two more states come from prepare():
//
//   to_rewrite   the map keeps its file (other names, or metadata a new file
//                cannot carry): it is open and locked, what an ended run
//                left is settled, no file was made, and nothing changed.
//     rewrite_in_place()   the backup a copy, the journal, the rewrite, and
//                          every sync of its own: to done (a restore's
//                          journal a copy of the backup, which the map
//                          gets the bytes of)
//   locked_out   another run holds the map's lock (perhaps one of the same
//                group, by another name); nothing changed. A group tries
//                such a map again once its own runs have ended.
//     end()
#ifndef VANTREL_RUN_HPP
#define VANTREL_RUN_HPP

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "backup.hpp"
#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "map_name.hpp"
#include "new_file.hpp"
#include "restore.hpp"

namespace leftovers {
struct Found;
}

namespace replacement {

// What a run makes of its map: its cleaned text, or its backup's bytes again.
enum class Task { clean, restore };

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
  // A restore's map is the backup's cleaned text, or its bytes already.
  virtual void restoring(const std::string& /*backup*/) {}
  virtual void replacing() = 0;
  // The new file has the map's name; a crash now leaves the map cleaned.
  virtual void replaced(const Outcome&) {}
  virtual void ended(const Outcome& outcome) = 0;
};

// What the runs of a group know of each other: whether they may write each
// folder, asked once; and the files whose names one of their steps gave,
// took or moved (an older backup that is another map's file), whose times
// and links changed by the group's own hand, not by another program's.
class GroupNotes {
 public:
  host::Error may_write(const std::string& folder);
  void touched(const host::FileState& file);
  bool was_touched(const host::FileState& file) const;

 private:
  std::map<std::string, host::Error> writable_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> touched_;
};

// How the run replaces the map, decided once its pass is whole and the map
// is to change.
struct Plan {
  bool in_place = false;  // the map keeps its file, else the new file takes its name
  // What stands at the backup's name, and where it is an older backup, its
  // state.
  backup::AtName at_backup = backup::AtName::free;
  host::FileState older;
  // The backup's hidden name is a second name of the map, which an ended
  // run linked there.
  bool hidden_backup = false;
  // The map has names besides its own and the backup's, which only a mark
  // on its file leads to the journal; whether its file system keeps one.
  bool other_names = false;
  bool marks = true;
  // Why the plan may not use a hidden name, where it holds a file no run
  // made, or another user's.
  std::string backup_taken;
  std::string parked_taken;
  std::string journal_taken;
};

class Run {
 public:
  enum class State {
    begun,
    written,
    synced,
    backup_named,
    backed_up,
    replaced,
    done,
    ended,
    to_rewrite,
    locked_out,
  };

  Run(const std::string& name, const filter::Rules& rules, Progress& progress, GroupNotes& notes,
      Task task = Task::clean);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void prepare();
  void sync_data();
  void data_synced(host::Error error);
  void back_up();
  void backup_synced(host::Error error);
  void replace();
  void map_synced(host::Error error);
  void rewrite_in_place();
  void end();

  State state() const { return state_; }
  const Outcome& outcome() const { return outcome_; }
  // The new file, and the file system it is on.
  int new_file() const { return cleaned_.handle(); }
  std::uint64_t device() const { return map_.found().device; }
  // The folder whose names this state waits on.
  const std::string& folder() const;

 private:
  struct Watch;

  void expect(State state, const char* stage) const;
  // Ends the run's work where `failure` is one; whether it was.
  bool stopped(Failure failure);
  void take_up();
  void heed_group();
  void synced(host::Error error, Failure failure, State next);
  Failure settle(leftovers::Found& found);
  Failure pass();
  Failure restore_pass();
  Failure plan();
  Failure restore_plan();
  bool keeps_file();
  Failure drop_hidden_backup();
  Failure kept_backup(Failure failed);
  Failure watch();

  State state_ = State::begun;
  Task task_;
  MapFile map_;
  NewFile cleaned_;
  const filter::Rules& rules_;
  Progress& progress_;
  GroupNotes& notes_;
  Outcome outcome_;
  Plan plan_;
  restore::Source source_;        // a restore's backup
  backup::Backup backup_;         // goes before the map's names
  std::unique_ptr<Watch> watch_;  // goes before the map
};

// The name of a state, as the program's internal errors give it.
const char* name_of(Run::State state);

}  // namespace replacement

#endif
