#include "group.hpp"

#include <map>

namespace replacement {

using host::Error;

void Group::clean(const std::string& name, const filter::Rules& rules, Progress& progress) {
  std::unique_ptr<Run> run(new Run(name, rules, progress, folders_));
  if (!run->prepare() && run->met_a_lock() && !runs_.empty()) {
    finish();
    run.reset(new Run(name, rules, progress, folders_));
    run->prepare();
  }
  // A map rewritten in place is cleaned the moment it is written: the maps
  // before it are done first, as they would be one by one.
  if (run->rewrites_in_place()) {
    finish();
    run->rewrite_in_place();
  }
  if (!run->waiting())
    run->end();
  runs_.push_back(std::move(run));
  if (runs_.size() >= bound_)
    finish();
}

void Group::finish() {
  sync_data();
  for (auto& run : runs_)
    run->back_up();
  sync_folders();
  for (auto& run : runs_)
    run->replace();
  sync_folders();
  // From the last to the first: once the first has ended, the lines of all
  // go out together.
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run)
    if (!(*run)->ended())
      (*run)->end();
  runs_.clear();
  folders_ = FolderChecks();
}

// Where two runs or more wait on one file system that can be synced as a
// whole, one sync serves them all; elsewhere each file is synced alone.
void Group::sync_data() {
  std::map<std::uint64_t, int> waiting;
  for (auto& run : runs_)
    if (run->waiting())
      ++waiting[run->device()];
  std::map<std::uint64_t, Error> synced;
  for (auto& run : runs_) {
    if (!run->waiting())
      continue;
    std::uint64_t device = run->device();
    if (waiting[device] > 1 && !synced.count(device))
      synced[device] = host::files().sync_file_system(run->new_file());
    auto whole = synced.find(device);
    if (whole == synced.end() || whole->second == Error::unsupported)
      run->sync_data();
    else
      run->data_synced(whole->second);
  }
}

void Group::sync_folders() {
  std::map<std::string, Error> synced;
  for (auto& run : runs_) {
    const std::string* folder = run->folder_to_sync();
    if (!folder)
      continue;
    if (!synced.count(*folder))
      synced[*folder] = host::names().sync_folder(*folder);
    run->folder_synced(synced[*folder]);
  }
}

}  // namespace replacement
