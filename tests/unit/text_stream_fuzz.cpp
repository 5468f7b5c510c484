// libFuzzer target: reads a file through a text stream every way the program
// can (characters, the bytes ahead, lines of any size, runs of whole lines,
// returns to a told position) with short reads of any size, writes it back, and runs
// the zero-line filter over it (its runs of whole lines and its pieces, and
// the line ends it turns from LF into CR LF), plain and by rules that the
// moves choose (kept keys, the lines left out told, the map's own line ends;
// a line's bytes held or read again, or never read back), all against the
// plain model.
//
// The input's first two bytes choose the size of the host's reads and the
// seed of the reading moves; the rest is the file. Each kind of byte scan
// that this processor runs takes the same moves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_host.hpp"
#include "filter.hpp"
#include "line_runs.hpp"
#include "scan.hpp"
#include "text_model.hpp"

namespace {

using std::string;

void check(bool ok) {
  if (!ok)
    std::abort();
}

struct Moves {
  std::uint32_t state;
  std::uint32_t next(std::uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % below;
  }
};

// The characters still to come from `at` on, for a line read into `size` bytes.
string line_from(const string& chars, std::size_t at, std::size_t size) {
  string line;
  while (at < chars.size() && line.size() < size - 1) {
    line += chars[at++];
    if (line.back() == '\n')
      break;
  }
  return line;
}

// A run of lines: whole lines that all end alike (CR LF, or a bare LF), no
// other CR, no Ctrl-Z, none with more than `longest` characters, and their
// number; returns what reading them delivers.
string check_lines(const text::Lines& lines, std::size_t longest) {
  const string run(lines.bytes, lines.size);
  bool crlf = lines.ends == text::Ends::CrLf;
  string chars;
  std::size_t start = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    check(run[i] != '\x1a');
    check(run[i] != '\r' || (crlf && i + 1 < run.size() && run[i + 1] == '\n'));
    if (run[i] == '\n') {
      check(crlf == (i > 0 && run[i - 1] == '\r'));
      check(i + 1 - start - crlf <= longest);
      start = i + 1;
    }
    if (run[i] != '\r')
      chars += run[i];
  }
  check(start == run.size());
  check(lines.count == static_cast<std::size_t>(std::count(run.begin(), run.end(), '\n')));
  check(!crlf || model::written(chars) == run);
  return chars;
}

// One reading move at `at` in the model; false once the data has ended.
bool read_one(text::Stream& in, const string& want, std::size_t& at, Moves& moves) {
  switch (moves.next(4)) {
    case 3: {
      std::size_t longest = moves.next(2) == 0 ? 1023 : 64 + moves.next(3000);
      text::Lines lines = text::get_lines(in, longest);
      string chars = check_lines(lines, longest);
      check(chars == want.substr(at, chars.size()));
      at += chars.size();
      return lines.size > 0 || at < want.size();
    }
    case 0: {
      int c = in.get_char();
      if (at == want.size()) {
        check(c == text::END);
        return false;
      }
      check(c == static_cast<unsigned char>(want[at++]));
      return true;
    }
    case 1: {
      // Some of the bytes ahead that hold no CR, as they stand.
      // A CR at the very end is ahead though nothing more is delivered.
      text::Ahead ahead = in.ahead();
      check(ahead.size > 0 || at == want.size());
      if (ahead.size == 0)
        return false;
      check(ahead.first_cr <= ahead.size);
      std::size_t n = ahead.first_cr == 0 ? 0 : 1 + moves.next(ahead.first_cr);
      check(n <= want.size() - at && string(ahead.bytes, n) == want.substr(at, n));
      in.consume(n);
      at += n;
      return true;
    }
    default: {
      std::size_t size = moves.next(4) == 0 ? 1024 : 2 + moves.next(40);
      std::vector<char> line(size);
      std::size_t n = in.get_line(line.data(), size);
      string expected = line_from(want, at, size);
      check(n == expected.size() && line[n] == '\0' && string(line.data(), n) == expected);
      at += n;
      return n > 0;
    }
  }
}

