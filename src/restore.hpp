// The backup a restore makes its map again: opened without following a
// link, proven the source of the map's text (the map is what cleaning the
// backup gives, by the run's rules), and read into the file that takes the
// map's place. A restore never writes, moves or removes the backup.
//
//   restore::Source source;
//   source.open(map, names, why)      the backup: a regular file of the
//                                     runner or of the map's owner
//   source.compare(map, rules, restored, why)
//                                     the map is the backup's cleaned text;
//                                     or it holds the backup's bytes already
//                                     (`restored`); else the refusal
//   source.copy_into(file, why)       the backup's bytes, all of them, into
//                                     `file`, the backup not written since
#ifndef VANTREL_RESTORE_HPP
#define VANTREL_RESTORE_HPP

#include <cstdint>

#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "map_name.hpp"

namespace restore {

class Source {
 public:
  Source() = default;
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  Failure open(const MapFile& map, const map_name::RunNames& names, Why& why);
  Failure compare(const MapFile& map, const filter::Rules& rules, bool& restored, Why& why);
  Failure copy_into(int file, Why& why);
  // No one wrote the backup since the run opened it.
  bool still_as_found() const;

  int handle() const { return handle_; }
  std::int64_t size() const { return found_.size; }

 private:
  Failure holds_bytes(const MapFile& map, bool& same, Why& why);

  int handle_ = -1;
  host::FileState found_;
};

}  // namespace restore

#endif
