// The POSIX host's signals: every signal whose default action ends the
// process, but those a fault of the program itself raises (SIGSEGV and the
// like), which no run may block.
#ifndef VANTREL_HOST_POSIX_SIGNALS_HPP
#define VANTREL_HOST_POSIX_SIGNALS_HPP

#include <string>

namespace posix {

// From now on an ending signal removes the files named for removal first,
// then ends the run as it would have, and so does the run's exit; signals the run was started to
// ignore stay ignored. SIGXFSZ is ignored, so that a write beyond the
// process's file size limit fails instead of ending the run.
void catch_ending_signals();
// Holds nest; the last release restores the mask the run had before.
void hold_signals();
void release_signals();
void remove_on_signal(const std::string& name);
void keep_on_signal(const std::string& name);

}  // namespace posix

#endif
