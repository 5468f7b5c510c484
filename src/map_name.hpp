// The rules that make names from a map's name: its type, its backup's
// name, its folder part, and the hidden names a run gives its files for a
// moment beside the map and the backup.
#ifndef VANTREL_MAP_NAME_HPP
#define VANTREL_MAP_NAME_HPP

#include <cstddef>
#include <string>

namespace map_name {

// The folder part of a name, with its last separator; "" when it has none.
std::string folder_of(const std::string& name);
// A folder part's full name, as the system gives it, ending in a separator;
// empty where the system gives none.
std::string full_folder(const std::string& folder);
// The file name's own type: from the last '.' of the part after the
// folder on; "" when it has none.
std::string type_of(const std::string& name);
// ".map" in any case.
bool is_map_type(const std::string& type);
// The name with its type made ".bak", letter by letter in the same case:
// E1M1.MAP gives E1M1.BAK, x.Map x.Bak. Only for a name of the map type.
std::string backup_of(const std::string& map);

// What a hidden name holds for the moment it stands.
enum class Tag : char {
  backup = 'b',   // the backup, before it takes its name
  journal = 'j',  // a second name of the backup while the map is rewritten in place
  cleaned = 'n',  // the cleaned map, before it takes the map's place
  aside = 'o',    // the old map, where no exchange in one step exists
  parked = 'p',   // an older backup, set aside until the map's new name is on the disk
};

// A hidden name beside `base` in the same folder, "." + base + "~" + tag.
// Where that is longer than `longest` bytes, the end of base is cut, and a
// short hash of the whole of it stands in for the part cut: ".e1m1...~"
// + 8 hex digits + "~" + tag, distinct for distinct names.
// Lengths are counted by `length` (bytes, or on Windows UTF-16 units).
using Length = std::size_t (*)(const std::string& name);
std::string hidden(const std::string& base, Tag tag, std::size_t longest, Length length = nullptr);
// The same as earlier versions made it, cut without a hash: what an ended
// run of theirs may have left.
std::string hidden_cut(const std::string& base, Tag tag, std::size_t longest,
                       Length length = nullptr);
// The hidden name beside the file that `name` names, in its folder.
std::string beside(const std::string& name, Tag tag);
std::string beside_cut(const std::string& name, Tag tag);

// The names one run on a map works with.
struct RunNames {
  std::string map;  // as the run was given it
  std::string backup;
  std::string backup_folder;  // "" for the current folder, else ending in a separator
  std::string journal;
  std::string hidden_backup;
  std::string parked_backup;
  std::string target;  // the file that the map's name leads to
  std::string target_folder;
  std::string hidden_cleaned;
  std::string aside;
};

// `target` is the full name the map's name leads to, through links;
// where it is empty, the map's name itself.
RunNames run_names(const std::string& map, const std::string& target);

}  // namespace map_name

#endif
