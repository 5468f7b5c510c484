#include "journal.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "backup.hpp"
#include "pass.hpp"
#include "text_stream.hpp"
#include "whole_files.hpp"

using host::Error;
using host::FileState;

namespace journal {

namespace {

bool marks_this(const std::string& text, const MapFile& map, Mark& mark) {
  return read(text, mark) && mark.map_device == map.found().device &&
         mark.map_number == map.found().number;
}

// The mark goes, on the disk.
Error unmark_on_disk(const MapFile& map) {
  Error error = host::files().remove_mark(map.handle());
  return host::ok(error) ? host::files().sync(map.handle()) : error;
}

// A journal's name ends so: a name that a mark gives otherwise is not one.
bool looks_like_journal(const std::string& name) {
  return name.size() > 2 && name.compare(name.size() - 2, 2, "~j") == 0;
}

std::string value_of(const std::string& text, const std::string& key) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    if (text.compare(at, key.size() + 1, key + " ") == 0)
      return text.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 1;
  }
  return "";
}

bool number_of(const std::string& digits, std::uint64_t& number) {
  if (digits.empty() || digits.size() > 19)
    return false;
  number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Whether the map is what a rewrite of the original into its cleaned
// text, or a put-back of the original over that, may have left, cut off
// anywhere or with some of its writes lost to a power cut: as long as one
// of the two, or in between, and each byte the original's or the cleaned
// text's at that place, or a NUL past the shorter of them. Or the whole
// cleaned text.
class TornCheck : public text::Sink {
 public:
  TornCheck(int map, std::int64_t map_size, int original, std::int64_t original_size)
      : map_(map), map_size_(map_size), original_(original), original_size_(original_size) {}

  host::Error put(const char* block, std::size_t size) override {
    look(block, size);
    return host::Error::none;
  }

  // Once the cleaned text is all written: `size` bytes of it.
  void finish(std::int64_t cleaned_size) {
    whole_ = whole_ && map_size_ == cleaned_size;
    std::int64_t shorter = std::min(original_size_, cleaned_size);
    std::int64_t longer = std::max(original_size_, cleaned_size);
    torn_ = torn_ && map_size_ >= shorter && map_size_ <= longer;
    cleaned_size_ = cleaned_size;
    look(nullptr, static_cast<std::size_t>(std::max<std::int64_t>(0, map_size_ - at_)));
  }

  bool whole() const { return whole_; }
  bool torn() const { return torn_; }

 private:
  // The map's bytes from at_ on, against the cleaned text's in `block`
  // (none once it has ended) and the original's.
  void look(const char* block, std::size_t size) {
    for (std::size_t done = 0; done < size && (torn_ || whole_);) {
      std::size_t part = std::min(size - done, text::BLOCK);
      std::int64_t at = at_ + static_cast<std::int64_t>(done);
      long on_map = read(map_, at, map_size_, map_bytes_, part);
      long on_original = read(original_, at, original_size_, original_bytes_, part);
      if (on_map < 0 || on_original < 0) {
        torn_ = whole_ = false;
        return;
      }
      for (long i = 0; i < on_map; ++i) {
        char byte = map_bytes_[static_cast<std::size_t>(i)];
        bool cleaned = block && block[done + static_cast<std::size_t>(i)] == byte;
        bool original = i < on_original && original_bytes_[static_cast<std::size_t>(i)] == byte;
        bool past_shorter = at + i >= original_size_ || (!block && at + i >= cleaned_size_);
        whole_ = whole_ && cleaned;
        torn_ = torn_ && (cleaned || original || (past_shorter && byte == '\0'));
      }
      done += part;
    }
    at_ += static_cast<std::int64_t>(size);
  }

  // Up to `part` bytes of the file at `at`, none past its `size`.
  static long read(int handle, std::int64_t at, std::int64_t size, char* into, std::size_t part) {
    if (at >= size)
      return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(part, size - at));
    long got = host::files().read_at(handle, at, into, want);
    return got == static_cast<long>(want) ? got : -1;
  }

  int map_;
  std::int64_t map_size_;
  int original_;
  std::int64_t original_size_;
  std::int64_t cleaned_size_ = 0;
  std::int64_t at_ = 0;
  bool whole_ = true;
  bool torn_ = true;
  char map_bytes_[text::BLOCK];
  char original_bytes_[text::BLOCK];
};

