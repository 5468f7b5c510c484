// Whole files, by their open handles: one written over with the bytes of
// another, and two compared.
#ifndef VANTREL_WHOLE_FILES_HPP
#define VANTREL_WHOLE_FILES_HPP

#include "host.hpp"

namespace whole_files {

// `to` holds exactly the bytes of `from`, on stable storage.
host::Error write_over(int to, int from);

enum class Same { yes, no, unknown };

// Whether the two files hold the same bytes; unknown when they could not
// be read.
Same same_bytes(int a, int b);

}  // namespace whole_files

#endif
