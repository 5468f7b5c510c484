#include "filter.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "line_bytes.hpp"
#include "line_runs.hpp"
#include "scan.hpp"

namespace filter {

namespace {

bool has_marker(const char* text, std::size_t size) {
  return scan::in_use().find_marker(text, text + size) != text + size;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool is_kept(const char* text, std::size_t size, const std::vector<std::string>& keep) {
  std::string_view line(text, size);
  while (!line.empty() && is_blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back()))
    line.remove_suffix(1);
  if (line.size() < 5 || line.front() != '"' || line.substr(line.size() - 3) != "\"0\"")
    return false;
  std::string_view rest = line.substr(0, line.size() - 3);
  std::size_t blanks = 0;
  while (blanks < rest.size() && is_blank(rest[rest.size() - 1 - blanks]))
    ++blanks;
  if (blanks == 0)
    return false;
  rest.remove_suffix(blanks);
  if (rest.size() < 2 || rest.back() != '"')
    return false;
  std::string_view key = rest.substr(1, rest.size() - 2);
  return std::find(keep.begin(), keep.end(), key) != keep.end();
}

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

bool ends_line(const char* piece, std::size_t size) {
  return piece[size - 1] == LF;
}

const char* find(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

// Tells a line's text without its CRs.
void tell_text(Listener& listener, const char* text, std::size_t size) {
  const char* end = text + size;
  for (const char* p = text; p < end;) {
    const char* cr = find(p, end, CR);
    if (cr > p)
      listener.part(p, static_cast<std::size_t>(cr - p));
    if (cr == end)
      break;
    p = cr + 1;
  }
}

// Writes a line's bytes as reading delivers them: each CR dropped, the
// byte after it taken as it is; `after_cr` carries a CR that ended the
// bytes before.
void put_delivered(const char* bytes, std::size_t size, bool& after_cr, text::Stream& to) {
  const char* end = bytes + size;
  for (const char* p = bytes; p < end;) {
    if (after_cr) {
      to.put_run(p++, 1);
      after_cr = false;
      continue;
    }
    const char* cr = find(p, end, CR);
    if (cr > p)
      to.put_run(p, static_cast<std::size_t>(cr - p));
    after_cr = cr < end;
    p = cr + after_cr;
  }
}

// One pass of the filter: runs of short whole lines are judged in the
// reading buffer, by the byte scan; any other line piece by piece.
class Cleaning {
 public:
  Cleaning(text::Stream& from, text::Stream& to, const Rules& rules, Listener* listener,
           bool in_order, std::size_t hold)
      : from_(from),
        to_(to),
        rules_(rules),
        listener_(listener),
        in_order_(in_order),
        line_(from, hold, in_order ? text::LineBytes::held_only : text::LineBytes::read_again) {
    for (const std::string& key : rules.keep)
      key_start_[static_cast<unsigned char>(key.empty() ? '"' : key[0])] = true;
  }

  Counts run() {
    while (!to_.done()) {
      text::Lines run = text::get_lines(from_, PIECE);
      if (!(run.size > 0 ? put_run_of_lines(run) : put_line()))
        break;
    }
    return counts_;
  }

 private:
  // Writes the lines of a run that hold no marker, or that the rules keep.
  bool put_run_of_lines(text::Lines run) {
    bool more = !in_order_ || cut_at_nul(run);
    const scan::Kind& kind = scan::in_use();
    scan::MarkedLines lines(run.bytes, run.size);
    const char* at = run.bytes;
    kept_by_key_ = 0;
    number_ = counts_.lines + 1;
    for (bool done = false; !done;) {
      done = kind.find_marked(lines);
      for (int i = 0; i < lines.count; ++i) {
        const scan::MarkedLines::Piece& piece = lines.pieces[i];
        left_out(at, piece.from, run.ends);
        put(piece.from, static_cast<std::size_t>(piece.to - piece.from), run.ends);
        if (listener_)
          number_ += static_cast<std::int64_t>(kind.count_lf(piece.from, piece.to));
        at = piece.to;
      }
    }
    left_out(at, run.bytes + run.size, run.ends);
    std::int64_t count = static_cast<std::int64_t>(run.count);
    counts_.read += count;
    counts_.kept += count - lines.dropped + kept_by_key_;
    counts_.lines += count;
    return more;
  }

  // Ends the run before the line that holds the first NUL byte, if it is
  // in the run: false then.
  bool cut_at_nul(text::Lines& run) {
    std::int64_t start = from_.tell() - static_cast<std::int64_t>(run.size);
    if (!from_.nul_before(start + static_cast<std::int64_t>(run.size)))
      return true;
    const char* line = run.bytes + std::max<std::int64_t>(from_.first_nul() - start, 0);
    while (line > run.bytes && line[-1] != LF)
      --line;
    run.size = static_cast<std::size_t>(line - run.bytes);
    run.count = scan::in_use().count_lf(run.bytes, line);
    return false;
  }

  void put(const char* bytes, std::size_t size, text::Ends ends) {
    if (rules_.keep_line_ends)
      to_.put_bytes(bytes, size);
    else
      text::put_lines(bytes, size, ends, to_);
  }

  // The lines [p, end) of a run, each holding the marker: kept where a
  // key's, else told.
  void left_out(const char* p, const char* end, text::Ends ends) {
    if (rules_.keep.empty() && !listener_)
      return;
    std::size_t cr = ends == text::Ends::CrLf ? 1 : 0;
    while (p < end) {
      const char* next = find(p, end, LF) + 1;
      std::size_t text = static_cast<std::size_t>(next - p) - 1 - cr;
      if (may_be_kept(p, text) && is_kept(p, text, rules_.keep)) {
        put(p, static_cast<std::size_t>(next - p), ends);
        ++kept_by_key_;
      } else if (listener_) {
        listener_->begin(number_);
        listener_->part(p, text);
        listener_->end();
      }
      ++number_;
      p = next;
    }
  }

  // Whether the text, blanks before it aside, begins with a quote and the
  // first byte of a key: a quick look, before the rule itself.
  bool may_be_kept(const char* text, std::size_t size) const {
    std::size_t at = 0;
    while (at < size && is_blank(text[at]))
      ++at;
    return at + 1 < size && text[at] == '"' && key_start_[static_cast<unsigned char>(text[at + 1])];
  }

  // A line outside the runs, read to its end before it is judged. False at
  // the end of the text.
  bool put_line() {
    char piece[PIECE + 1];
    line_.begin();
    std::size_t size = from_.get_line(piece, sizeof piece);
    bool ends = size > 0 && ends_line(piece, size);
    bool marked = size > 0 && has_marker(piece, size);
    std::int64_t pieces = size > 0;
    for (char more[PIECE + 1]; size > 0 && !ends; ++pieces) {
      std::size_t n = from_.get_line(more, sizeof more);
      if (n == 0)
        break;
      marked = marked || has_marker(more, n);
      ends = ends_line(more, n);
      if (marked && !listener_)
        line_.forget();  // a line in pieces that holds the marker goes, untold
    }
    line_.end();
    if (size == 0 || (in_order_ && from_.nul_before(from_.tell())))
      return false;
    bool one_piece = pieces == 1;
    bool drop =
        marked && !(one_piece && !rules_.keep.empty() && is_kept(piece, size - ends, rules_.keep));
    std::int64_t number = counts_.lines + 1;
    counts_.read += pieces;
    counts_.lines += ends;
    if (!drop) {
      counts_.kept += pieces;
      return put_line_kept(piece, one_piece ? size : 0);
    }
    if (!listener_)
      return true;
    listener_->begin(number);
    bool told = one_piece ? (tell_text(*listener_, piece, size - ends), true) : tell_line(ends);
    listener_->end();
    return told;
  }

  // A kept line, from the piece that is all of it (where `size` is not 0)
  // or from its bytes.
  bool put_line_kept(const char* piece, std::size_t size) {
    if (rules_.keep_line_ends)
      return line_.pass([&](const char* bytes, std::size_t n) { to_.put_bytes(bytes, n); });
    if (size > 0) {
      to_.put_run(piece, size);
      return true;
    }
    bool after_cr = false;
    return line_.pass(
        [&](const char* bytes, std::size_t n) { put_delivered(bytes, n, after_cr, to_); });
  }

  // Tells the text of a line in pieces from its bytes: without their CRs,
  // the only bytes that reading drops from a line but its LF.
  bool tell_line(bool ends) {
    std::int64_t left = line_.size() - ends;
    return line_.pass([&](const char* bytes, std::size_t n) {
      std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(left, n));
      tell_text(*listener_, bytes, part);
      left -= static_cast<std::int64_t>(part);
    });
  }

  text::Stream& from_;
  text::Stream& to_;
  const Rules& rules_;
  Listener* listener_;
  bool in_order_;
  text::LineBytes line_;
  Counts counts_;
  std::int64_t number_ = 0;       // of the next line of a run
  std::int64_t kept_by_key_ = 0;  // lines of a run
  bool key_start_[256] = {};      // the first bytes of the keys
};

}  // namespace

Counts remove_zero_lines(text::Stream& from, text::Stream& to) {
  return remove_zero_lines(from, to, Rules{}, nullptr);
}

Counts remove_zero_lines(text::Stream& from, text::Stream& to, const Rules& rules,
                         Listener* listener, std::size_t hold) {
  return Cleaning(from, to, rules, listener, false, hold).run();
}

Counts remove_zero_lines_in_order(text::Stream& from, text::Stream& to, const Rules& rules,
                                  Listener* listener) {
  return Cleaning(from, to, rules, listener, true, 0).run();
}

}  // namespace filter
