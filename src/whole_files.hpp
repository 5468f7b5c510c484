// Whole files, by their open handles: one written over with the bytes of
// another.
#ifndef VANTREL_WHOLE_FILES_HPP
#define VANTREL_WHOLE_FILES_HPP

#include "host.hpp"

namespace whole_files {

// `to` holds exactly the bytes of `from`, on stable storage.
host::Error write_over(int to, int from);

}  // namespace whole_files

#endif
