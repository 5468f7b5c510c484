// A run's failure by its name, for tests' messages.
#ifndef VANTREL_FAILURES_HPP
#define VANTREL_FAILURES_HPP

#include <ostream>
#include <string>

#include "failure.hpp"

// Gives each listed failure the spelling of its enumerator, and PrintTo hands that word to
// GoogleTest, so a failed comparison shows a name instead of a number.
inline std::string name_of(Failure failure) {
  switch (failure) {
    case Failure::none:
      return "none";
    case Failure::cannot_open:
      return "cannot_open";
    case Failure::wrong_type:
      return "wrong_type";
    case Failure::cannot_read_map:
      return "cannot_read_map";
    case Failure::not_text:
      return "not_text";
    case Failure::cannot_read_journal:
      return "cannot_read_journal";
    case Failure::cannot_write_map:
      return "cannot_write_map";
    case Failure::cannot_create_backup:
      return "cannot_create_backup";
    case Failure::cannot_write_backup:
      return "cannot_write_backup";
    case Failure::original_in_journal:
      return "original_in_journal";
    case Failure::cannot_write_folder:
      return "cannot_write_folder";
    case Failure::cannot_open_backup:
      return "cannot_open_backup";
    case Failure::cannot_read_backup:
      return "cannot_read_backup";
  }
  // Reached by a value with no case above: 99 gives "failure 99". The switch has no default, so a
  // compiler can still warn about an enumerator left out.
  return "failure " + std::to_string(static_cast<int>(failure));
}

// Found by argument-dependent lookup, so it has to stay in the namespace of Failure.
inline void PrintTo(Failure failure, std::ostream* os) {
  *os << name_of(failure);
}

#endif
