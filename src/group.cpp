#include "group.hpp"

#include <exception>
#include <map>

namespace replacement {

using host::Error;
using State = Run::State;

Group::~Group() {
  if (!runs_.empty() && std::uncaught_exceptions() == 0)
    host::internal_error(std::string("a group ended with a run in state ") +
                         name_of(runs_.front()->state()));
}

void Group::add(const std::string& name, const filter::Rules& rules, Progress& progress) {
  std::unique_ptr<Run> run;
  prepare(run, name, rules, progress);
  if (run->state() == State::locked_out && !runs_.empty()) {
    finish();
    prepare(run, name, rules, progress);
  }
  // A map rewritten in place is cleaned the moment it is written: the maps
  // before it are done first, as they would be one by one.
  const bool alone = run->state() == State::to_rewrite;
  if (alone)
    finish();
  // A map whose run ends here is told at once, once the maps before it are.
  if (run->state() == State::done || run->state() == State::locked_out)
    run->end();
  runs_.push_back(std::move(run));
  if (alone || runs_.size() >= bound_)
    finish();
}

void Group::finish() {
  sync_data();
  each(State::synced, &Run::back_up);
  sync_folders(State::backup_named, &Run::backup_synced);
  each(State::backed_up, &Run::replace);
  sync_folders(State::replaced, &Run::map_synced);
  each(State::to_rewrite, &Run::rewrite_in_place);
  end();
  runs_.clear();
  notes_ = GroupNotes();
  host::names().release_folders();
}

// A run that met a lock goes before its map is opened again.
void Group::prepare(std::unique_ptr<Run>& run, const std::string& name, const filter::Rules& rules,
                    Progress& progress) {
  run.reset();
  run.reset(new Run(name, rules, progress, notes_, task_));
  run->prepare();
}

void Group::each(State state, void (Run::*stage)()) {
  for (auto& run : runs_)
    if (run->state() == state)
      ((*run).*stage)();
}

// Where two runs or more wait on one file system that can be synced as a
// whole, one sync serves them all; elsewhere each file is synced alone.
void Group::sync_data() {
  std::map<std::uint64_t, int> waiting;
  for (auto& run : runs_)
    if (run->state() == State::written)
      ++waiting[run->device()];
  std::map<std::uint64_t, Error> synced;
  for (auto& run : runs_) {
    if (run->state() != State::written)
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

// Each folder once, for every run that waits on it.
void Group::sync_folders(State state, void (Run::*synced)(Error)) {
  std::map<std::string, Error> done;
  for (auto& run : runs_) {
    if (run->state() != state)
      continue;
    const std::string& folder = run->folder();
    if (!done.count(folder))
      done[folder] = host::names().sync_folder(folder);
    ((*run).*synced)(done[folder]);
  }
}

// From the last to the first: once the first has ended, the lines of all
// go out together.
void Group::end() {
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run)
    if ((*run)->state() != State::ended)
      (*run)->end();
}

}  // namespace replacement
