// The byte scans of the text streams and the filter: the loops that look at
// every byte of a map. Each kind is built for one kind of processor vector;
// a run takes the widest that its processor has (AVX2 where there is, else
// SSE2, or plain code off x86-64), unless the build forced one.
//
//   scan::in_use().find_either(p, end, a, b) ...
//
// The kinds are plain tables of functions on bytes, so that the code built
// for a processor option is reached only through them.
#ifndef VANTREL_SCAN_HPP
#define VANTREL_SCAN_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scan {

// Where the search for a run of whole lines stands (see line_runs.hpp).
struct LineSearch {
  const char* buffer;
  std::size_t end;         // the run ends before it
  std::size_t most;        // bytes a line may take, its CR counted
  bool crlf;               // the lines end in CR LF, else in a bare LF
  std::size_t at;          // the next byte to look at; never 0 (the byte before is read)
  std::size_t line_start;  // of the line that `at` is in
  std::size_t lines;       // whole lines before it
};

// The lines of a run of whole lines (each ends in LF) that hold the marker
// "0", found in order; the bytes of the lines between them are given as
// pieces to keep.
struct MarkedLines {
  static constexpr int ROOM = 128;
  struct Piece {
    const char* from;
    const char* to;
  };

  const char* begin;  // of the run
  const char* end;
  const char* at;        // the bytes before it are judged
  const char* kept;      // the lines from here on are kept so far
  bool marked = false;   // the line that goes on at `at` holds a marker
  bool in_rest = false;  // the chunks are done; the last bytes go line by line
  std::int64_t dropped = 0;
  Piece pieces[ROOM];
  int count = 0;  // pieces given by the last call

  MarkedLines(const char* run, std::size_t size)
      : begin(run), end(run + size), at(run), kept(run) {}
};

struct Kind {
  const char* name;  // "avx2", "sse2" or "plain"
  // Whether this processor can run the kind's code.
  bool (*runs_here)();

  // The first of the bytes [p, end) that is a or b; end when there is none.
  const char* (*find_either)(const char* p, const char* end, char a, char b);
  // The first "0" in [p, end), or end.
  const char* (*find_marker)(const char* p, const char* end);
  // The number of LF bytes in [p, end).
  std::size_t (*count_lf)(const char* p, const char* end);
  // Writes the bytes [data, end) with each LF as CR LF at out, and returns
  // the end of what it wrote; writes nothing past out + 2 (end - data) + 64.
  char* (*expand_lf)(const char* data, const char* end, char* out);
  // Moves a search for a run of whole lines on, from its first line to the
  // first byte that ends the run or a line too long.
  void (*find_run)(LineSearch& search);
  // Gives the next pieces to keep, at most ROOM; true once the run is done.
  bool (*find_marked)(MarkedLines& lines);
};

// The kind the runs use; at first, the one `offered` says.
const Kind& in_use();
// Makes the runs use `kind` (tests), which must run here.
void use(const Kind& kind);
// The kind the build forced where it runs here, else the widest that runs here.
const Kind& offered();
// Every kind this build holds, the narrowest first.
std::vector<const Kind*> kinds();

}  // namespace scan

#endif
