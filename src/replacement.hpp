// The sequence that keeps the original map safe while it is cleaned.
//
//   Cleaning cleaning(map, backup_name);
//   cleaning.check_writable()  nothing changes where the run may not write
//   cleaning.recover()         what an ended run left is settled first: a
//                              journal is put back, hidden files go
//   cleaning.clean()           one pass: the map's cleaned text goes to a
//                              new file, nameless where the system allows,
//                              or, for a map with other names, which keeps
//                              its file, is only compared with the map
//   cleaning.unchanged()       the text is the map's own bytes: nothing more
//                              is done, and no file changes
//   cleaning.back_up()         the original becomes the backup: the map's
//                              own file linked under the backup's name, or
//                              a copy where no link can be made; for a map
//                              that must keep its file, a copy with a
//                              journal, a second name of it
//   cleaning.replace()         the new file takes the map's place in one
//                              step, or the map is rewritten in place with
//                              the cleaned text of the backup, and the
//                              journal goes
//
// Each step ends the run's work on the first failure it meets, and says
// which; the map is then as it was, unless the failure says otherwise.
// After any crash the original is the map or the backup, and the next run
// on the map finishes or undoes what the ended one left.
#ifndef VANTREL_REPLACEMENT_HPP
#define VANTREL_REPLACEMENT_HPP

#include <string>

#include "filter.hpp"
#include "map_file.hpp"
#include "new_file.hpp"

namespace replacement {

enum class Failure {
  none,
  cannot_read_map,       // the map could not be read whole
  not_text,              // the map is no text: a NUL byte, or data after its end
  cannot_read_journal,   // a journal of an ended run could not be read
  cannot_write_map,      // nothing changed: a refusal, a full disk, or another
                         // program's change to the map meanwhile
  cannot_create_backup,  // the backup may not replace what has its name
  cannot_write_backup,   // the backup could not be made whole on the disk
  original_in_journal,   // the map could not be put back: the backup and the
                         // journal hold the original, and the next run puts it back
  cannot_write_folder,   // the map was cleaned, but its folder could not be
                         // brought onto the disk
};

// The names a run works with, all made from the map's and its backup's.
struct Names {
  std::string backup;
  std::string backup_folder;  // "" for the current folder, else ending in a separator
  std::string journal;        // a second name of the backup while the map is rewritten in place
  std::string hidden_backup;  // the backup, for the moment before it takes its name
  std::string target;         // the file that the map's name leads to
  std::string target_folder;
  std::string hidden_new;  // the cleaned map, for the moment before it takes its place
  std::string aside;       // the old map, where no exchange in one step exists
};

// A hidden name beside `base` in the same folder, "." + base + "~" + tag,
// shortened so that it is no longer than `longest` bytes.
std::string hidden_name(const std::string& base, char tag, std::size_t longest);

// A run that ended between setting the old map aside and putting the new
// one in its place left no file at the map's name: the old map goes back
// there. True when it did.
bool put_back_set_aside(const std::string& map_name);

class Cleaning {
 public:
  Cleaning(MapFile& map, const std::string& backup);

  Failure check_writable();
  Failure recover();
  Failure clean();
  bool unchanged() const { return unchanged_; }
  const filter::Counts& pieces() const { return pieces_; }
  Failure back_up();
  Failure replace();

  const Names& names() const { return names_; }

 private:
  bool has_other_names() const;
  bool leads_to_map(const host::Entry& entry) const;
  Failure refuse_backup_name();
  Failure link_backup(bool& linked);
  Failure copy_map(NewFile& copy, const std::string& hidden);
  Failure copy_backup();
  Failure make_journal();
  Failure copy_journal();
  Failure exchange();
  Failure put_aside();
  Failure rewrite_in_place();
  bool clean_into(int writing);
  bool holds_cleaned_text();
  static Failure backup_failure(host::Error error);
  host::Error remove_journal();

  MapFile& map_;
  Names names_;
  NewFile new_;           // the cleaned text, for a map that gets a new file
  NewFile backup_;        // a copy of the map, where it cannot be linked or must keep its file
  NewFile journal_copy_;  // the journal, where the backup can have no second name
  filter::Counts pieces_;
  bool unchanged_ = false;
  bool backup_is_map_ = false;  // an ended run linked the map as its backup
  bool keeps_file_ = false;     // the map has other names: known before the pass
  bool in_place_ = false;       // it keeps its file, or a new one could not carry its metadata
};

}  // namespace replacement

#endif
