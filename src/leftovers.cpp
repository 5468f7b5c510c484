#include "leftovers.hpp"

#include "backup.hpp"
#include "cause.hpp"
#include "filter.hpp"
#include "journal.hpp"
#include "kept_bytes.hpp"
#include "text_stream.hpp"
#include "whole_files.hpp"

namespace leftovers {

using host::Entry;
using host::Error;
using host::FileState;
using host::Kind;
using map_name::Tag;

namespace {

// A file another user made is never read, proven, moved or removed.
enum class Standing { nothing, own, stranger, others };

// The lines of a file, each as it stands and as cleaning writes it.
class SourceLines {
 public:
  explicit SourceLines(int handle) : stream_(handle, text::Stream::reading) {
    ok_ = host::ok(host::files().seek(handle, 0));
    stream_.tap(&kept_);
  }
  ~SourceLines() { stream_.tap(nullptr); }

  // The next line; false at the end of the text.
  bool next(std::string& raw, std::string& written) {
    written.clear();
    char piece[filter::PIECE + 1];
    std::size_t size;
    while (ok_ && (size = stream_.get_line(piece, sizeof piece)) > 0) {
      written += text::as_written(piece, size);
      if (piece[size - 1] == '\n')
        break;
    }
    if (written.empty())
      return false;
    const std::int64_t end = stream_.tell();
    raw.assign(kept_.at(kept_.begin()), static_cast<std::size_t>(end - kept_.begin()));
    kept_.drop_to(end);
    return true;
  }

 private:
  text::Stream stream_;
  text::KeptBytes kept_;
  bool ok_;
};

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Whether the file holds lines of `from` in their order, some left out,
// each as `from` has it or as cleaning writes it, the last of them maybe
// cut off: a cleaned map cut off, by any rules of cleaning.
bool lines_in_order(int file, int from) {
  FileState st, of_from;
  if (!host::ok(host::files().state(file, st)) || !host::ok(host::files().state(from, of_from)))
    return false;
  // Cleaning writes no more than a CR more a line: a longer file is no
  // cleaned text of it, and is not read.
  if (st.size > 2 * of_from.size + 2)
    return false;
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  for (std::int64_t at = 0; at < st.size;) {
    long got =
        host::files().read_at(file, at, bytes.data() + at, static_cast<std::size_t>(st.size - at));
    if (got <= 0)
      return false;
    at += got;
  }
  SourceLines source(from);
  std::string raw, written;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t lf = bytes.find('\n', at);
    bool whole = lf != std::string::npos;
    std::string line = bytes.substr(at, whole ? lf + 1 - at : std::string::npos);
    at += line.size();
    bool found = false;
    while (!found && source.next(raw, written))
      found = whole ? line == raw || line == written
                    : starts_with(raw, line) || starts_with(written, line);
    if (!found)
      return false;
  }
  return true;
}

// The backup, which tells what a leftover is: opened only where there is
// one to tell.
class Backup {
 public:
  Backup(const std::string& name, const MapFile& map) : name_(name), map_(map) {}
  ~Backup() {
    if (handle_ >= 0)
      host::files().close(handle_);
  }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  int handle() {
    if (!opened_) {
      opened_ = true;
      handle_ = open_own(map_, name_);
    }
    return handle_;
  }

