// The words main receives, for given command-line words and folder contents.
#include "command_line.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "fake_host.hpp"
#include "program.hpp"
#include "text_stream.hpp"

namespace {

using std::string;
using Names = std::vector<string>;

// Runs the test from inside a folder, so that names are relative.
class InFolder {
 public:
  explicit InFolder(const string& path) : back_(std::filesystem::current_path()) {
    if (chdir(path.c_str()) != 0)
      throw std::runtime_error("chdir failed");
  }
  ~InFolder() { std::filesystem::current_path(back_); }

 private:
  std::filesystem::path back_;
};

// A name that ends in '/' makes a folder; any other a file holding the bytes.
void fill(const Folder& folder, const std::map<string, string>& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::path path = folder.path() + "/" + name;
    if (name.back() == '/') {
      std::filesystem::create_directories(path);
    } else {
      std::filesystem::create_directories(path.parent_path());
      folder.write(name, bytes);
    }
  }
}

// The words after the program's name, as main receives them.
Names expanded(const Names& words) {
  std::vector<string> typed = {"vantrel"};
  typed.insert(typed.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (string& word : typed)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  command_line::Words result = command_line::expand(static_cast<int>(typed.size()), argv.data());
  EXPECT_EQ(result.argv()[result.argc()], nullptr);
  EXPECT_STREQ(result.argv()[0], "vantrel");
  return Names(result.argv() + 1, result.argv() + result.argc());
}

struct Case {
  const char* what;
  std::map<string, string> files;
  Names words;
  Names expected;
};

// The same folder contents on the system's host, in a real folder, or on
// the in-memory host.
void fill(FakeHost& host, const std::map<string, string>& files) {
  for (const auto& [name, bytes] : files) {
    if (name.back() == '/')
      host.folders.insert(name.substr(0, name.size() - 1));
    else
      host.file(name) = bytes;
  }
}

TEST(CommandLine, WordsAndFoldersGiveTheseArguments) {
  const Case cases[] = {
      {"words without wildcards arrive as typed",
       {{"e1m1.map", ""}},
       {"E1M1.MAP", "maps\\e1m1.map", "", "e1m1.map", "a\"b"},
       {"E1M1.MAP", "maps\\e1m1.map", "", "e1m1.map", "a\"b"}},
      {"matches come in ascending byte order",
       {{"b.map", ""}, {"a.map", ""}, {"B.map", ""}, {"_z.map", ""}, {"notes.txt", ""}},
       {"*.map", "notes.txt"},
       {"B.map", "_z.map", "a.map", "b.map", "notes.txt"}},
      {"? and sets",
       {{"e1m1.map", ""}, {"e1m2.map", ""}, {"e2m1.map", ""}, {"e3m1.map", ""}},
       {"e?m1.map", "e[12]m?.map", "e[!1]m1.map"},
       {"e1m1.map", "e2m1.map", "e3m1.map", "e1m1.map", "e1m2.map", "e2m1.map", "e2m1.map",
        "e3m1.map"}},
      {"a pattern that matches nothing stays as typed",
       {{"a.map", ""}},
       {"zz*.map", "[", "a[1", "?"},
       {"zz*.map", "[", "a[1", "?"}},
      {"the folder part stays as typed",
       {{"maps/e1m1.map", ""}, {"maps/e1m2.map", ""}, {"maps/e2m1.map", ""}},
       {"maps/e1*.map", "./maps//e2*.map", "nowhere/*.map"},
       {"maps/e1m1.map", "maps/e1m2.map", "./maps//e2m1.map", "nowhere/*.map"}},
      {"wildcards in the folder part too",
       {{"maps/e1m1.map", ""}, {"mops/e1m1.map", ""}, {"maps/x.txt", ""}, {"file", ""}},
       {"m?ps/e1m1.map", "*/e1m1.map", "m*//e*.map", "m*/", "*/nosuch"},
       {"maps/e1m1.map", "mops/e1m1.map", "maps/e1m1.map", "mops/e1m1.map", "maps//e1m1.map",
        "mops//e1m1.map", "maps/", "mops/", "*/nosuch"}},
      {"a word that names a file is that file",
       {{"a[1].map", ""}, {"a1.map", ""}, {"*", ""}},
       {"a[1].map", "a[12].map", "*"},
       {"a[1].map", "a1.map", "*"}},
      {"a leading dot is matched only by a dot; . and .. are left out",
       {{".hidden.map", ""}, {"e1m1.map", ""}, {"maps/", ""}},
       {"*", ".*", "maps/.*"},
       {"e1m1.map", "maps", ".hidden.map", "maps/.*"}},
      {"names found are not expanded again",
       {{"@list", ""}, {"list", "e1m1.map"}, {"x[1]", ""}},
       {"@li?t", "x?1]"},
       {"@list", "x[1]"}},
      {"a response file gives its words",
       {{"list", "maps/e1m1.map\r\n"}},
       {"@list"},
       {"maps/e1m1.map"}},
      {"blanks and line ends separate, quotes group and go, Ctrl-Z ends",
       {{"list", "\"two words\"  tab\tsep\r\n\"\" a\"b c\"d\r\n\"open quote\nlast word\x1a after"}},
       {"@list"},
       {"two words", "tab", "sep", "", "ab cd", "open quote", "last", "word"}},
      {"a NUL ends a word, quoted or not",
       {{"list", string("one\0two \"three\0four\"", 20)}},
       {"@list"},
       {"one", "two", "three", "four"}},
      {"response-file words are expanded in turn",
       {{"list", "*.map @more"}, {"more", "third"}, {"a.map", ""}, {"b.map", ""}},
       {"@list", "x"},
       {"a.map", "b.map", "third", "x"}},
      {"an @ word that names no readable file stays as typed",
       {{"maps/", ""}},
       {"@nosuch", "@", "@maps", "@@"},
       {"@nosuch", "@", "@maps", "@@"}},
      {"a file named with the @ is that file",
       {{"@list", "x"}, {"list", "e1m1.map"}},
       {"@list"},
       {"@list"}},
      {"an empty response file gives no words", {{"list", ""}}, {"@list", "x"}, {"x"}},
      {"response files nest eight deep",
       {{"r1", "@r2"},
        {"r2", "@r3"},
        {"r3", "@r4"},
        {"r4", "@r5"},
        {"r5", "@r6"},
        {"r6", "@r7"},
        {"r7", "@r8"},
        {"r8", "@r9"},
        {"r9", "end"}},
       {"@r1", "@r2"},
       {"@r9", "end"}},
      {"a file that names itself ends", {{"self", "@self"}}, {"@self"}, {"@self"}},
  };
  for (const Case& c : cases) {
    Folder folder;
    fill(folder, c.files);
    InFolder in(folder.path());
    EXPECT_EQ(expanded(c.words), c.expected) << c.what;
  }
  for (const Case& c : cases) {
    FakeHost host;
    fill(host, c.files);
    UsingHost using_host(host);
    EXPECT_EQ(expanded(c.words), c.expected) << c.what << ", on the in-memory host";
  }
}

TEST(CommandLine, AFileThatNamesItselfManyTimesEnds) {
  Folder folder;
  string bytes;
  for (int i = 0; i < 40; ++i)
    bytes += "@self ";
  folder.write("self", bytes);
  InFolder in(folder.path());
  Names words = expanded({"@self"});
  EXPECT_LE(words.size(), 64u * 40u);
  EXPECT_EQ(words, Names(words.size(), "@self"));
}

TEST(CommandLine, AResponseFileThatCannotBeReadStaysAsTyped) {
  FakeHost host;
  host.file("list") = "e1m1.map";
  host.fail_reads = true;
  UsingHost using_host(host);
  EXPECT_EQ(expanded({"@list"}), Names{"@list"});
  EXPECT_TRUE(host.open.empty());
}

TEST(CommandLine, TheProgramNameIsKeptAndAnEmptyVectorStaysEmpty) {
  Folder folder;
  folder.write("vantrel1", "");
  InFolder in(folder.path());
  char name[] = "vantrel*";
  char* argv[] = {name, nullptr};
  command_line::Words one = command_line::expand(1, argv);
  ASSERT_EQ(one.argc(), 1);
  EXPECT_STREQ(one.argv()[0], "vantrel*");
  command_line::Words none = command_line::expand(0, argv + 1);
  EXPECT_EQ(none.argc(), 0);
  EXPECT_EQ(none.argv()[0], nullptr);
}

struct Match {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(CommandLine, TheMatcherAgreesWithTheHosts) {
  const Match cases[] = {
      {"*.map", "e1m1.map", true},
      {"*.map", "e1m1.map.old", false},
      {"*", "", true},
      {"?", "", false},
      {"e?m1.map", "e1m1.map", true},
      {"e?m1.map", "em1.map", false},
      {"*m*m*", "e1m1.map", true},
      {"*a*b", "aXbXb", true},
      {"*a*b", "aXbXc", false},
      {"**x", "x", true},
      {"[abc]x", "bx", true},
      {"[!abc]x", "bx", false},
      {"[^abc]x", "dx", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[c-a]", "b", false},
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[[]", "[", true},
      {"[", "[", true},
      {"a[1", "a[1", true},
      {"[]", "[]", true},
      {"*", ".hidden", false},
      {".*", ".hidden", true},
      {"?hidden", ".hidden", false},
      {"[.]hidden", ".hidden", false},
      {"*.map", ".map", false},
      {"e1m1.*", "e1m1.map", true},
      {"a\\b", "a\\b", true},
      {"a\\*", "a\\bc", true},
      {"E1M1.MAP", "e1m1.map", false},
      {"\xe9*", "\xe9t\xe9", true},
      {"[\xe0-\xef]", "\xe9", true},
      {"[\xe0-\xef]", "e", false},
  };
  for (const Match& c : cases) {
    EXPECT_EQ(command_line::matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    EXPECT_EQ(fnmatch(c.pattern, c.name, FNM_NOESCAPE | FNM_PERIOD) == 0, c.matches)
        << "host: " << c.pattern << " " << c.name;
  }
}

// A '?' stands for one character of a UTF-8 name, not one byte of it, so
// that `?1m1.map` finds `д1m1.map` on every host.
TEST(CommandLine, AWildcardStandsForAWholeCharacter) {
  const Match cases[] = {
      {"?1m1.map", "д1m1.map", true},
      {"??1m1.map", "д1m1.map", false},
      {"e1m1.?ap", "e1m1.€ap", true},   // a three-byte character
      {"?", "\xf0\x9f\x97\xba", true},  // and a four-byte one
      {"?", "\xff", true},              // a byte that starts no character is one
  };
  for (const Match& c : cases)
    EXPECT_EQ(command_line::matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

}  // namespace
