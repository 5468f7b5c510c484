// Every map named in what the run says of it: a map left alone among
// those cleaned, the word whose type is wrong, and where a map shows that
// it is no text. The lines the program always wrote stay byte for byte;
// these come after them. Exact bytes of standard output, standard error,
// the status and the files.
#include <gtest/gtest.h>

#include <filesystem>

#include "program.hpp"
#include "texts.hpp"

namespace {

using std::string;
using namespace texts;
using Files = std::map<string, string>;

struct Case {
  const char* what;
  std::vector<string> args;
  string out;
  string err;
  int status;
  Files after;  // the files the folder holds afterwards, besides those as they were
};

const string NUL = string(1, '\0');

// Each case in a folder of its own holding `files`, and `other.map` as a
// second name of `linked.map`.
void expect_runs(const Files& files, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Folder folder;
    for (const auto& [name, bytes] : files)
      folder.write(name, bytes);
    std::filesystem::create_hard_link(at(folder, "linked.map"), at(folder, "other.map"));
    Files expected = folder.contents();
    Result r = run(folder.path(), c.args);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    for (const auto& [name, bytes] : c.after)
      expected[name] = bytes;
    EXPECT_EQ(folder.contents(), expected) << c.what;
  }
}

TEST(Messages, AMapLeftAloneIsNamedAsACleanedOneIs) {
  expect_runs({{"c1.map", MAP_CLEANED}, {"e1m1.map", MAP}, {"linked.map", MAP_CLEANED}},
              {{"alone: no backup line, since none is made",
                {"c1.map"},
                console("\n\nVantrel by Tobrand 11.97\nEliminating Zero-Lines in c1.map ...\n"
                        "\n0 useless fields of 2 total removed...\n\n"),
                "",
                0,
                {}},
               {"among maps cleaned, and one that keeps its file",
                {"e1m1.map", "c1.map", "linked.map"},
                banner() + cleaned("e1m1", 1, 3) + left_alone("c1", 2) + left_alone("linked", 2) +
                    tally(3, 3, 1, 7),
                "",
                0,
                {{"e1m1.map", MAP_CLEANED}, {"e1m1.bak", MAP}}},
               {"quiet", {"-q", "c1.map"}, "", "", 0, {}}});
}

TEST(Messages, AWrongTypeNamesTheWordAsGiven) {
  expect_runs({{"a.txt", MAP}, {"notes", MAP}, {"linked.map", MAP}},
              {{"the word under the message",
                {"a.txt"},
                banner(),
                console("\nERROR: Wrong File-Type '.txt' - Only use *.MAP Files!\n  a.txt\n\n"),
                2,
                {}},
               {"with its folder, as typed",
                {"./a.txt", "notes"},
                banner() + tally(0, 2, 0, 0),
                wrong_type(".txt", "./a.txt") + wrong_type("", "notes"),
                2,
                {}},
               {"a check", {"--check", "a.txt"}, "", wrong_type(".txt", "a.txt"), 2, {}}});
}

// The line of the first NUL byte, or of the Ctrl-Z that ends the text where
// data follows it, counted as --list counts lines: by their line ends,
// from 1, a long line one line however many pieces it is read in.
TEST(Messages, AMapThatIsNoTextSaysWhere) {
  const string lines =
      crlf({"{", "\"classname\" \"worldspawn\"", "}", "{", "\"light\" \"300\"", "}"});
  expect_runs(
      {{"with_nul.map", crlf({"{", "}"}) + "\"wad\" \"" + NUL + "\"\r\n}\r\n"},
       {"z.map", lines + "\x1a" + "more"},
       {"long.map", "{\r\n" + string(3000, 'x') + NUL + "\r\n}\r\n"},
       {"lone_cr.map", "a\rb\r\n\"c\"\n" + NUL},
       {"cr_ctrl_z.map", "a\r\x1a\r\nb\x1a\x1a\x1a c"},
       {"far.map", repeat("\"origin\" \"0 0 0\"\r\n", 10000) + "\x1a" + NUL},
       {"padded.map", lines + "\x1a\x1a\x1a"},
       {"linked.map", "{\r\n\"angle\" \"0\"\r\n" + NUL + "}\r\n"}},
      {{"a NUL byte",
        {"with_nul.map"},
        banner(),
        console("\nERROR : with_nul.map is not a text map\n  a NUL byte on line 3\n\n"),
        2,
        {}},
       {"data after the Ctrl-Z that ends its text",
        {"z.map"},
        banner(),
        console("\nERROR : z.map is not a text map\n"
                "  data after the Ctrl-Z that ends its text, on line 7\n\n"),
        2,
        {}},
       {"a check says the same",
        {"--check", "with_nul.map", "z.map"},
        check_tally(0, 2, 0, 0),
        not_text("with_nul.map", nul_on_line(3)) + not_text("z.map", data_after_end(7)),
        2,
        {}},
       {"a long line is one line; a lone CR ends none; a map that keeps its file",
        {"--list", "long.map", "lone_cr.map", "linked.map"},
        console("linked.map:2: \"angle\" \"0\"\n") + check_tally(0, 3, 0, 0),
        not_text("long.map", nul_on_line(2)) + not_text("lone_cr.map", nul_on_line(3)) +
            not_text("linked.map", nul_on_line(3)),
        2,
        {}},
       {"a Ctrl-Z after a CR is a character; Ctrl-Z bytes after the end are no data",
        {"cr_ctrl_z.map", "far.map", "padded.map"},
        banner() + cleaned("padded", 0, 6) + tally(1, 3, 0, 6),
        not_text("cr_ctrl_z.map", data_after_end(2)) + not_text("far.map", data_after_end(10001)),
        2,
        {{"padded.map", lines}, {"padded.bak", lines + "\x1a\x1a\x1a"}}},
       {"cleaning a map that keeps its file",
        {"linked.map"},
        banner(),
        not_text("linked.map", nul_on_line(3)),
        2,
        {}}});
}

}  // namespace
