// The POSIX host's signals: every signal whose default action ends the
// process, but those a fault of the program itself raises (SIGSEGV and the
// like), which no run may block.
#ifndef VANTREL_HOST_POSIX_SIGNALS_HPP
#define VANTREL_HOST_POSIX_SIGNALS_HPP

#include <string>
#include <vector>

#include "host.hpp"

namespace posix {

// From now on an ending signal first writes the texts given for it and
// removes the files named for removal, then ends the run as it would have;
// the run's exit removes those files too. Signals the run was started to
// ignore stay ignored. SIGXFSZ is ignored, so that a write beyond the
// process's file size limit fails instead of ending the run.
void catch_ending_signals();
// Holds nest; a signal that comes while one is held ends the run at the
// last release.
void hold_signals();
void release_signals();
// The file of that name, `leaf` in the folder of handle `folder`, goes
// should a signal end the run, until keep_on_signal(name).
// Where `after_sync`, once the folders to sync were synced.
void remove_on_signal(const std::string& name, int folder, const std::string& leaf,
                      bool after_sync);
void keep_on_signal(const std::string& name);
// The file at `hidden` goes back to `name` (leaves of the folder of handle
// `folder`), once the names to remove went, should a signal end the run,
// until keep_parked_on_signal(hidden).
void restore_on_signal(const std::string& hidden_name, int folder, const std::string& hidden,
                       const std::string& name, bool traded);
void keep_parked_on_signal(const std::string& hidden_name);
// The folder of that handle is synced before the texts are written.
void sync_on_signal(int folder);
// Every handle given to sync_on_signal goes.
void forget_syncs();
void write_on_signal(const std::deque<host::Text>* texts);

}  // namespace posix

#endif
