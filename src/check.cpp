/*
 * Judges one map by steps in a fixed order: open, type, a run left unsettled, then the cleaning
 * pass. The first step that fails sets the outcome's failure and ends the check.
 */
#include "check.hpp"

#include <new>

#include "journal.hpp"
#include "map_file.hpp"
#include "pass.hpp"

namespace replacement {

namespace {

// The folders the check reached go with it.
struct Folders {
  ~Folders() { host::names().release_folders(); }
};

Checked checked_map(const std::string& name, const filter::Rules& rules,
                    filter::Listener* listener) {
  // Declared before the map, so destroyed after it, on early returns and exceptions too.
  Folders held;
  Checked checked;
  Outcome& outcome = checked.outcome;
  MapFile map(name, false);
  if (host::Error error = map.open(); !host::ok(error)) {
    outcome.failure = outcome.why.because(Failure::cannot_open, error);
    return checked;
  }
  // Tested after the open, so a name that fails both is reported as cannot_open.
  if (!map_name::is_map_type(map_name::type_of(name))) {
    outcome.failure = Failure::wrong_type;
    return checked;
  }
  if (journal::unsettled(map, map_name::run_names(name, ""))) {
    outcome.failure = outcome.why.because(Failure::cannot_read_map, "a run on it was cut off");
    return checked;
  }
  pass::Result read = pass::clean_map(map, nullptr, Comparison::Until::end, rules, listener);
  // Filled in even when the pass failed, so read `failure` first.
  outcome.pieces = read.pieces;
  outcome.unchanged = read.same;
  outcome.failure = pass::failure_of(read, outcome.why);
  checked.line_ends_to_crlf = read.line_ends_to_crlf;
  return checked;
}

}  // namespace

// Where memory runs out, this map fails, and the run goes on.
Checked check(const std::string& name, const filter::Rules& rules, filter::Listener* listener) {
  try {
    return checked_map(name, rules, listener);
  } catch (const std::bad_alloc&) {
    // Unwinding lost the first result, so a new one carries the failure.
    Checked failed;
    failed.outcome.failure = failed.outcome.why.because(Failure::cannot_read_map, cause::NO_MEMORY);
    return failed;
  }
}

}  // namespace replacement