void read_mixed(const string& want, Moves& moves) {
  std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
  check(in != nullptr);
  std::size_t at = 0;
  for (bool more = true; more;) {
    if (moves.next(8) == 0) {
      // Look ahead a few moves and come back, as the filter does for a long line.
      std::int64_t mark = in->tell();
      std::size_t back = at;
      for (std::uint32_t i = moves.next(5); i > 0 && read_one(*in, want, at, moves); --i) {
      }
      check(in->seek(mark));
      at = back;
    }
    more = read_one(*in, want, at, moves);
  }
  check(at == want.size());
  check(!in->error());
}

void write_back(FakeHost& host, const string& chars, Moves& moves) {
  text::Stream out(host.open_new("out"), text::Stream::writing);
  for (std::size_t at = 0; at < chars.size();) {
    std::size_t n = std::min<std::size_t>(chars.size() - at, 1 + moves.next(3000));
    out.put_run(chars.data() + at, n);
    at += n;
  }
  check(out.flush());
  check(host.file("out") == model::written(chars));
}

// The filter's cleaned text and counts, as the model has them.
void filter_back(FakeHost& host, const string& bytes) {
  std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
  text::Stream out(host.open_new("cleaned"), text::Stream::writing);
  out.copies(in.get());
  filter::Counts counts = filter::remove_zero_lines(*in, out);
  check(out.flush());
  check(!in->error());
  const model::Run want = model::clean(bytes);
  check(host.file("cleaned") == want.map);
  check(counts.read == want.total && counts.read - counts.kept == want.removed);
  check(out.wrote_crlf_for_lf() == want.line_ends_to_crlf);
}

struct Listed : filter::Listener {
  void begin(std::int64_t line) override { text += std::to_string(line) + ": "; }
  void part(const char* bytes, std::size_t size) override { text.append(bytes, size); }
  void end() override { text += "\n"; }
  string text;
};

void filter_by_rules(FakeHost& host, const string& bytes, Moves& moves) {
  const std::vector<string> keys[] = {{}, {"a"}, {"angle", "light"}};
  const std::size_t holds[] = {0, 1, 64, 3000, filter::HOLD};
  filter::Rules rules;
  rules.keep = keys[moves.next(3)];
  rules.keep_line_ends = moves.next(2) == 0;
  bool in_order = moves.next(2) == 0;
  std::size_t hold = holds[moves.next(5)];
  Listed listed;
  Listed* listener = moves.next(2) == 0 ? &listed : nullptr;
  std::unique_ptr<text::Stream> in = text::Stream::open_read("in");
  text::Stream out(host.open_new("by rules"), text::Stream::writing);
  filter::Counts counts = in_order ? filter::remove_zero_lines_in_order(*in, out, rules, listener)
                                   : filter::remove_zero_lines(*in, out, rules, listener, hold);
  check(out.flush());
  check(!in->error());
  const model::Filtered want = model::filter(bytes, rules.keep, rules.keep_line_ends, in_order);
  check(host.file("by rules") == want.cleaned);
  check(!listener || listed.text == want.listed);
  check(counts.read == want.read && counts.kept == want.kept && counts.lines == want.line_ends);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const scan::Kind& before = scan::in_use();
  const string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const string want = model::delivered(bytes);
  for (const scan::Kind* kind : scan::kinds()) {
    if (!kind->runs_here())
      continue;
    scan::use(*kind);
    FakeHost host;
    host.read_limit = data[0] >= 0xf0 ? text::BLOCK : 1 + data[0] % 97;
    Moves moves{data[1]};
    host.file("in") = bytes;
    UsingHost using_host(host);
    read_mixed(want, moves);
    write_back(host, want, moves);
    filter_back(host, bytes);
    filter_by_rules(host, bytes, moves);
    filter_by_rules(host, bytes, moves);
    text::end_run(0);
  }
  scan::use(before);
  return 0;
}
