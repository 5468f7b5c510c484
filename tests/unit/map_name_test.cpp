// The names made from a map's name, on the in-memory host (names with '/').
#include "map_name.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fake_host.hpp"

namespace {

using std::string;

TEST(MapName, TheTypeIsTheFileNamesOwnAndTheBackupTakesItsCase) {
  const struct {
    string name;
    string folder;
    string type;
    bool is_map;
    string backup;
  } cases[] = {
      {"e1m1.map", "", ".map", true, "e1m1.bak"},
      {"E1M1.MAP", "", ".MAP", true, "E1M1.BAK"},
      {"x.Map", "", ".Map", true, "x.Bak"},
      {"maps/e1m1.map", "maps/", ".map", true, "maps/e1m1.bak"},
      {"mod.v1.2/e1m1.map", "mod.v1.2/", ".map", true, "mod.v1.2/e1m1.bak"},
      {"../e1m1.map", "../", ".map", true, "../e1m1.bak"},
      {"e1m1.map.old", "", ".old", false, ""},
      {"e1m1.mapx", "", ".mapx", false, ""},
      {"mod.v1/e1m1", "mod.v1/", "", false, ""},
      {".map", "", ".map", true, ".bak"},
  };
  FakeHost fake;
  UsingHost using_host(fake);
  for (const auto& c : cases) {
    EXPECT_EQ(map_name::folder_of(c.name), c.folder) << c.name;
    EXPECT_EQ(map_name::type_of(c.name), c.type) << c.name;
    EXPECT_EQ(map_name::is_map_type(map_name::type_of(c.name)), c.is_map) << c.name;
    if (c.is_map) {
      EXPECT_EQ(map_name::backup_of(c.name), c.backup) << c.name;
    }
  }
}

// A long name's hidden names hold the hash of the whole name (32-bit FNV-1a) in
// these digits: what an earlier run left beside a map is known by them.
TEST(MapName, HiddenNamesFitWhereverTheNamesTheyAreMadeFromFit) {
  using map_name::Tag;
  const struct {
    string base;
    Tag tag;
    std::size_t longest;
    string hidden;
  } cases[] = {
      {"e1m1.map", Tag::cleaned, 255, ".e1m1.map~n"},
      {string(252, 'a'), Tag::cleaned, 255, "." + string(252, 'a') + "~n"},
      {string(253, 'a'), Tag::cleaned, 255, "." + string(243, 'a') + "~df1f7590~n"},
      {string(255, 'a'), Tag::cleaned, 255, "." + string(243, 'a') + "~d2fda126~n"},
      {string(251, 'x') + ".map", Tag::backup, 255, "." + string(243, 'x') + "~ba82f683~b"},
      {string(251, 'x') + ".map", Tag::journal, 255, "." + string(243, 'x') + "~ba82f683~j"},
      {"e1m1.map", Tag::cleaned, 8, ".e1m1.~n"},  // no room for a hash
  };
  for (const auto& c : cases) {
    string hidden = map_name::hidden(c.base, c.tag, c.longest);
    EXPECT_LE(hidden.size(), c.longest) << c.base;
    EXPECT_EQ(hidden, c.hidden) << c.base;
  }
}

// Names cut to fit stay apart: two maps whose names differ only past the
// cut, or only in case, have hidden names of their own; the earlier form,
// cut plainly, is what an earlier version's run left.
TEST(MapName, HiddenNamesOfLongNamesStayApart) {
  const string stem(251, 'x');  // names of 255 bytes
  std::set<string> hidden, cut;
  for (const string& name : {stem + ".map", stem + ".MAP"}) {
    for (map_name::Tag tag : {map_name::Tag::backup, map_name::Tag::journal, map_name::Tag::cleaned,
                              map_name::Tag::aside}) {
      EXPECT_TRUE(hidden.insert(map_name::hidden(name, tag, 255)).second) << name;
      cut.insert(map_name::hidden_cut(name, tag, 255));
    }
  }
  EXPECT_EQ(hidden.size(), 8u);
  EXPECT_EQ(cut.size(), 4u);  // the earlier form: one for both names
  // Non-ASCII names are cut between their characters.
  const string cjk = "\xe5\x9c\xb0";  // one character of three bytes
  string wide;
  for (int i = 0; i < 84; ++i)
    wide += cjk;
  string made = map_name::hidden(wide + "1.map", map_name::Tag::journal, 255);
  EXPECT_LE(made.size(), 255u);
  EXPECT_EQ((made.size() - 1 - 11) % 3, 0u) << made;
}

}  // namespace

namespace {

// UTF-16 code units of a UTF-8 name, as Windows counts a name's length.
std::size_t utf16_units(const std::string& name) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char lead = static_cast<unsigned char>(name[i]);
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// Where names are counted in UTF-16 units, as NTFS counts them, two maps
// of long non-ASCII names that differ only at their end keep hidden names
// of their own, each within 255 units.
TEST(MapName, HiddenNamesCountedAsWindowsCountsThem) {
  std::string stem;
  for (int i = 0; i < 84; ++i)
    stem += "\xe5\x9c\xb0";  // 84 characters of three bytes, one unit each
  const std::string one =
      map_name::hidden(stem + "1.map", map_name::Tag::journal, 255, utf16_units);
  const std::string two =
      map_name::hidden(stem + "2.map", map_name::Tag::journal, 255, utf16_units);
  EXPECT_NE(one, two);
  EXPECT_EQ(one, "." + stem + "1.map~j");            // 92 units: no cut
  const std::string long_stem = stem + stem + stem;  // 252 units
  const std::string a =
      map_name::hidden(long_stem + "a.map", map_name::Tag::journal, 255, utf16_units);
  const std::string b =
      map_name::hidden(long_stem + "b.map", map_name::Tag::journal, 255, utf16_units);
  EXPECT_NE(a, b);
  EXPECT_LE(utf16_units(a), 255u);
  EXPECT_GT(a.size(), 255u);  // far more bytes than units
}

}  // namespace
