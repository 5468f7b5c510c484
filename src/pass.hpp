// One pass over a map's bytes, from the first: its cleaned text goes to a
// writing stream, and, where asked, is compared with a file's own bytes as
// it goes (is the map clean already?).
#ifndef VANTREL_PASS_HPP
#define VANTREL_PASS_HPP

#include "comparison.hpp"
#include "failure.hpp"
#include "filter.hpp"
#include "map_file.hpp"
#include "text_stream.hpp"

namespace pass {

enum class Ended {
  whole,         // every byte the file had when the run found it was read
  cannot_read,   // a read failed, or the file ended early
  not_text,      // a NUL byte, or data after the Ctrl-Z that ends the text
  cannot_write,  // a write of the cleaned text failed
};

// Where a file that is no text first shows it, its line counted by line
// ends from 1: its first NUL byte, or the Ctrl-Z that ends its text, where
// more than Ctrl-Z bytes follow it.
struct NotText {
  enum Kind { unseen, nul, data_after_end };
  Kind kind = unseen;
  std::int64_t line = 0;
};

struct Result {
  Ended ended = Ended::whole;
  filter::Counts pieces;
  bool same = false;  // compared: the cleaned text is the compared file's bytes
  // A line the cleaned text keeps ended in an LF after no CR, which it
  // ends in CR LF.
  bool line_ends_to_crlf = false;
  host::Error error;  // what failed, where a read or a write did
  NotText not_text;   // clean_map, ended not_text: where, read again
};

// A map is text when it holds no NUL byte and nothing but more Ctrl-Z
// bytes after the Ctrl-Z that ends its text (the old MS-DOS end of file).
// Reads `from`, which had `size` bytes when it was found, and writes its
// cleaned text to `to`, by the rules; `listener` is told of the lines left
// out.
Result filter_into(int from, std::int64_t size, text::Stream& to, const filter::Rules& rules,
                   filter::Listener* listener = nullptr);
// The same for a handle read to its end as it comes (standard input): of
// input that is no text, `to` gets the lines before the first that holds a
// NUL byte.
Result filter_stream(int from, text::Stream& to, const filter::Rules& rules,
                     filter::Listener* listener = nullptr);

// The same, changing nothing: `same` tells whether the cleaned text is the
// bytes read.
Result check_stream(int from, const filter::Rules& rules, filter::Listener* listener = nullptr);

// The same, the cleaned text compared with the bytes of `compared`, found
// with `compared_size` of them, and written nowhere. Where `until` is
// different, the pass may end at the first difference, its counts then
// short.
Result compare(int from, std::int64_t size, int compared, std::int64_t compared_size,
               Comparison::Until until, const filter::Rules& rules,
               filter::Listener* listener = nullptr);

// The map's cleaned text, told alike with the map's bytes (`same`) as they
// are read, never read again for it: the file that `to` gives gets the
// text only from where the two first differ, the bytes before copied from
// the map (Divergence). Without `to`, nothing is written; where `until` is
// different, the pass may then end at the first difference. A map found
// no text is read again from its start, for where it shows it.
Result clean_map(const MapFile& map, const Divergence::Open& to, Comparison::Until until,
                 const filter::Rules& rules, filter::Listener* listener = nullptr);

// The cause line of text that is no text there: where it shows it.
std::string words_of(const NotText& found);

// How a map's run fails where its pass ended so: none where it was whole.
Failure failure_of(const Result& read, Why& why);

}  // namespace pass

#endif
