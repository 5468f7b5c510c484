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
#include "texts.hpp"

namespace {

using std::string;
using Names = std::vector<string>;
using texts::utf16le;

// Runs the test from inside a folder, so that names are relative.
class InFolder {
 public:
  // The old folder is noted before the body runs, so the destructor has somewhere to return to. If
  // the constructor throws, no destructor runs, and none is needed, for the working folder has not
  // changed.
  explicit InFolder(const string& path) : back_(std::filesystem::current_path()) {
    // The working folder belongs to the whole process. Going on after a failure would expand the
    // patterns against whatever files lie in the old folder, so the test stops here.
    if (chdir(path.c_str()) != 0)
      throw std::runtime_error("chdir failed");
  }
  // In the tests this object is declared after its Folder and so is destroyed first: the process
  // has left the folder by the time the Folder object goes.
  ~InFolder() { std::filesystem::current_path(back_); }

 private:
  std::filesystem::path back_;
};

// A name that ends in '/' makes a folder; any other a file holding the bytes.
void fill(const Folder& folder, const std::map<string, string>& files) {
  // A std::map hands out its entries sorted by name, so files are made in that order, not in the
  // order a case lists them.
  for (const auto& [name, bytes] : files) {
    std::filesystem::path path = folder.path() + "/" + name;
    // back() needs a name of at least one character; no case may hold an empty one.
    if (name.back() == '/') {
      std::filesystem::create_directories(path);
    } else {
      // Folders on the way are made as needed and one that exists is no error, so
      // "maps/sub/deep/c.map" needs no entries for its three folders.
      std::filesystem::create_directories(path.parent_path());
      folder.write(name, bytes);
    }
  }
}

// The words after the program's name, as main receives them.
Names expanded(const Names& words) {
  // expand takes writable char pointers, as main does, so the words are copied into strings that
  // this function owns. The pointers taken below lead into these strings; `typed` must not grow or
  // change after that.
  std::vector<string> typed = {"vantrel"};
  typed.insert(typed.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (string& word : typed)
    argv.push_back(word.data());
  // C and C++ promise main a null pointer after the last word. It is not counted in argc: two
  // words give typed.size() 3 and an argv of four pointers.
  argv.push_back(nullptr);
  command_line::Words result = command_line::expand(static_cast<int>(typed.size()), argv.data());
  // Checked on each call, whatever the case is about: the result keeps main's form, with a null
  // pointer at argc and the program's name in place 0.
  EXPECT_EQ(result.argv()[result.argc()], nullptr);
  EXPECT_STREQ(result.argv()[0], "vantrel");
  // The words are copied out as strings, since `result` ends with this function and the pointers
  // may not be used after it.
  return Names(result.argv() + 1, result.argv() + result.argc());
}

// One row of the table: the files by name with their bytes, the words typed, and the words main
// should then see, in order. Words that find the same file each give it, so a name may be expected
// more than once.
struct Case {
  const char* what;
  std::map<string, string> files;
  Names words;
  Names expected;
};

// The same folder contents on the system's host, in a real folder, or on
// the in-memory host.
void fill(FakeHost& host, const std::map<string, string>& files) {
  // Unlike the fill for a real folder, this one adds no parent folders: for "maps/e1m1.map" only
  // the file is entered. A folder is named without its final '/', so "maps/" goes in as "maps".
  for (const auto& [name, bytes] : files) {
    if (name.back() == '/')
      host.folders.insert(name.substr(0, name.size() - 1));
    else
      host.file(name) = bytes;
  }
}

// Each row runs twice, first on real files and then on the in-memory host, against one
// expectation. A failure in only one of the loops therefore points to that host and not to the
// rules of expansion.
TEST(CommandLine, WordsAndFoldersGiveTheseArguments) {
  // Two rows need counting. In "nest eight deep", @r1 opens r1 to r8, which is eight files, so the
  // word @r9 found in r8 stays as typed; @r2 opens r2 to r9, also eight, and gives "end". In the
  // NUL row the length 20 is passed because a string made from the bare literal would stop at the
  // first NUL; a change to the text must change that number too.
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
      {"a map set aside by an ended run, missing at its name, is found as the map",
       {{".e1m1.map~o", ""},
        {"e1m2.map", ""},
        {".e1m2.map~o", ""},
        {".x.txt~o", ""},
        {"maps/.E1.MAP~o", ""},
        {".~o", ""},
        {"..map~o", ""}},
       {"*.map", "e?m1*", "maps/*", "*.txt"},
       {"e1m1.map", "e1m2.map", "e1m1.map", "maps/E1.MAP", "*.txt"}},
      {"a UTF-8 byte order mark at the start is no character; elsewhere it is",
       {{"list",
         "\xef\xbb\xbf"
         "e1m1.map\r\n\xef\xbb\xbfx"},
        {"twice", "\xef\xbb\xbf\xef\xbb\xbfy"}},
       {"@list", "@twice"},
       {"e1m1.map", "\xef\xbb\xbfx", "\xef\xbb\xbfy"}},
      {"FF FE begins UTF-16LE, read by the same rules on its characters",
       {{"list", utf16le(u"e1m1.map\r\n\"two words\"\t\u00fc \U0001F600\r\n\"a\rb\"\x1a after")}},
       {"@list"},
       {"e1m1.map", "two words", "\xc3\xbc", "\xf0\x9f\x98\x80", "a\rb"}},
      {"a Ctrl-Z byte within a UTF-16 character is part of it",
       {{"list", utf16le(u"\u041a.map \u1a00")}},
       {"@list"},
       {"\xd0\x9a.map", "\xe1\xa8\x80"}},
      {"a lone surrogate is kept as WTF-8, an odd last byte is U+FFFD",
       {{"lone", utf16le(u"a") + string("\0\xd8"
                                        "b\0\0\xdc",
                                        6)},
        {"odd", utf16le(u"c") + "d"}},
       {"@lone", "@odd"},
       {"a\xed\xa0\x80"
        "b\xed\xb0\x80",
        "c\xef\xbf\xbd"}},
      {"FE FF and a lone FF are read as bytes",
       {{"be", string("\xfe\xff\0a", 4)},
        {"ff",
         "\xff"
         "b"}},
       {"@be", "@ff"},
       {"\xfe\xff", "a",
        "\xff"
        "b"}},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so that files left by one row cannot match the patterns of the
    // next.
    Folder folder;
    fill(folder, c.files);
    // Entered only after the files are made; from here on the row's relative words are looked up
    // in this folder.
    InFolder in(folder.path());
    EXPECT_EQ(expanded(c.words), c.expected) << c.what;
  }
  for (const Case& c : cases) {
    FakeHost host;
    fill(host, c.files);
    // Declared after `host`, so it is destroyed first and the fake host is still alive for as long
    // as it is in use.
    UsingHost using_host(host);
    EXPECT_EQ(expanded(c.words), c.expected) << c.what << ", on the in-memory host";
  }
}

// As Case, with links besides. Both the link and its target are named from the top of the test's
// folder, not from the place where the link lies.
struct TreeCase {
  const char* what;
  std::map<string, string> files;
  std::map<string, string> links;  // a link to a folder, and the folder it leads to
  Names words;
  Names expected;
};

// A part "**" stands for any number of folders, none included, as bash's
// globstar has it; the names found come in byte order of the whole name.
TEST(CommandLine, TwoStarsStandForAnyFolders) {
  // Byte order of the whole name differs from walking folder by folder: '-' is 0x2D, '/' is 0x2F
  // and '0' is 0x30, so maps/sub-x.map comes before maps/sub/b.map and maps/sub0.map after
  // everything in maps/sub. A name that two ** parts reach in several ways is given once for its
  // word, yet a second word gives it again: sub/b.map stands twice in that row.
  const TreeCase cases[] = {
      {"none, one and many folders, in byte order of the whole name",
       {{"maps/a.map", ""},
        {"maps/z.map", ""},
        {"maps/sub/b.map", ""},
        {"maps/sub/deep/c.map", ""},
        {"maps/sub-x.map", ""},
        {"maps/sub0.map", ""},
        {"maps/sub/notes.txt", ""}},
       {},
       {"maps/**/*.map"},
       {"maps/a.map", "maps/sub-x.map", "maps/sub/b.map", "maps/sub/deep/c.map", "maps/sub0.map",
        "maps/z.map"}},
      {"a folder whose name begins with '.' is entered only where typed",
       {{"maps/a.map", ""}, {"maps/.git/b.map", ""}, {"maps/.git/sub/c.map", ""}},
       {},
       {"maps/**/*.map", "maps/.git/**/*.map", "maps/**/.*"},
       {"maps/a.map", "maps/.git/b.map", "maps/.git/sub/c.map", "maps/.git"}},
      {"a link to a folder is a name, entered only where typed",
       {{"maps/a.map", ""}, {"real/r.map", ""}},
       {{"maps/link", "real"}},
       {"maps/**/*.map", "maps/**", "maps/link/**/*.map"},
       {"maps/a.map", "maps/a.map", "maps/link", "maps/link/r.map"}},
      {"** alone is every name below, but those that begin with '.'",
       {{"a.map", ""}, {"sub/b.map", ""}, {"sub/deep/c.map", ""}, {".git/d.map", ""}, {".e", ""}},
       {},
       {"**"},
       {"a.map", "sub", "sub/b.map", "sub/deep", "sub/deep/c.map"}},
      {"** at the end is every name below the folder; **/ every folder",
       {{"a.map", ""}, {"maps/a.map", ""}, {"maps/sub/b.map", ""}},
       {},
       {"maps/**", "maps/**/", "**/"},
       {"maps/a.map", "maps/sub", "maps/sub/b.map", "maps/", "maps/sub/", "maps/", "maps/sub/"}},
      {"a** and **b are no ** part: each star is one",
       {{"ab.map", ""}, {"axb.map", ""}, {"sub/ab.map", ""}, {"sub/deep/ab.map", ""}},
       {},
       {"a**b.map", "s**/a*", "**b/ab.map"},
       {"ab.map", "axb.map", "sub/ab.map", "sub/ab.map"}},
      {"a word with ** that matches nothing stays as typed",
       {{"maps/a.map", ""}},
       {},
       {"nowhere/**/*.map", "**/*.txt", "maps/**/x/*.map", "**/nosuch"},
       {"nowhere/**/*.map", "**/*.txt", "maps/**/x/*.map", "**/nosuch"}},
      {"the folder part before and the separators after as typed",
       {{"maps/a.map", ""}, {"maps/sub/b.map", ""}, {"mops/sub/b.map", ""}},
       {},
       {"./maps//**//*.map", "m?ps/**/b.map", "*/sub/**/b.map"},
       {"./maps//a.map", "./maps//sub//b.map", "maps/sub/b.map", "mops/sub/b.map", "maps/sub/b.map",
        "mops/sub/b.map"}},
      {"two ** parts find each name once",
       {{"a.map", ""}, {"sub/b.map", ""}, {"sub/sub/c.map", ""}},
       {},
       {"**/**/*.map", "**/sub/**/*.map"},
       {"a.map", "sub/b.map", "sub/sub/c.map", "sub/b.map", "sub/sub/c.map"}},
      {"a map set aside by an ended run is found in a folder below",
       {{"maps/sub/.e1m1.map~o", ""}},
       {},
       {"**/*.map"},
       {"maps/sub/e1m1.map"}},
      {"a response file's ** is expanded",
       {{"list", "**/*.map"}, {"sub/a.map", ""}},
       {},
       {"@list"},
       {"sub/a.map"}},
  };
  for (const TreeCase& c : cases) {
    Folder folder;
    fill(folder, c.files);
    // Links come after the files, so that their targets exist. The target gets the folder's path
    // in front because a relative one is resolved from where the link lies: plain "real" in
    // maps/link would mean maps/real.
    for (const auto& [name, target] : c.links)
      std::filesystem::create_directory_symlink(folder.path() + "/" + target,
                                                folder.path() + "/" + name);
    InFolder in(folder.path());
    EXPECT_EQ(expanded(c.words), c.expected) << c.what;
  }
  for (const TreeCase& c : cases) {
    FakeHost host;
    fill(host, c.files);
    // The in-memory host takes the pairs as they stand, since its names already start at the top.
    host.symlinks = c.links;
    UsingHost using_host(host);
    EXPECT_EQ(expanded(c.words), c.expected) << c.what << ", on the in-memory host";
  }
}

// Where the host compares names without case (Windows), so do patterns,
// ranges with both ends folded; elsewhere case counts.
TEST(CommandLine, PatternsFollowTheHostsCase) {
  // Only the in-memory host is used, because its case rule can be switched; a real folder would
  // follow the system the test runs on.
  for (bool folds : {false, true}) {
    FakeHost host;
    host.folds_case = folds;
    fill(host, {{"e1m1.map", ""}, {"E2M1.MAP", ""}, {"b.map", ""}, {"maps/e3m1.map", ""}});
    UsingHost using_host(host);
    // With folding, [A-C] becomes a to c and finds b.map; without it nothing matches and the word
    // stays as typed. Folding changes what matches but not the order: E2M1.MAP still comes before
    // b.map and e1m1.map, as 'E' is a lower byte than the small letters.
    const Names expected = folds
                               ? Names{"E2M1.MAP", "e1m1.map", "b.map",    "E2M1.MAP",     "b.map",
                                       "e1m1.map", "E2M1.MAP", "e1m1.map", "maps/e3m1.map"}
                               : Names{"E2M1.MAP", "[A-C].map", "E2M1.MAP", "E2M1.MAP"};
    EXPECT_EQ(expanded({"E?M1.*", "[A-C].map", "*.MAP", "**/E?M1.MAP"}), expected) << folds;
  }
}

// The limit on depth alone would not end this in useful time: 40 words a file, eight files deep,
// is 40 to the 8th power, over six million million words. So the total must be bounded as well.
TEST(CommandLine, AFileThatNamesItselfManyTimesEnds) {
  Folder folder;
  string bytes;
  for (int i = 0; i < 40; ++i)
    bytes += "@self ";
  folder.write("self", bytes);
  InFolder in(folder.path());
  Names words = expanded({"@self"});
  // The bound is what 64 readings of the file would give, 64 times 40, or 2560 words.
  EXPECT_LE(words.size(), 64u * 40u);
  // The only word in the file is @self, so whatever is left when expansion stops must be that
  // word, not opened and not cut short.
  EXPECT_EQ(words, Names(words.size(), "@self"));
}

// The file is there, but reading it fails. The word must then stay, rather than turn into no words
// as an empty response file does, and host.open must be empty afterwards: the failing path has to
// close the file too.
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
  // This file would match the program's name below, so the test fails if word 0 is ever treated as
  // a pattern.
  folder.write("vantrel1", "");
  InFolder in(folder.path());
  // An array and not a pointer to a literal, because argv holds pointers to writable characters.
  char name[] = "vantrel*";
  char* argv[] = {name, nullptr};
  command_line::Words one = command_line::expand(1, argv);
  ASSERT_EQ(one.argc(), 1);
  EXPECT_STREQ(one.argv()[0], "vantrel*");
  // argv + 1 points at the null pointer, which makes a valid vector of no words. The result must
  // again end with a null at place 0, so that a caller may read argv()[0] even when argc is 0.
  command_line::Words none = command_line::expand(0, argv + 1);
  EXPECT_EQ(none.argc(), 0);
  EXPECT_EQ(none.argv()[0], nullptr);
}

// A pattern, a single name without folders, and whether the one matches the other.
struct Match {
  const char* pattern;
  const char* name;
  bool matches;
};

// Rows worth tracing: in "*a*b" on "aXbXb" the second star must reach past the first b, as the
// pattern has to use up the whole name. A ']' straight after '[' or '[!' is a member of the set,
// so "[!]a]" refuses "]". A '[' without its closing bracket is an ordinary character, and so is a
// backslash.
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
    // fnmatch returns 0 for a match. FNM_NOESCAPE makes the backslash ordinary, and FNM_PERIOD
    // lets only a typed dot match a leading one. Checking the same column against both keeps the
    // table itself honest: a wrong expectation fails here.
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
