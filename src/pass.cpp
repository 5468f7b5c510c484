/*
 * Runs the text filter from a reading stream into a writing one and settles the outcome as a
 * single `Ended` value. The inner `filter` does the pass; the functions around it choose where the
 * output goes: to the caller's stream, or into a `Comparison` or `Divergence` that judges `same`
 * as the text arrives. Files of known size are first sought to their start, while a handle read as
 * it comes is passed with size -1. When a map is no text, `clean_map` reads it again to find the
 * line.
 */
#include "pass.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace pass {

namespace {

constexpr char CTRL_Z = '\x1a';

// What stands after the Ctrl-Z that ends a text: more Ctrl-Z bytes, which
// the old MS-DOS end of file pads with, or nothing. `to` gets them as they
// stand where the map's own bytes are kept.
struct Rest {
  // Starts true, so an end with nothing after it counts as text.
  bool only_ctrl_z = true;
  std::int64_t size = 0;
};

Rest read_rest(text::Stream& from, text::Stream* to, bool& read) {
  Rest rest;
  read = from.pass_rest([&](const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      rest.only_ctrl_z = rest.only_ctrl_z && bytes[i] == CTRL_Z;
    rest.size += static_cast<std::int64_t>(size);
    // A block is copied only while it and those before it are pure Ctrl-Z: of two Ctrl-Z and an
    // 'x' arriving together none is put, though `size` grows by 3.
    if (to && rest.only_ctrl_z)
      to->put_bytes(bytes, size);
    return rest.only_ctrl_z;
  });
  return rest;
}

// The pass over `from`, read from its start; `size` is what the file had
// when it was found, or -1 where it is read to its end (a pipe).
Result filter(text::Stream& from, std::int64_t size, text::Stream& to, const filter::Rules& rules,
              filter::Listener* listener) {
  Result result;
  to.copies(&from);
  result.pieces = size < 0 ? filter::remove_zero_lines_in_order(from, to, rules, listener)
                           : filter::remove_zero_lines(from, to, rules, listener);
  from.skip_rest();
  std::int64_t end = from.tell();
  bool read = !from.error();
  bool text = !from.saw_nul();
  if (size < 0)
    result.not_text = {text ? NotText::data_after_end : NotText::nul, result.pieces.lines + 1};
  if (read && from.ended_at_ctrl_z()) {
    Rest rest = read_rest(from, rules.keep_line_ends && text ? &to : nullptr, read);
    text = text && rest.only_ctrl_z;
    end += rest.size;
  }
  // The bytes passed must add up to the size found: of 100, a position of 98 and a rest of 2 is
  // whole, a rest of 1 is cannot_read. A file that is no text is exempt from this count, so it is
  // not told as cut short.
  read = read && !from.error() && (size < 0 || end == size || !text);
  // Flushed before the verdict, so a write that fails only here still counts.
  bool written = to.flush();
  result.ended = !read      ? Ended::cannot_read
                 : !text    ? Ended::not_text
                 : !written ? Ended::cannot_write
                            : Ended::whole;
  // A file that merely ended early has no stream error, and `error` keeps its default.
  if (result.ended == Ended::cannot_read && from.error())
    result.error = from.failure();
  if (result.ended == Ended::cannot_write)
    result.error = to.failure();
  result.line_ends_to_crlf = to.wrote_crlf_for_lf();
  // `from` is a local of each caller and may die before `to`, which must not keep the pointer.
  to.copies(nullptr);
  return result;
}

// Reads the file again from its start, a piece at a time, to the first
// place that is no text.
NotText find_not_text(int handle) {
  NotText found;
  if (!host::ok(host::files().seek(handle, 0)))
    return found;
  text::Stream from(handle, text::Stream::reading);
  char piece[filter::PIECE + 1];
  std::int64_t line = 1;
  for (std::size_t size; (size = from.get_line(piece, sizeof piece)) > 0;) {
    if (std::memchr(piece, '\0', size))
      return {NotText::nul, line};
    line += piece[size - 1] == '\n';
  }
  bool read = true;
  if (!from.error() && from.ended_at_ctrl_z() && !read_rest(from, nullptr, read).only_ctrl_z)
    found = {NotText::data_after_end, line};
  return found;
}

// The pass over the map alone.
Result pass_over(const MapFile& map, const Divergence::Open& open, Comparison::Until until,
                 const filter::Rules& rules, filter::Listener* listener) {
  Result result;
  if (host::Error error = host::files().seek(map.handle(), 0); !host::ok(error)) {
    result.ended = Ended::cannot_read;
    result.error = error;
    return result;
  }
  Divergence alike(map.handle(), until, open);
  text::Stream to(alike);
  text::Stream from(map.handle(), text::Stream::reading);
  // One object gets both sides: the cleaned text through `to`, the bytes read through the tap.
  from.tap(&alike);
  result = filter(from, map.found().size, to, rules, listener);
  if (result.ended == Ended::whole) {
    if (host::Error error = alike.finish(); !host::ok(error)) {
      result.ended = Ended::cannot_write;
      result.error = error;
    }
  }
  // A comparison that could not read the map's bytes again says nothing.
  if (alike.read_failed() && result.ended == Ended::whole)
    result.error = host::Error(host::Error::failed, host::Cause::io_error);
  if (alike.read_failed() && (result.ended == Ended::whole || result.ended == Ended::cannot_write))
    result.ended = Ended::cannot_read;
  result.same = result.ended == Ended::whole && alike.same();
  return result;
}

}  // namespace

