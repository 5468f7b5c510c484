// Replacing the backup and the map only with whole files: each new text is
// written to a new file beside the old one, brought onto stable storage,
// and put in its place in one step. Where that would change what the map
// is, the map is rewritten in place, and put back from the backup when the
// rewrite fails.
#ifndef VANTREL_REPLACEMENT_HPP
#define VANTREL_REPLACEMENT_HPP

#include "filter.hpp"
#include "host.hpp"

namespace replacement {

// The map as the run found it: open for reading and locked.
struct Map {
  const char* name;
  int handle;
  FileState state;
};

enum class Backup { Made, CannotCreate, CannotReadMap, CannotWrite, MapChanged };

// Copies the map byte for byte and puts the copy in place of the backup.
// When made, `backup` is open on it.
Backup make_backup(const Map& map, const char* backup_name, int& backup);

enum class Cleaning { Done, CannotWrite, OriginalKept, CannotReadBackup };

struct Cleaned {
  Cleaning outcome;
  filter::Counts pieces;
};

// Writes the map anew from the backup without its zero lines; only a
// complete cleaned text ever takes the map's place.
Cleaned write_cleaned(const Map& map, int backup);

}  // namespace replacement

#endif
