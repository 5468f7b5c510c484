#include "replacement.hpp"

#include <string>

#include "text_stream.hpp"

namespace replacement {

namespace {

// The map is the file the run locked, unchanged since, and its name still
// leads to it: no other program has written or replaced it meanwhile.
bool still_as_found(const Map& map) {
  FileState by_handle, by_name;
  return host().state(map.handle, by_handle) && unchanged(map.state, by_handle) &&
         host().state_of(map.name, by_name) && same_file(map.state, by_name);
}

Backup fill_backup(const Map& map, int backup, const char* backup_name) {
  switch (host().copy(map.handle, backup)) {
    case Copy::Done:
      break;
    case Copy::ReadFailed:
      return Backup::CannotReadMap;
    case Copy::WriteFailed:
      return Backup::CannotWrite;
  }
  if (!host().sync(backup))
    return Backup::CannotWrite;
  if (!still_as_found(map))
    return Backup::MapChanged;
  return host().replace(backup, backup_name, nullptr) == Put::Done ? Backup::Made
                                                                   : Backup::CannotWrite;
}

// The backup's text from its first byte.
text::FILE* read_backup(int backup) {
  text::FILE* stream = text::open_handle(backup, false);
  text::seek(stream, 0);
  return stream;
}

// Puts the map's original bytes back from the backup.
bool put_back(const char* target, int backup) {
  int map = host().open_in_place(target);
  if (map < 0)
    return false;
  bool restored = host().seek(backup, 0) && host().copy(backup, map) == Copy::Done &&
                  host().truncate_here(map) && host().sync(map);
  return host().close(map) && restored;
}

// The map keeps its identity, links, owner and attributes: its bytes are
// written over, and signals wait until it is whole again, cleaned or
// put back.
Cleaned clean_in_place(const Map& map, const std::string& target, int backup) {
  int handle = host().open_in_place(target.c_str());
  FileState opened;
  bool same = handle >= 0 && host().state(handle, opened) && same_file(opened, map.state);
  if (!same || !still_as_found(map)) {
    if (handle >= 0)
      host().close(handle);
    host().close(backup);
    return {Cleaning::CannotWrite, {}};
  }
  host().hold_signals(true);
  text::FILE* fp_bak = read_backup(backup);
  text::FILE* fp_new = text::open_handle(handle, true);
  Cleaned cleaned{Cleaning::Done, filter::remove_zero_lines(fp_bak, fp_new)};
  bool read_whole = !text::error(fp_bak);
  bool written =
      read_whole && text::flush(fp_new) && host().truncate_here(handle) && text::sync(fp_new);
  written = text::close(fp_new) && written;
  if (!written) {
    // A map that could not be put back is in the backup alone; say so.
    bool restored = put_back(target.c_str(), backup);
    cleaned.outcome = restored && !read_whole ? Cleaning::CannotReadBackup : Cleaning::OriginalKept;
  }
  host().hold_signals(false);
  text::close(fp_bak);
  return cleaned;
}

// The cleaned text goes to a new file that takes the map's place only when
// whole, and only while the map is as the run found it.
Cleaned clean_into(const Map& map, const std::string& target, int fresh, int backup) {
  text::FILE* fp_bak = read_backup(backup);
  text::FILE* fp_new = text::open_handle(fresh, true);
  Cleaned cleaned{Cleaning::Done, filter::remove_zero_lines(fp_bak, fp_new)};
  bool read_whole = !text::error(fp_bak);
  text::close(fp_bak);
  if (!read_whole)
    cleaned.outcome = Cleaning::CannotReadBackup;
  else if (!text::sync(fp_new))
    cleaned.outcome = Cleaning::OriginalKept;
  else if (!still_as_found(map))
    cleaned.outcome = Cleaning::CannotWrite;
  else if (Put put = host().replace(fresh, target.c_str(), &map.state); put != Put::Done)
    cleaned.outcome = put == Put::Changed ? Cleaning::CannotWrite : Cleaning::OriginalKept;
  if (cleaned.outcome != Cleaning::Done)
    host().discard(fresh);
  if (!text::close(fp_new) && cleaned.outcome == Cleaning::Done)
    cleaned.outcome = Cleaning::OriginalKept;
  return cleaned;
}

}  // namespace

Backup make_backup(const Map& map, const char* backup_name, int& backup) {
  if (!host().may_replace(backup_name, map.handle))
    return Backup::CannotCreate;
  int fresh = host().create_beside(backup_name);
  if (fresh < 0)
    return Backup::CannotCreate;
  host().carry_metadata(map.handle, fresh);  // as far as this process may
  Backup made = fill_backup(map, fresh, backup_name);
  if (made != Backup::Made) {
    host().discard(fresh);
    host().close(fresh);
    return made;
  }
  backup = fresh;
  return made;
}

// A symbolic link stays a link: the file it leads to is replaced. A map
// with other names, or whose owner or attributes a new file cannot carry,
// is rewritten in place.
Cleaned write_cleaned(const Map& map, int backup) {
  std::string target = host().resolve(map.name);
  if (target.empty() || !host().may_write(target.c_str())) {
    host().close(backup);
    return {Cleaning::CannotWrite, {}};
  }
  if (map.state.links > 1)
    return clean_in_place(map, target, backup);
  int fresh = host().create_beside(target.c_str());
  if (fresh < 0) {
    host().close(backup);
    return {Cleaning::CannotWrite, {}};
  }
  if (!host().carry_metadata(map.handle, fresh)) {
    host().discard(fresh);
    host().close(fresh);
    return clean_in_place(map, target, backup);
  }
  return clean_into(map, target, fresh, backup);
}

}  // namespace replacement