enum class MapState { whole, torn, changed };

MapState state_of(const MapFile& map, int journal, const filter::Rules& rules) {
  FileState now, original;
  if (!host::ok(host::files().state(map.handle(), now)) ||
      !host::ok(host::files().state(journal, original)))
    return MapState::changed;
  auto check = std::make_unique<TornCheck>(map.handle(), now.size, journal, original.size);
  std::int64_t cleaned_size = 0;
  {
    // The journal's cleaned text, counted as it goes.
    struct Counted : text::Sink {
      TornCheck& check;
      std::int64_t& size;
      Counted(TornCheck& c, std::int64_t& s) : check(c), size(s) {}
      host::Error put(const char* block, std::size_t n) override {
        size += static_cast<std::int64_t>(n);
        return check.put(block, n);
      }
    } counted(*check, cleaned_size);
    text::Stream stream(counted);
    if (pass::filter_into(journal, original.size, stream, rules).ended != pass::Ended::whole)
      return MapState::changed;
  }
  check->finish(cleaned_size);
  return check->whole() ? MapState::whole : check->torn() ? MapState::torn : MapState::changed;
}

// Whether `journal`, a full name, is the journal's name of the backup of a
// name of the map's file in that folder: read from the folder's names,
// since a hashed hidden name cannot be turned back into its map's.
bool beside_a_name_of(const MapFile& map, const std::string& journal) {
  const std::string folder = map_name::folder_of(journal);
  if (!looks_like_journal(journal))
    return false;
  std::vector<std::string> entries;
  if (!host::names().names_in(folder, entries))
    return false;
  for (const std::string& entry : entries) {
    const std::string name = folder + entry;
    if (!map_name::is_map_type(map_name::type_of(name)) ||
        map_name::beside(map_name::backup_of(name), map_name::Tag::journal) != journal)
      continue;
    FileState st;
    if (host::ok(host::names().state_of(name.c_str(), st)) && host::same_file(st, map.found()))
      return true;
  }
  return false;
}

// The journal a mark names, proven the run's own: a regular file, no link,
// of the runner or the map's owner, with the identity the mark records, at
// the journal's name of this name's backup, or of another name's of the
// map's file in the folder the mark names; or, where the journal's name is
// gone, the backup, whose file it is a second name of. -1 where none is.
int open_marked(const MapFile& map, const Mark& mark, const map_name::RunNames& names,
                std::string& found_as) {
  // By the name the run knows it by first, so its messages name it so.
  for (const std::string* name : {&names.journal, &mark.journal, &names.backup}) {
    if (name == &mark.journal && (mark.journal == names.journal || !beside_a_name_of(map, *name)))
      continue;
    int handle = open_own(map, *name);
    FileState st;
    if (handle >= 0 && host::ok(host::files().state(handle, st)) && st.device == mark.device &&
        st.number == mark.number && st.size == mark.size) {
      found_as = *name;
      return handle;
    }
    if (handle >= 0)
      host::files().close(handle);
  }
  return -1;
}

// Without a mark, a file at the journal's name is a run's journal only when
// it is the runner's or the map's owner's, and the backup's own file or
// holds the backup's bytes; `taken` says why another is not.
int open_unmarked(const MapFile& map, const map_name::RunNames& names, std::string& taken) {
  host::Entry entry;
  if (!host::ok(host::names().entry(names.journal.c_str(), entry)) ||
      entry.kind == host::Kind::none)
    return -1;
  Error error = Error::none;
  int journal = host::names().open_no_follow(names.journal.c_str(), error);
  if (journal >= 0 && !host::files().owned_alike(journal, map.handle())) {
    host::files().close(journal);
    taken = cause::others_file(names.journal);
    return -1;
  }
  host::Owned backup(open_own(map, names.backup));
  if (journal >= 0 && backup.get() >= 0 && whole_files::copy_of(journal, backup.get()))
    return journal;
  if (journal >= 0)
    host::files().close(journal);
  taken = cause::not_made(names.journal);
  return -1;
}

