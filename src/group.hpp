// A group of maps' runs that share the costly syncs, as a database's group
// commit does: every run's new file and map are brought onto the disk
// together, the backups' folders once, and the maps' folders once. The
// group is the one driver of a run's stages (run.hpp).
//
//   Group group(bound);
//   group.add(name, rules, progress)   for each map: its run goes as far
//                                      as the shared syncs, and the group
//                                      finishes once it holds `bound`
//   group.finish()                     the syncs, and each run's stages
//                                      between them, in map order
//
// Every guarantee of one run stays: a map's report is told only once its
// new name is on the disk, and its original is the map or the backup at
// every moment; what is asked of a folder is asked once a group. The maps
// stay locked until the group has finished. A run that meets a lock,
// perhaps of a map of this group under another name, goes again once the
// group has finished, as it would after the map's own run; a map to be
// rewritten in place is rewritten alone, once the group before it has
// finished.
//
// A group that goes with runs not finished is a bug, but while an exception
// unwinds: it then finishes nothing, and the next run on each map settles
// what is left.
#ifndef VANTREL_GROUP_HPP
#define VANTREL_GROUP_HPP

#include <memory>
#include <string>
#include <vector>

#include "run.hpp"

namespace replacement {

class Group {
 public:
  // Every run of the group makes the same task of its map.
  explicit Group(std::size_t bound, Task task = Task::clean)
      : bound_(bound < 1 ? 1 : bound), task_(task) {}
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void add(const std::string& name, const filter::Rules& rules, Progress& progress);
  void finish();

 private:
  void prepare(std::unique_ptr<Run>& run, const std::string& name, const filter::Rules& rules,
               Progress& progress);
  void each(Run::State state, void (Run::*stage)());
  void sync_data();
  void sync_folders(Run::State state, void (Run::*synced)(host::Error));
  void end();

  std::size_t bound_;
  Task task_;
  GroupNotes notes_;
  std::vector<std::unique_ptr<Run>> runs_;
};

}  // namespace replacement

#endif
