// The pass over a map alone, for --check and --list: it changes nothing,
// and takes no step to settle what an ended run left. A map that such a run
// left set aside, or rewrote in part, is not read: putting it back would
// change it, and its torn text's counts would mislead.
#ifndef VANTREL_CHECK_HPP
#define VANTREL_CHECK_HPP

#include <string>

#include "filter.hpp"
#include "run.hpp"

namespace replacement {

// What cleaning would come to, as a run's outcome; and whether it would
// end in CR LF a line kept that ends in an LF after no CR.
struct Checked {
  Outcome outcome;
  bool line_ends_to_crlf = false;
};

// `listener` (where there is one) is told of the lines cleaning would leave
// out.
Checked check(const std::string& name, const filter::Rules& rules,
              filter::Listener* listener = nullptr);

}  // namespace replacement

#endif
