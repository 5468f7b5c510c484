// What map makers ask for, through the program: a quiet run, a tally of
// several maps, keys whose zero lines stay, the lines that would go, the
// map's own line ends, and standard input cleaned onto standard output.
// Exact bytes of standard output, standard error, the status and the files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;

// A light whose "light" "0" matters, and fields that do not.
const string LIGHT = crlf({"{", "\"classname\" \"light\"", "\"light\" \"0\"", "\"angle\" \"0\"",
                           "  \"wait\"\t\"0\"  ", "}"});
// The source text has six lines, three of them zero fields, so a run that keeps no key reports 3
// of 6. Each of its zero keys that is kept lowers the first number and leaves the second.
const string LIGHT_CLEANED = crlf({"{", "\"classname\" \"light\"", "}"});

// One run of the program and everything it must leave behind. The two streams are compared whole,
// so a stray byte on either fails the case, and `what` names the case in the failure.
struct Case {
  const char* what;
  std::vector<string> args;
  string out;
  string err;
  int status;
  // Empty means the run must change nothing on disk.
  Files after;  // the files the folder holds afterwards, besides those as they were
};

// Declared ahead because a test of `--check` uses it before its definition, which stands with the
// standard input tests.
Result filter(const Folder& folder, const std::vector<string>& args, const string& input);

// Each case in a folder of its own holding `files`.
void expect_runs(const Files& files, const std::vector<Case>& cases) {
  // A run may replace a map and add a backup, so sharing one folder would let a case see what an
  // earlier one left.
  for (const Case& c : cases) {
    Folder folder;
    for (const auto& [name, bytes] : files)
      folder.write(name, bytes);
    Result r = run(folder.path(), c.args);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    // The expected folder starts as the files put in, with the case's own laid over them by name.
    // As whole folders are compared, a leftover temporary file or an unexpected backup fails the
    // case too. A file that should vanish cannot be expressed this way.
    Files expected = files;
    for (const auto& [name, bytes] : c.after)
      expected[name] = bytes;
    EXPECT_EQ(folder.contents(), expected) << c.what;
  }
}

