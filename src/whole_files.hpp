// Whole files, by their open handles: one written over with the bytes of
// another, or compared with it.
#ifndef VANTREL_WHOLE_FILES_HPP
#define VANTREL_WHOLE_FILES_HPP

#include "host.hpp"

namespace whole_files {

// `to` holds exactly the bytes of `from`, on stable storage.
host::Error write_over(int to, int from);
// Whether the two handles are one file.
bool same_file(int a, int b);
// Whether `part` holds the first bytes of `whole`, or all of them; with
// `whole_only`, all of them and no more.
bool starts(int whole, int part, bool whole_only);
// Whether `file` is `original`'s own file, or holds all of its bytes and no
// more: a run's own copy of it.
bool copy_of(int file, int original);

}  // namespace whole_files

#endif