 private:
  std::string name_;
  const MapFile& map_;
  bool opened_ = false;
  int handle_ = -1;
};

// What stands at a hidden name of `tag`: a run's own where it is the map's
// or the backup's own file, or holds the backup's bytes; a copy of the map
// cut off (the backup, made under its hidden name) where it holds the
// map's first bytes; a cleaned map, whole or cut off, where it holds lines
// of the map or the backup in their order, as a run by any rules writes;
// and set aside, the cleaned map that a restore put the backup's bytes in
// place of, where it holds lines of the backup in their order.
Standing standing_at(const std::string& name, Tag tag, const MapFile& map, Backup& backup_file) {
  Entry entry;
  if (!host::ok(host::names().entry(name.c_str(), entry)) || entry.kind == Kind::none)
    return Standing::nothing;
  Error error = Error::none;
  host::Owned file(host::names().open_no_follow(name.c_str(), error));
  if (file.get() < 0)
    return Standing::stranger;
  int handle = file.get();
  if (!host::files().owned_alike(handle, map.handle()))
    return Standing::others;
  int backup = backup_file.handle();
  bool own = whole_files::same_file(handle, map.handle()) ||
             (backup >= 0 && whole_files::copy_of(handle, backup));
  if (!own && tag == Tag::backup)
    own = whole_files::starts(map.handle(), handle, false);
  if (!own && tag == Tag::cleaned)
    own = lines_in_order(handle, map.handle()) || (backup >= 0 && lines_in_order(handle, backup));
  if (!own && tag == Tag::aside)
    own = backup >= 0 && lines_in_order(handle, backup);
  return own ? Standing::own : Standing::stranger;
}

bool is_the_map(const std::string& name, const MapFile& map) {
  Error error = Error::none;
  host::Owned file(host::names().open_no_follow(name.c_str(), error));
  return file.get() >= 0 && whole_files::same_file(file.get(), map.handle());
}

// A hidden name of `tag`, and the earlier, plainly cut form of it: what a
// run's own holds there goes; `taken` names what stays at the name a run
// uses now.
// A second name of the map at the backup's hidden name stays where
// `keep_link` is given: the backup the run makes is that name, renamed.
// (Windows keeps a removed name until the map's last handle goes, and the
// run holds one.)
// Whether a name went.
bool clear(const std::string& place, Tag tag, const MapFile& map, Backup& backup,
           std::string& taken, bool* keep_link = nullptr) {
  bool removed = false;
  const std::string name = map_name::beside(place, tag);
  const std::string earlier = map_name::beside_cut(place, tag);
  for (const std::string* each : {&name, &earlier}) {
    if (each == &earlier && earlier == name)
      break;
    Standing standing = standing_at(*each, tag, map, backup);
    if (standing == Standing::own && keep_link && each == &name && is_the_map(*each, map))
      *keep_link = true;
    else if (standing == Standing::own)
      removed = host::ok(host::names().remove(*each)) || removed;
    else if (standing == Standing::stranger && each == &name)
      taken = cause::not_made(name);
    else if (standing == Standing::others && each == &name)
      taken = cause::others_file(name);
  }
  return removed;
}

// Whether the file is the map's own, or holds its first bytes or all of
// them: a link or a copy that a run made of it.
bool of_the_map(int file, const MapFile& map) {
  return whole_files::same_file(file, map.handle()) ||
         whole_files::starts(map.handle(), file, false);
}

// Puts an older backup set aside back at the backup's name, whose file is
// the map's own or a copy of it: by trading the two, or where no exchange
// exists, by a rename once that name went.
void put_back_older(const map_name::RunNames& names) {
  Error error = host::names().exchange(names.parked_backup, names.backup);
  if (host::ok(error)) {
    host::names().remove(names.parked_backup);
  } else if (error == Error::unsupported && host::ok(host::names().remove(names.backup))) {
    host::names().rename(names.parked_backup, names.backup, false);
  }
}

// The backup step of an ended run. A link or copy of the map it left at
// the set-aside name goes. An older backup set aside there goes back where
// the map was not replaced (the backup's name is free, the map's own file,
// or a copy of the map), and goes where it was (the original has the
// name). A second name of the map at the backup's otherwise stays, for this
// run's backup to be, or to go should it not replace the map:
// `backup_is_map` tells. (Windows keeps a removed name of a file the run
// holds open.) Where the map is neither, nor a cleaned text of the
// original at the backup's name (the map saved anew since), the older
// backup stays set aside: `parked_taken` tells. Whether a name of the map
// went.
bool settle_backup(const MapFile& map, const map_name::RunNames& names, bool& backup_is_map,
                   std::string& parked_taken) {
  Entry at_backup;
  if (!host::ok(host::names().entry(names.backup.c_str(), at_backup)))
    return false;
  backup_is_map = at_backup.kind == Kind::regular && backup::leads_to_map(at_backup, map);
  host::Owned parked(open_own(map, names.parked_backup));
  if (parked.get() < 0)
    return false;
  if (of_the_map(parked.get(), map)) {
    host::names().remove(names.parked_backup);
    return true;
  }
  if (at_backup.kind == Kind::none) {
    host::names().rename(names.parked_backup, names.backup, false);
    return false;
  }
  host::Owned backup(at_backup.kind == Kind::regular ? open_own(map, names.backup) : -1);
  if (backup_is_map || (backup.get() >= 0 && whole_files::copy_of(backup.get(), map.handle()))) {
    put_back_older(names);
    backup_is_map = false;
    return true;
  }
  if (at_backup.kind != Kind::regular)
    return false;
  if (backup.get() >= 0 && lines_in_order(map.handle(), backup.get()))
    host::names().remove(names.parked_backup);
  else
    parked_taken = cause::older_set_aside(names.parked_backup);
  return false;
}

}  // namespace

// Locked before it is put back, so that two runs never both put it back;
// put back only where it is the backup's own file, or holds its bytes (a
// cleaning run set the original aside), or lines of the backup in their
// order (a restore set the cleaned map aside).
Error open_set_aside(MapFile& map) {
  const std::string target = host::names().dangling_target(map.name());
  const std::string place = target.empty() ? map.name() : target;
  const std::string aside = map_name::beside(place, Tag::aside);
  if (Error error = map.open_by(aside); !host::ok(error))
    return error;
  if (Error error = map.lock(); !host::ok(error))
    return error;
  Error error = Error::none;
  host::Owned backup(host::names().open_no_follow(map_name::backup_of(map.name()).c_str(), error));
  if (backup.get() < 0 || !host::files().owned_alike(map.handle(), backup.get()) ||
      !(whole_files::copy_of(map.handle(), backup.get()) ||
        lines_in_order(map.handle(), backup.get())))
    return Error::not_found;
  if (Error renamed = host::names().rename(aside, place, false); !host::ok(renamed))
    return renamed;
  return map.refresh();
}

Failure recover(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
                Found& found, Why& why) {
  // Each name is probed, or known from one reading of the folder.
  host::names().look_in(names.backup_folder);
  if (names.target_folder != names.backup_folder)
    host::names().look_in(names.target_folder);
  // A rewrite cut off is put back first: an older backup set aside beside
  // it then finds the map as it was before the rewrite.
  if (Failure failed = journal::put_back(map, names, rules, found.marks, found.journal_taken, why);
      failed != Failure::none)
    return failed;
  bool removed = settle_backup(map, names, found.backup_is_map, found.parked_taken);
  {
    Backup backup(names.backup, map);
    removed =
        clear(names.backup, Tag::backup, map, backup, found.backup_taken, &found.backup_link) ||
        removed;
    removed = clear(names.target, Tag::cleaned, map, backup, found.cleaned_taken) || removed;
    std::string aside_taken;  // a set-aside name tells the step that needs it itself
    removed = clear(names.target, Tag::aside, map, backup, aside_taken) || removed;
  }
  // A leftover may have been a second name of the map.
  return removed ? refresh_after_naming(map, why) : Failure::none;
}

}  // namespace leftovers