TEST(Options, QuietLeavesOnlyTheErrors) {
  // `clean.map` has nothing to leave out, so the run on both maps must make a backup of `e1m1.map`
  // alone.
  expect_runs({{"e1m1.map", MAP}, {"clean.map", MAP_CLEANED}},
              {{"-q cleans and says nothing",
                {"-q", "e1m1.map"},
                "",
                "",
                0,
                {{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}},
               {"--quiet, anywhere before --",
                {"e1m1.map", "clean.map", "--quiet"},
                "",
                "",
                0,
                {{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}},
               {"errors and their causes stay",
                {"-q", "nosuch.map", "e1m1.map"},
                "",
                cannot_open("nosuch.map", NO_SUCH_FILE),
                1,
                {{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}},
               {"a quiet check tells by its status", {"-q", "--check", "e1m1.map"}, "", "", 1, {}},
               {"the version is not silenced",
                {"-q", "--version"},
                console("Vantrel " VANTREL_VERSION "\n"),
                "",
                0,
                {}}});
}

TEST(Options, SeveralMapsEndWithATally) {
  // The first tally reads 3 of 5 names done, 2 fields left out of 8 lines: 1 of 3, 0 of 2 and 1 of
  // 3. `nosuch.map` and `c.txt` count among the five names but add no lines. In the check, 2 of 4
  // names would change, and the name that cannot be opened makes the status 2, because 1 already
  // says that a map would change.
  expect_runs({{"a.map", MAP}, {"b.map", MAP}, {"clean.map", MAP_CLEANED}, {"c.txt", MAP}},
              {{"every name is counted, maps or not; a clean map is one of those done",
                {"a.map", "nosuch.map", "clean.map", "c.txt", "b.map"},
                banner() + cleaned("a", 1, 3) + left_alone("clean", 2) + cleaned("b", 1, 3) +
                    tally(3, 5, 2, 8),
                cannot_open("nosuch.map", NO_SUCH_FILE) + wrong_type(".txt", "c.txt"),
                2,
                {{"a.map", MAP_CLEANED}, {"a.bak", MAP}, {"b.map", MAP_CLEANED}, {"b.bak", MAP}}},
               {"one map, no tally",
                {"a.map"},
                success("a", 1, 3),
                "",
                0,
                {{"a.map", MAP_CLEANED}, {"a.bak", MAP}}},
               {"a check's tally counts the maps that would change",
                {"--check", "a.map", "clean.map", "b.map", "nosuch.map"},
                console("a.map: 1 useless fields of 3\nclean.map: 0 useless fields of 2\n"
                        "b.map: 1 useless fields of 3\n") +
                    check_tally(2, 4, 2, 8),
                cannot_open("nosuch.map", NO_SUCH_FILE),
                2,
                {}}});
}

TEST(Options, KeptKeysKeepTheirZeroLines) {
  // Both kept lines keep their exact bytes, so the blanks and the tab around `wait` must survive
  // the cleaning.
  const string kept_light =
      crlf({"{", "\"classname\" \"light\"", "\"light\" \"0\"", "  \"wait\"\t\"0\"  ", "}"});
  // A bad option is reported on standard error with the usage after it, without the banner, and no
  // map is touched even when a good name stands before the option.
  const string usage_after = console("vantrel: --keep needs a key\n") + usage();
  // Of the three zero fields, keeping `light` leaves 2 to go and keeping `wait` as well leaves 1.
  // `Light` matches no key in the map, so all 3 go.
  expect_runs({{"e1m1.map", LIGHT}},
              {{"--keep KEY",
                {"--keep", "light", "e1m1.map"},
                success("e1m1", 2, 6),
                "",
                0,
                {{"e1m1.map", crlf({"{", "\"classname\" \"light\"", "\"light\" \"0\"", "}"})},
                 {"e1m1.bak", LIGHT}}},
               {"--keep=KEY, twice, blanks at either end aside",
                {"--keep=light", "--keep=wait", "e1m1.map"},
                success("e1m1", 1, 6),
                "",
                0,
                {{"e1m1.map", kept_light}, {"e1m1.bak", LIGHT}}},
               {"a key is compared byte for byte",
                {"--keep", "Light", "e1m1.map"},
                success("e1m1", 3, 6),
                "",
                0,
                {{"e1m1.map", LIGHT_CLEANED}, {"e1m1.bak", LIGHT}}},
               {"a check counts by the keys too",
                {"--check", "--keep", "light", "e1m1.map"},
                console("e1m1.map: 2 useless fields of 6\n"),
                "",
                1,
                {}},
               {"no key", {"e1m1.map", "--keep"}, "", usage_after, 2, {}},
               {"an empty key", {"--keep=", "e1m1.map"}, "", usage_after, 2, {}},
               {"a key with a quote", {"--keep", "li\"ght", "e1m1.map"}, "", usage_after, 2, {}}});
}

// A list of keys, one a line, by the same rules as --keep; read as a
// response file is, by the text rules, in UTF-8 or UTF-16.
TEST(Options, KeysComeFromListsToo) {
  // `keys.txt` names `light` and `wait` among comments and blanks, so `angle` is the one zero
  // field that goes: 1 of 6.
  const string kept_light =
      crlf({"{", "\"classname\" \"light\"", "\"light\" \"0\"", "  \"wait\"\t\"0\"  ", "}"});
  // An unusable list ends the run like a bad option: the cause, then the usage, and status 2 in
  // the cases below.
  auto refused = [](const string& why) {
    return console("vantrel: --keep-from " + why + "\n") + usage();
  };
  const string needs_a_file = console("vantrel: --keep-from needs a file\n") + usage();
  expect_runs(
      {{"e1m1.map", LIGHT},
       {"keys.txt", "# the keys that matter\r\n  light \t# the level\r\n\r\n\twait\r\n"},
       {"angle.keys", "angle"},
       {"bom.keys", "\xef\xbb\xbfwait\n"},
       {"utf16.keys", utf16le(u"light\r\n")},
       {"empty.keys", ""},
       {"bad.keys", "light\n\n li\"ght\n"},
       {"with_nul.keys", string("light\n\0\n", 8)}},
      {{"--keep-from FILE: comments, blank lines and blanks at either end aside",
        {"--keep-from", "keys.txt", "e1m1.map"},
        success("e1m1", 1, 6),
        "",
        0,
        {{"e1m1.map", kept_light}, {"e1m1.bak", LIGHT}}},
       {"--keep-from=FILE, with --keep and another list: every key counts",
        {"--keep-from=angle.keys", "--keep", "light", "--keep-from", "bom.keys", "e1m1.map"},
        unchanged("e1m1", 6),
        "",
        0,
        {}},
       {"a check by a list in UTF-16",
        {"--check", "--keep-from", "utf16.keys", "e1m1.map"},
        console("e1m1.map: 2 useless fields of 6\n"),
        "",
        1,
        {}},
       {"an empty list keeps nothing",
        {"--check", "--keep-from", "empty.keys", "e1m1.map"},
        console("e1m1.map: 3 useless fields of 6\n"),
        "",
        1,
        {}},
       {"a bad key, by its line",
        {"--keep-from", "bad.keys", "e1m1.map"},
        "",
        refused("bad.keys:3: bad key"),
        2,
        {}},
       {"a NUL byte is no key",
        {"--keep-from", "with_nul.keys", "e1m1.map"},
        "",
        refused("with_nul.keys:2: bad key"),
        2,
        {}},
       {"a list that cannot be read",
        {"e1m1.map", "--keep-from", "nosuch.keys"},
        "",
        refused("nosuch.keys: No such file or directory"),
        2,
        {}},
       {"a folder is no list",
        {"--keep-from=.", "e1m1.map"},
        "",
        refused(".: Is a directory"),
        2,
        {}},
       {"no file", {"e1m1.map", "--keep-from"}, "", needs_a_file, 2, {}},
       {"an empty name", {"--keep-from=", "e1m1.map"}, "", needs_a_file, 2, {}}});
}

// The list the program ships keeps the Quake compilers' zero fields that
// matter, and no other.
TEST(Options, TheShippedQuakeListKeepsTheFieldsThatMatter) {
  // Opened in binary so that the copy in the test's folder has the very bytes of the list on disk.
  std::ifstream list(VANTREL_QUAKE_KEYS, std::ios::binary);
  // Stops here if the list cannot be opened; going on with no keys would show up as a puzzling
  // difference in the cleaned map.
  ASSERT_TRUE(list) << VANTREL_QUAKE_KEYS;
  // The braces matter: with parentheses this line would declare a function instead of a string.
  const string keys{std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>()};
  // Fourteen lines, seven of them zero fields. The list must keep `_litwater`,
  // `_surflight_minlight_scale`, `light`, `_anglesense` and `_anglescale`, while `sounds`, `angle`
  // and `style` go, which is the 3 of 14 reported below.
  const string map = crlf({"{", "\"classname\" \"worldspawn\"", "\"_litwater\" \"0\"",
                           "\"_surflight_minlight_scale\" \"0\"", "\"sounds\" \"0\"", "}", "{",
                           "\"classname\" \"light\"", "\"light\" \"0\"", "\"_anglesense\" \"0\"",
                           "\"_anglescale\" \"0\"", "\"angle\" \"0\"", "\"style\" \"0\"", "}"});
  const string cleaned =
      crlf({"{", "\"classname\" \"worldspawn\"", "\"_litwater\" \"0\"",
            "\"_surflight_minlight_scale\" \"0\"", "}", "{", "\"classname\" \"light\"",
            "\"light\" \"0\"", "\"_anglesense\" \"0\"", "\"_anglescale\" \"0\"", "}"});
  expect_runs({{"e1m1.map", map}, {"quake.keys", keys}},
              {{"its keys' zero fields stay",
                {"--keep-from", "quake.keys", "e1m1.map"},
                success("e1m1", 3, 14),
                "",
                0,
                {{"e1m1.map", cleaned}, {"e1m1.bak", map}}}});
}

// A check's line says where cleaning would end in CR LF a line it keeps
// that ends in a bare LF; the tally stays as it is.
TEST(Options, ACheckSaysWhereTheLineEndsWouldChange) {
  // Three lines with bare LF ends, one of them a zero field, so a check has both reasons to say
  // that the map would change.
  const string lf = "{\n\"angle\" \"0\"\n}\n";
  string lf17;
  // The first line's value is `0 0 0`, which is no zero field, so all 17 lines stay and their ends
  // alone make the map change.
  for (int i = 0; i < 17; ++i)
    lf17 += "\"origin\" \"" + std::to_string(i) + " 0 0\"\n";
  // A CR LF, and a CR CR LF, whose LF begins the second block the streams read.
  const string before_block = repeat("abcdefg\r\n", 7281);
  // The repeated line is 9 bytes, and 7281 of them make 65529. Seven more bytes, `abcdef` and the
  // CR, fill the first 65536, so the LF opens the next block. A check that forgot the last byte of
  // the block before would take this LF for a bare one.
  const string across = before_block + "abcdef\r\n}\r\n";
  // Here `abcde` and two CRs are the seven bytes that fill the block, and the LF again opens the
  // next.
  const string cr_across = before_block + "abcde\r\r\n}\r\n";
  const string changes = " (line ends to CR LF)";
  // In `dropped.map` the bare LF belongs to the zero field, so it goes with its line and the check
  // says nothing of line ends. Once `--keep angle` keeps that line, its LF counts and the remark
  // appears. With `--keep-line-ends`, `e1m1.map` would no longer change, so the tally is 1 of 2
  // maps, with 1 field of 3 + 17 = 20 lines.
  expect_runs({{"lf.map", lf},
               {"e1m1.map", lf17},
               {"dropped.map", "{\r\n\"angle\" \"0\"\n}\r\n"},
               {"last.map", "{\r\n\"origin\" \"0 0 0\"\n}"},
               {"crcr.map", "a\r\r\n}\r\n"},
               {"across.map", across},
               {"cr_across.map", cr_across}},
              {{"an LF map",
                {"--check", "lf.map"},
                console("lf.map: 1 useless fields of 3" + changes + "\n"),
                "",
                1,
                {}},
               {"nothing to leave out but the line ends",
                {"--check", "e1m1.map"},
                console("e1m1.map: 0 useless fields of 17 (line ends to CR LF)\n"),
                "",
                1,
                {}},
               {"only a line left out ends in a bare LF; one kept, and a last line",
                {"--check", "dropped.map", "last.map"},
                console("dropped.map: 1 useless fields of 3\nlast.map: 0 useless fields of 3" +
                        changes + "\n") +
                    check_tally(2, 2, 1, 6),
                "",
                1,
                {}},
               {"a CR CR LF stays as it is; line ends across the streams' blocks",
                {"--check", "crcr.map", "across.map", "cr_across.map"},
                console("crcr.map: 0 useless fields of 2\nacross.map: 0 useless fields of 7283\n"
                        "cr_across.map: 0 useless fields of 7283\n") +
                    check_tally(0, 3, 0, 14568),
                "",
                0,
                {}},
               {"a list, and keys, judge a line at a time",
                {"--list", "--keep", "angle", "lf.map", "dropped.map"},
                console("lf.map: 0 useless fields of 3" + changes +
                        "\ndropped.map: 0 useless fields of 3" + changes + "\n") +
                    check_tally(2, 2, 0, 6),
                "",
                1,
                {}},
               {"--keep-line-ends keeps them",
                {"--check", "--keep-line-ends", "lf.map", "e1m1.map"},
                console("lf.map: 1 useless fields of 3\ne1m1.map: 0 useless fields of 17\n") +
                    check_tally(1, 2, 1, 20),
                "",
                1,
                {}}});
  Folder folder;
  // Standard output goes to a file here, so the check's line is read from `output` and not from
  // the result.
  Result r = filter(folder, {"--check", "-"}, lf);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.read("output"),
            console("standard input: 1 useless fields of 3 (line ends to CR LF)\n"));
}

TEST(Options, ListShowsTheLinesThatWouldGo) {
  // The list gives this line a single number, 2, but the summary's counts follow the pieces it is
  // read in: 2 of 4 for a map of three lines.
  const string long_line = "\"" + string(1500, 'x') + "\" \"0\"";
  expect_runs({{"e1m1.map", LIGHT},
               {"long.map", crlf({"{", long_line, "}"})},
               {"lone.map", "a\r\r\n\"b\" \"0\"\rc\r\nd\r\n"}},
              {{"each line left out with its number, then the map's line",
                {"--list", "e1m1.map"},
                console("e1m1.map:3: \"light\" \"0\"\ne1m1.map:4: \"angle\" \"0\"\n"
                        "e1m1.map:5:   \"wait\"\t\"0\"  \ne1m1.map: 3 useless fields of 6\n"),
                "",
                1,
                {}},
               {"a long line, read in pieces, has one number and all its text",
                {"--list", "long.map"},
                console("long.map:2: " + long_line + "\nlong.map: 2 useless fields of 4\n"),
                "",
                1,
                {}},
               {"every CR goes from the text shown",
                {"--list", "lone.map"},
                console("lone.map:2: \"b\" \"0\"c\nlone.map: 1 useless fields of 3\n"),
                "",
                1,
                {}},
               {"kept keys are not listed",
                {"--list", "--keep=angle", "--keep=wait", "e1m1.map"},
                console("e1m1.map:3: \"light\" \"0\"\ne1m1.map: 1 useless fields of 6\n"),
                "",
                1,
                {}}});
}

TEST(Options, KeptLineEndsChangeNoOtherByte) {
  // The last line has no LF, and cleaning with `--keep-line-ends` must not add one.
  const string lf = "{\n\"classname\" \"light\"\n\"angle\" \"0\"\n}";
  // Three lines: the lone CR inside `c` and `d` splits nothing, and the two Ctrl-Z bytes at the
  // end are not counted as a line, hence 1 of 3.
  const string odd = "a\r\r\n\"b\" \"0\"\r\nc\rd\n\x1a\x1a";
  // `clean.map` has bare LF ends and no zero field, so `--keep-line-ends` alone decides whether it
  // would change: status 0 with it, 1 without.
  expect_runs({{"lf.map", lf}, {"odd.map", odd}, {"clean.map", "{\n}\n"}},
              {{"an LF map stays LF, its last line without an end",
                {"--keep-line-ends", "lf.map"},
                success("lf", 1, 4),
                "",
                0,
                {{"lf.map", "{\n\"classname\" \"light\"\n}"}, {"lf.bak", lf}}},
               {"lone CRs, a CR CR LF and the Ctrl-Z bytes stay",
                {"--keep-line-ends", "odd.map"},
                success("odd", 1, 3),
                "",
                0,
                {{"odd.map", "a\r\r\nc\rd\n\x1a\x1a"}, {"odd.bak", odd}}},
               {"a map with no line to leave out is left as it is",
                {"--keep-line-ends", "clean.map"},
                unchanged("clean", 2),
                "",
                0,
                {}},
               {"a check judges by it",
                {"--check", "--keep-line-ends", "clean.map"},
                console("clean.map: 0 useless fields of 2\n"),
                "",
                0,
                {}},
               {"without it, the same map would change, its line ends",
                {"--check", "clean.map"},
                console("clean.map: 0 useless fields of 2 (line ends to CR LF)\n"),
                "",
                1,
                {}}});
}

// Runs the program with standard input from the file `input` in the
// folder, through a pipe, and its standard output into `output`.
Result filter(const Folder& folder, const std::vector<string>& args, const string& input) {
  // The input and the output are both files in the folder, so callers read `output` by name
  // instead of comparing the whole folder.
  folder.write("input", input);
  // The last `sh` becomes `$0`, which leaves the program and its arguments for `"$@"`. The program
  // stands last in the pipeline, so the shell's status is the program's own, and its standard
  // error still reaches the result.
  std::vector<string> prefix = {"sh", "-c", "cat input | \"$@\" > output", "sh"};
  return run(folder.path(), args, prefix);
}

TEST(Options, ALoneDashCleansStandardInputOntoStandardOutput) {
  Folder folder;
  // The added line ends in a bare LF and must come out with CR LF, as it would in a map file.
  Result r = filter(folder, {"-"}, LIGHT + "\"origin\" \"0 0 0\"\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder.read("output"), LIGHT_CLEANED + "\"origin\" \"0 0 0\"\r\n");
  // With the one zero field kept and the line ends kept, the output must equal the input byte for
  // byte.
  r = filter(folder, {"--keep=light", "--keep-line-ends", "-"}, "{\n\"light\" \"0\"\n}\n");
  EXPECT_EQ(folder.read("output"), "{\n\"light\" \"0\"\n}\n");
  // A long line in pieces, through a pipe that cannot be read again.
  const string long_line = string(3000, 'y') + "\r\n";
  // The zero value stands at the very end of the second line, after 2000 bytes of key. The line's
  // first pieces must therefore be held back until its end is known, or some of them would already
  // be written.
  r = filter(folder, {"-"}, long_line + "\"" + string(2000, 'z') + "\" \"0\"\r\n");
  EXPECT_EQ(folder.read("output"), long_line);
  // A check and a list name it so.
  r = filter(folder, {"--list", "-"}, LIGHT);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.read("output"),
            console("standard input:3: \"light\" \"0\"\nstandard input:4: \"angle\" \"0\"\n"
                    "standard input:5:   \"wait\"\t\"0\"  \nstandard input: 3 useless fields of "
                    "6\n"));
  r = filter(folder, {"--check", "-"}, MAP_CLEANED);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(folder.read("output"), console("standard input: 0 useless fields of 2\n"));
}

// Of input that is no text, the lines before the first that holds a NUL
// byte are written; the message says where the input stops being text.
TEST(Options, StandardInputThatIsNoTextIsSaidWithWhereItStops) {
  // Made by count and added to the texts below, because a string built from a literal stops at its
  // first NUL.
  const string nul(1, '\0');
  // 20000 pairs of lines, 600000 bytes in all, put the broken line at 40001. The count must
  // include the lines left out, since half of these go.
  const string lines = repeat("\"origin\" \"1 2 3\"\r\n\"angle\" \"0\"\n", 20000);
  const string lines_cleaned = repeat("\"origin\" \"1 2 3\"\r\n", 20000);
  // A line with a NUL is not written at all, but of a line with data after its Ctrl-Z the text
  // before the Ctrl-Z is. In the last case a NUL follows the Ctrl-Z, and it is reported as data
  // after the end of the text, not as a NUL byte. The literal before `"c"` is split because
  // `\x1ac` would be read as one escape.
  const struct {
    const char* what;
    std::vector<string> args;
    string input;
    string output;
    string cause;
  } cases[] = {
      {"a NUL byte", {"-"}, "{\r\n}\r\n" + nul + "\r\n", "{\r\n}\r\n", "a NUL byte on line 3"},
      {"a NUL byte in a long line after many",
       {"-"},
       lines + string(5000, 'x') + nul + "\r\n}\r\n",
       lines_cleaned,
       "a NUL byte on line 40001"},
      {"the map's own line ends",
       {"--keep-line-ends", "-"},
       "a\n\"0\"\nb\r\nc" + nul + "\n\x1a",
       "a\nb\r\n",
       "a NUL byte on line 4"},
      {"data after the Ctrl-Z, in its line",
       {"-"},
       "a\r\nb\x1a"
       "c",
       "a\r\nb",
       "data after the Ctrl-Z that ends its text, on line 2"},
      {"data after the Ctrl-Z, at a line's start",
       {"--keep-line-ends", "-"},
       "a\n\"0\"\n\x1a\x1a" + nul,
       "a\n",
       "data after the Ctrl-Z that ends its text, on line 3"},
  };
  for (const auto& c : cases) {
    Folder folder;
    Result r = filter(folder, c.args, c.input);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, error(" : standard input is not a text map", c.cause)) << c.what;
    EXPECT_EQ(folder.read("output"), c.output) << c.what;
  }
  // A check says it alike.
  Folder folder;
  // The check prints no count for input that is no text: `output` stays empty although two good
  // lines came first.
  Result r = filter(folder, {"--check", "-"}, "{\r\n}\r\n" + nul + "\r\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, error(" : standard input is not a text map", "a NUL byte on line 3"));
  EXPECT_EQ(folder.read("output"), "");
}

TEST(Options, ALoneDashIsTheOnlyMap) {
  Folder folder;
  folder.write("e1m1.map", MAP);
  folder.write("list", "-\r\n");
  // A usage error, found before any map is cleaned: `e1m1.map` still has its first bytes at the
  // end of the test.
  Result r = run(folder.path(), {"-", "e1m1.map"});
  EXPECT_EQ(r.err, console("vantrel: - must be the only map\n") + usage());
  EXPECT_EQ(r.status, 2);
  // From a response file, or after "--", it is a name.
  r = run(folder.path(), {"@list"});
  EXPECT_EQ(r.err, cannot_open("-", NO_SUCH_FILE));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder.read("e1m1.map"), MAP);
}