std::string words_of(const NotText& found) {
  switch (found.kind) {
    case NotText::unseen:
      return "";
    case NotText::nul:
      return cause::nul_on_line(found.line);
    case NotText::data_after_end:
      return cause::data_after_end(found.line);
  }
  return "";
}

Result filter_into(int from_handle, std::int64_t size, text::Stream& to, const filter::Rules& rules,
                   filter::Listener* listener) {
  // A failed seek returns before `to` is touched, so nothing is written or flushed.
  if (host::Error error = host::files().seek(from_handle, 0); !host::ok(error)) {
    Result result;
    result.ended = Ended::cannot_read;
    result.error = error;
    return result;
  }
  text::Stream from(from_handle, text::Stream::reading);
  return filter(from, size, to, rules, listener);
}

Result filter_stream(int from_handle, text::Stream& to, const filter::Rules& rules,
                     filter::Listener* listener) {
  text::Stream from(from_handle, text::Stream::reading);
  return filter(from, -1, to, rules, listener);
}

Result check_stream(int from_handle, const filter::Rules& rules, filter::Listener* listener) {
  Divergence alike(from_handle, Comparison::Until::end, nullptr, Divergence::ALL);
  text::Stream to(alike);
  text::Stream from(from_handle, text::Stream::reading);
  from.tap(&alike);
  Result result = filter(from, -1, to, rules, listener);
  result.same = result.ended == Ended::whole && alike.same();
  return result;
}

Result compare(int from, std::int64_t size, int compared, std::int64_t compared_size,
               Comparison::Until until, const filter::Rules& rules, filter::Listener* listener) {
  Comparison comparison(compared, until);
  text::Stream stream(comparison);
  Result result = filter_into(from, size, stream, rules, listener);
  // A failed read of `from` keeps its own error; one on the compared side overrides the other
  // outcomes, since no answer can be given without its bytes.
  if (comparison.read_failed() && result.ended != Ended::cannot_read) {
    result.ended = Ended::cannot_read;
    result.error = host::Error(host::Error::failed, host::Cause::io_error);
  }
  result.same = result.ended == Ended::whole && comparison.same(compared_size);
  return result;
}

Result clean_map(const MapFile& map, const Divergence::Open& open, Comparison::Until until,
                 const filter::Rules& rules, filter::Listener* listener) {
  Result result = pass_over(map, open, until, rules, listener);
  if (result.ended == Ended::not_text)
    result.not_text = find_not_text(map.handle());
  return result;
}

// `read.error` serves failed reads and failed writes alike; `ended` tells which it was.
Failure failure_of(const Result& read, Why& why) {
  switch (read.ended) {
    case Ended::whole:
      return Failure::none;
    case Ended::cannot_read:
      return why.because(Failure::cannot_read_map, read.error);
    case Ended::not_text:
      return why.because(Failure::not_text, words_of(read.not_text));
    case Ended::cannot_write:
      return why.because(Failure::cannot_write_map, read.error);
  }
  return Failure::cannot_read_map;
}

}  // namespace pass
