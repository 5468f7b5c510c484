// The names made from a map's name, on the in-memory host (names with '/').
#include "map_name.hpp"

#include <gtest/gtest.h>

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

TEST(MapName, HiddenNamesFitWhereverTheNamesTheyAreMadeFromFit) {
  const struct {
    string base;
    std::size_t longest;
    string hidden;
  } cases[] = {
      {"e1m1.map", 255, ".e1m1.map~n"},
      {string(252, 'a'), 255, "." + string(252, 'a') + "~n"},
      {string(255, 'a'), 255, "." + string(252, 'a') + "~n"},
      {"e1m1.map", 8, ".e1m1.~n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_name::hidden(c.base, map_name::Tag::cleaned, c.longest), c.hidden) << c.base;
}

}  // namespace