TEST(Options, StandardInputThatCannotBeReadIsSaid) {
  if (windows_program())
    GTEST_SKIP() << "a folder as standard input is a POSIX shell's";
  Folder folder;
  // The shell can open a folder for reading, so the failure comes at the program's first read.
  // `exec` puts the program in the shell's place, so the status is its own.
  Result r = run(folder.path(), {"-"}, {"sh", "-c", "exec \"$@\" < .", "sh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error(" : Can't read standard input", IS_A_DIRECTORY));
}

// A reader that goes away ends the filter at once, by SIGPIPE.
TEST(Options, AClosedPipeEndsTheFilter) {
  if (windows_program())
    GTEST_SKIP() << "SIGPIPE is a POSIX signal";
  Folder folder;
  // 18 bytes a line make 3.6 million bytes, far more than a pipe holds, so the program is still
  // writing when `head` leaves after 10 bytes.
  folder.write("input", repeat("\"origin\" \"1 2 3\"\r\n", 200000));
  Result r =
      run(folder.path(), {"-"},
          {"sh", "-c", "\"$@\" < input | head -c 10 >/dev/null; exit ${PIPESTATUS:-0}", "sh"});
  // sh has no PIPESTATUS: the run's own status is read through bash.
  r = run(folder.path(), {"-"},
          {"bash", "-c", "\"$@\" < input | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", "bash"});
  // bash reports a process ended by a signal as 128 plus the signal's number, and SIGPIPE is 13.
  // An ordinary exit after a failed write would give another status.
  EXPECT_EQ(r.status, 128 + 13);
  EXPECT_EQ(r.err, "");
}

// The completion in a real bash: the options, and maps and folders, but
// no other file, unless it is a list of keys.
TEST(Options, BashCompletesOptionsMapsAndFolders) {
  if (windows_program())
    GTEST_SKIP() << "bash completion is for the Linux program";
  // The command's status is not 0 when the shell finds no bash, and the test is then skipped
  // instead of failing.
  if (std::system("command -v bash >/dev/null") != 0)
    GTEST_SKIP() << "bash is not installed";
  Folder folder;
  folder.write("e1m1.map", MAP);
  // The capital extension must be offered as well, so the completion cannot compare it by case.
  folder.write("E2M1.MAP", MAP);
  // Offered after `--keep-from`, where any file may be a list, but not where a map is expected.
  folder.write("notes.txt", "");
  std::filesystem::create_directory(at(folder, "maps"));
  // The words typed so far, then the completion's answers, one a line.
  const string script =
      "source " VANTREL_COMPLETION
      " && complete -p vantrel"
      " && complete_at() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _vantrel;"
      " printf '[%s]\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort; }"
      " && complete_at vantrel --ch && complete_at vantrel '' && complete_at vantrel -- --"
      " && complete_at vantrel --keep '' && complete_at vantrel ma"
      " && complete_at vantrel --keep-f && complete_at vantrel --keep-from no";
  // The script calls the completion function directly, with the words typed and the index of the
  // last one set as bash would set them. The steps are joined by `&&`, so a completion file that
  // fails to load shows in the status.
  Result r = run(folder.path(), {}, {"bash", "-c", script, "bash"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first line is bash's own record of the registration; then come the answers to the seven
  // calls in order. `[]` means no answer, since `printf` prints its format once even without
  // arguments: no option after `--`, and no guess at a key after `--keep`. Sorting in the C locale
  // fixes the order, capitals first.
  EXPECT_EQ(r.out,
            "complete -o filenames -F _vantrel vantrel\n"
            "[--check]\n"
            "[E2M1.MAP]\n[e1m1.map]\n[maps]\n"
            "[]\n"
            "[]\n"
            "[maps]\n"
            "[--keep-from=]\n[--keep-from]\n"
            "[notes.txt]\n");
}

}  // namespace
