#include "check.hpp"

#include "journal.hpp"
#include "map_file.hpp"
#include "pass.hpp"

namespace replacement {

Checked check(const std::string& name, const filter::Rules& rules, filter::Listener* listener) {
  Checked checked;
  Outcome& outcome = checked.outcome;
  MapFile map(name, false);
  if (host::Error error = map.open(); !host::ok(error)) {
    outcome.failure = outcome.why.because(Failure::cannot_open, error);
    return checked;
  }
  if (!map_name::is_map_type(map_name::type_of(name))) {
    outcome.failure = Failure::wrong_type;
    return checked;
  }
  if (journal::unsettled(map, map_name::run_names(name, ""))) {
    outcome.failure = outcome.why.because(Failure::cannot_read_map, "a run on it was cut off");
    return checked;
  }
  pass::Result read = pass::clean_map(map, nullptr, Comparison::Until::end, rules, listener);
  outcome.pieces = read.pieces;
  outcome.unchanged = read.same;
  outcome.failure = pass::failure_of(read, outcome.why);
  checked.line_ends_to_crlf = read.line_ends_to_crlf;
  return checked;
}

}  // namespace replacement