// Whether the map holds the whole cleaned text of the backup beside it,
// by `rules`: a rewrite that ended whole, whatever became of its journal.
bool holds_cleaned_backup(const MapFile& map, const map_name::RunNames& names,
                          const filter::Rules& rules) {
  host::Owned backup(open_own(map, names.backup));
  FileState of_backup, now;
  return backup.get() >= 0 && host::ok(host::files().state(backup.get(), of_backup)) &&
         host::ok(host::files().state(map.handle(), now)) &&
         pass::compare(backup.get(), of_backup.size, map.handle(), now.size,
                       Comparison::Until::different, rules)
             .same;
}

// Where the original is while the journal stays: the backup, where it
// still holds it, else the journal.
std::string original_in(const map_name::RunNames& names, int journal,
                        const std::string& journal_name) {
  Error error = Error::none;
  host::Owned backup(host::names().open_no_follow(names.backup.c_str(), error));
  bool in_backup = backup.get() >= 0 && journal >= 0 && whole_files::copy_of(journal, backup.get());
  return in_backup ? names.backup : journal_name;
}

// The mark goes before the journal, so that no mark ever names a journal
// that is gone; a journal without its mark is the backup's own file, and
// proven so.
Failure put_back_proven(MapFile& map, const map_name::RunNames& names, int journal,
                        const std::string& journal_name, bool marked, const filter::Rules& rules,
                        Why& why) {
  MapState state = state_of(map, journal, rules);
  if (state == MapState::changed) {
    why.cause = "a run on it was cut off, and it changed since; the original is in " + journal_name;
    why.original_in = original_in(names, journal, journal_name);
    return Failure::original_in_journal;
  }
  if (state == MapState::torn) {
    if (Error error = map.open_for_writing(); !host::ok(error))
      return reopen_failure(map, error, why);
    host::SignalsHeld held;
    if (Error error = whole_files::write_over(map.handle(), journal); !host::ok(error)) {
      why.original_in = original_in(names, journal, journal_name);
      return why.because(Failure::original_in_journal, error);
    }
    // The map is whole again, its other names are not: the journal stays
    // for them, and its mark with the map.
    if (map.split() > 0) {
      why.original_in = original_in(names, journal, journal_name);
      return why.because(Failure::original_in_journal,
                         cause::split_from(map.split(), "the text of the run cut off"));
    }
  }
  if (marked) {
    if (Error error = unmark_on_disk(map); !host::ok(error))
      return why.because(Failure::cannot_write_map, error);
  }
  if (journal_name != names.backup)
    host::names().remove(journal_name);
  if (Error error = host::names().sync_folder(map_name::folder_of(journal_name)); !host::ok(error))
    return why.because(Failure::cannot_write_map, error);
  if (Error error = map.refresh(); !host::ok(error))
    return why.because(Failure::cannot_write_map, error);
  return Failure::none;
}

// A key as a line of the mark holds it: \\ and \n for a backslash and an LF.
std::string escaped(const std::string& key) {
  std::string text;
  for (char c : key)
    text += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return text;
}

std::string unescaped(const std::string& text) {
  std::string key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      key += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      key += text[i];
    }
  }
  return key;
}

}  // namespace

std::string text_of(const Mark& mark) {
  std::string text = "map " + std::to_string(mark.map_device) + " " +
                     std::to_string(mark.map_number) + "\njournal " + mark.journal + "\ndevice " +
                     std::to_string(mark.device) + "\nnumber " + std::to_string(mark.number) +
                     "\nsize " + std::to_string(mark.size) + "\n";
  for (const std::string& key : mark.rules.keep)
    text += "keep " + escaped(key) + "\n";
  if (mark.rules.keep_line_ends)
    text += "line-ends kept\n";
  return text;
}

