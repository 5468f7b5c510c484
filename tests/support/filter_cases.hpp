// The zero-line filter's table: a map's bytes, the cleaned map and the
// report's numbers. The filter's own test and the program's test share it.
#ifndef VANTREL_FILTER_CASES_HPP
#define VANTREL_FILTER_CASES_HPP

#include <string>
#include <vector>

#include "texts.hpp"

// One row of the table. The two numbers count pieces, not lines: a piece ends at a line feed or
// once it holds 1023 characters, line feed included, so a long line counts more than once. The
// strings may hold NUL bytes, and a row with one must give its length, since a bare literal would
// stop at the NUL.
struct FilterCase {
  const char* name;
  std::string map;
  std::string cleaned;
  long removed;
  long total;
  // Where the program finds the map no text, and refuses it, though the
  // filter takes it; empty for a text.
  std::string not_text = "";
};

inline std::vector<FilterCase> filter_cases() {
  using std::string;
  using texts::crlf;
  // With its line feed this fills one piece exactly, 1022 + 1 = 1023, so with the x the row counts
  // 2.
  const string a1022(1022, 'a');
  // One character more, and the line feed falls into a piece of its own: 1023, 1, then the x make
  // 3.
  const string a1023(1023, 'a');
  const string a1500(1500, 'a');
  // The marker takes characters 1021 to 1023, counted from 0, and the first piece ends with 1022,
  // so neither piece holds it whole and the line stays.
  const string across = string(1021, 'a') + "\"0\"" + string(10, 'b');  // marker on the edge
  const string marked_first = "\"0\"" + string(2000, 'c');
  // A marker in one piece takes its whole line along: 3003 characters and a line feed make pieces
  // of 1023, 1023 and 958, the marker lies in the second, and all three count as removed.
  const string marked_middle = string(1500, 'c') + "\"0\"" + string(1500, 'c');
  const string marked_last = string(2100, 'c') + "\"0\"";
  return {
      {"marker at start, middle, end, twice",
       crlf({"\"0\" x", "a \"0\" b", "a \"0\"", "\"0\"\"0\"", "keep"}), crlf({"keep"}), 4, 5},
      {"near misses are kept", crlf({"\"10\"", "\"0 0\"", "0", "\"0", "0\"", "'0'"}),
       crlf({"\"10\"", "\"0 0\"", "0", "\"0", "0\"", "'0'"}), 0, 6},
      {"empty lines are pieces", crlf({"", "\"0\"", ""}), crlf({"", ""}), 1, 3},
      {"last line without line end", "a\r\nb", "a\r\nb", 0, 2},
      {"marked last line without line end", "a\r\n\"0\"", "a\r\n", 1, 2},
      {"a lone cr dropped on reading joins a marker", "\"\r0\"\r\nk\r\n", "k\r\n", 1, 2},
      {"bare lf line ends come out as cr lf", "a\n\"0\"\nb\n", "a\r\nb\r\n", 1, 3},
      {"nul bytes are ordinary characters", string("a\0\"0\"\r\nb\0c\r\n", 12),
       string("b\0c\r\n", 5), 1, 2, texts::nul_on_line(1)},
      {"a ctrl-z ends the data", "a\r\nb\x1a\"0\"\r\nc\r\n", "a\r\nb", 0, 2,
       texts::data_after_end(2)},
      {"ctrl-z bytes at the end", "a\r\n\"0\"\r\n\x1a\x1a", "a\r\n", 1, 2},
      {"a ctrl-z after a cr is a character",
       "ab\r\x1a\"0\"\r\n" + texts::repeat("k\r\n", 4000) + "\"0\"\r\n",
       texts::repeat("k\r\n", 4000), 2, 4002},
      {"1022 characters", crlf({a1022, "x"}), crlf({a1022, "x"}), 0, 2},
      {"1023 characters", crlf({a1023, "x"}), crlf({a1023, "x"}), 0, 3},
      {"1500 characters", crlf({a1500}), crlf({a1500}), 0, 2},
      {"marker across the piece edge", crlf({across}), crlf({across}), 0, 2},
      {"long line marked in its first piece", crlf({marked_first, "k"}), crlf({"k"}), 2, 3},
      {"long line marked in its middle piece", crlf({"k", marked_middle}), crlf({"k"}), 3, 4},
      {"long line marked in its last piece", crlf({marked_last, "k"}), crlf({"k"}), 3, 4},
      {"many short lines past a block", texts::repeat(crlf({"\"angle\" \"0\"", "keep"}), 3000),
       texts::repeat(crlf({"keep"}), 3000), 3000, 6000},
      {"empty map", "", "", 0, 0},
  };
}

#endif
