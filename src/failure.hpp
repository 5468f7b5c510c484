// How one map's run ended, where it did not end well. Each failure has one
// message; the map is then as it was, unless the failure says otherwise.
#ifndef VANTREL_FAILURE_HPP
#define VANTREL_FAILURE_HPP

#include <string>

#include "cause.hpp"
#include "host.hpp"

enum class Failure {
  none,
  cannot_open,           // no readable regular file at the name, or another run holds it
  wrong_type,            // the name's type is not .map
  cannot_read_map,       // the map could not be read whole
  not_text,              // the map is no text: a NUL byte, or data after its end
  cannot_read_journal,   // a journal of an ended run could not be read
  cannot_write_map,      // nothing changed: a refusal, a full disk, or another
                         // program's change to the map meanwhile
  cannot_create_backup,  // the backup may not replace what has its name
  cannot_write_backup,   // the backup could not be made whole on the disk
  original_in_journal,   // the map could not be put back: the backup and the
                         // journal hold the original, and the next run puts it back
  cannot_write_folder,   // the map was cleaned, but its folder could not be
                         // brought onto the disk
  cannot_open_backup,    // a restore: no backup to read, or not one the run may trust
  cannot_read_backup,    // a restore: the backup could not be read whole
};

// Why a map's run failed, where the run can tell more than its message.
struct Why {
  std::string cause;        // the line under the message
  std::string original_in;  // original_in_journal: the file that holds the original

  // The failure, with its cause where none is told yet: what the host
  // said, or the program's own words.
  Failure because(Failure failure, host::Error error) {
    return because(failure, cause::words_of(error.cause));
  }
  Failure because(Failure failure, const std::string& words) {
    if (cause.empty())
      cause = words;
    return failure;
  }
};

#endif