bool read(const std::string& text, Mark& mark) {
  std::uint64_t size = 0;
  const std::string map = value_of(text, "map");
  const std::size_t blank = map.find(' ');
  mark.journal = value_of(text, "journal");
  mark.rules = filter::Rules{};
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, 5, "keep ") == 0)
      mark.rules.keep.push_back(unescaped(text.substr(at + 5, end - at - 5)));
    if (text.compare(at, end - at, "line-ends kept") == 0)
      mark.rules.keep_line_ends = true;
    at = end + 1;
  }
  return blank != std::string::npos && number_of(map.substr(0, blank), mark.map_device) &&
         number_of(map.substr(blank + 1), mark.map_number) && !mark.journal.empty() &&
         number_of(value_of(text, "device"), mark.device) &&
         number_of(value_of(text, "number"), mark.number) &&
         number_of(value_of(text, "size"), size) &&
         (mark.size = static_cast<std::int64_t>(size), true);
}

bool unsettled(const MapFile& map, const map_name::RunNames& names) {
  std::string text, taken;
  Mark mark;
  if (host::ok(host::files().read_mark(map.handle(), text)) && marks_this(text, map, mark))
    return true;
  int journal = open_unmarked(map, names, taken);
  if (journal >= 0)
    host::files().close(journal);
  return journal >= 0;
}

namespace {

// The mark of a map whole without its journal goes, on the disk.
Error remove_whole_mark(MapFile& map) {
  Error error = unmark_on_disk(map);
  if (host::ok(error))
    error = map.refresh();
  return error;
}

// A mark whose journal is no file a run made: nothing it names is read,
// copied or removed. Where the map is whole without it (it holds the
// cleaned text of the backup beside it, as after a copy of the folder with
// its attributes), only the mark goes.
Failure without_journal(MapFile& map, const map_name::RunNames& names, const Mark& mark, Why& why) {
  if (!holds_cleaned_backup(map, names, mark.rules))
    return why.because(Failure::cannot_write_map, cause::MARK_OF_NO_RUN);
  Error error = remove_whole_mark(map);
  return host::ok(error) ? Failure::none : why.because(Failure::cannot_write_map, error);
}

}  // namespace

Failure put_back(MapFile& map, const map_name::RunNames& names, const filter::Rules& rules,
                 bool& marks, std::string& taken, Why& why) {
  std::string text;
  Error marked = host::files().read_mark(map.handle(), text);
  marks = marked != Error::unsupported;
  if (marked != Error::none && marked != Error::not_found && marked != Error::unsupported)
    return why.because(Failure::cannot_read_map, marked);
  Mark mark;
  if (marked == Error::none && !marks_this(text, map, mark)) {
    // A copy's, made with the attributes of a marked file: no journal of
    // this file's. Where the copy is whole, the mark goes with the rewrite.
    marked = Error::not_found;
    if (read(text, mark) && holds_cleaned_backup(map, names, mark.rules))
      if (Error error = remove_whole_mark(map); !host::ok(error))
        return why.because(Failure::cannot_write_map, error);
  }
  if (marked == Error::none) {
    std::string found_as;
    int journal = open_marked(map, mark, names, found_as);
    if (journal < 0)
      return without_journal(map, names, mark, why);
    host::Owned owned(journal);
    Failure settled = put_back_proven(map, names, journal, found_as, true, mark.rules, why);
    // What still stands at the journal's name is no journal of a run.
    host::Entry entry;
    if (settled == Failure::none && host::ok(host::names().entry(names.journal.c_str(), entry)) &&
        entry.kind != host::Kind::none)
      taken = cause::not_made(names.journal);
    return settled;
  }
  int journal = open_unmarked(map, names, taken);
  if (journal < 0)
    return Failure::none;
  host::Owned owned(journal);
  return put_back_proven(map, names, journal, names.journal, false, rules, why);
}

namespace {

// The full name of a file in `folder`, which another name of the map,
// elsewhere, still finds.
std::string full_name(const std::string& folder, const std::string& name) {
  std::string full = map_name::full_folder(folder);
  return full.empty() ? name : full + name.substr(folder.size());
}

}  // namespace

// Once the journal's name is on the disk, the next run puts the map back
// from it, whatever becomes of this one; until the mark is on the disk, a
// signal that ends the run takes the name away. An older backup waits set
// aside until the run settles `backup`.
Failure Journal::make(backup::Backup& backup, backup::AtName at_name, Why& why) {
  if (Failure failed = backup.copy(at_name, why); failed != Failure::none)
    return failed;
  backup_ = &backup;
  if (!host::ok(journal_.link(backup.copied(), names_.journal))) {
    if (Failure failed = copy_journal(why); failed != Failure::none)
      return failed;
  } else if (Error error = host::names().sync_folder(names_.backup_folder); !host::ok(error)) {
    remove_name();
    return why.because(Failure::cannot_write_backup, error);
  }
  return mark(why);
}

// A restore's journal is a copy of the backup, made beside it, whose bytes
// the map gets: the backup keeps its name, its links and its times. Once it
// and the mark are on the disk, the next run puts those bytes into the map,
// whatever becomes of this one.
Failure Journal::make_copy_of(restore::Source& source, Why& why) {
  unmade_ = Failure::cannot_write_map;
  if (Error error = journal_copy_.create(names_.backup_folder, names_.journal); !host::ok(error))
    return why.because(unmade_, error);
  if (Failure failed = source.copy_into(journal_copy_.handle(), why); failed != Failure::none)
    return failed;
  if (Error error = journal_copy_.sync(); !host::ok(error))
    return why.because(unmade_, error);
  if (Error error = journal_copy_.link(); !host::ok(error))
    return why.because(unmade_, error);
  if (Error error = host::names().sync_folder(names_.backup_folder); !host::ok(error)) {
    remove_name();
    return why.because(unmade_, error);
  }
  return mark(why);
}

// Where the backup can have no second name (no links there), the journal
// is a copy of its own.
Failure Journal::copy_journal(Why& why) {
  if (Failure failed = backup::copy_to(map_, names_, names_.journal, journal_copy_, why);
      failed != Failure::none)
    return failed;
  if (Error error = journal_copy_.link(); !host::ok(error))
    return backup::failure_of(error, why);
  if (Error error = host::names().sync_folder(names_.backup_folder); !host::ok(error)) {
    remove_name();
    return why.because(Failure::cannot_write_backup, error);
  }
  return Failure::none;
}

// The mark on the map's own file names the journal, whatever name a later
// run comes by; it is on the disk before the first byte is rewritten.
// Where the file system keeps no mark, a map of one name goes on without
// (its journal is found beside its backup).
Failure Journal::mark(Why& why) {
  int journal = journal_.held() ? backup_->copied() : journal_copy_.handle();
  FileState st;
  if (Error error = host::files().state(journal, st); !host::ok(error)) {
    remove_name();
    return why.because(unmade_, error);
  }
  Mark mark{map_.found().device,
            map_.found().number,
            full_name(names_.backup_folder, names_.journal),
            st.device,
            st.number,
            st.size,
            rules_};
  Error error = host::files().write_mark(map_.handle(), text_of(mark));
  if (error == Error::unsupported)
    return Failure::none;
  marked_ = host::ok(error);
  if (marked_) {
    // A mark never names a journal that is gone: from now on a signal
    // leaves the journal to the next run's put-back.
    journal_.outlast_signals();
    journal_copy_.outlast_signals();
    error = host::files().sync(map_.handle());
  }
  Failure failed = host::ok(error) ? refresh_after_naming(map_, why)
                                   : why.because(Failure::cannot_write_map, error);
  if (failed != Failure::none)
    undo();
  return failed;
}

Error Journal::unmark() {
  if (!marked_)
    return Error::none;
  Error error = unmark_on_disk(map_);
  marked_ = !host::ok(error);
  map_.refresh();
  return error;
}

Error Journal::remove_name() {
  return journal_.held() ? journal_.remove() : journal_copy_.discard();
}

void Journal::undo() {
  unmark();
  remove_name();
}

void Journal::keep() {
  journal_.keep();
  journal_copy_.keep();
}

// A journal that stays would have the next run put the map back. Where a
// name held open goes only with the last handle, the copies' go first.
Error Journal::remove() {
  if (backup_)
    backup_->close_copy();
  journal_copy_.close();
  if (Error error = unmark(); !host::ok(error)) {
    keep();
    return error;
  }
  if (Error error = remove_name(); !host::ok(error))
    return error;
  return host::names().sync_folder(names_.backup_folder);
}

}  // namespace journal
