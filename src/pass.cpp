/*
 * Runs a map's bytes through the zero-line filter into a writing stream and sums up the outcome in
 * one verdict. The text is read through a borrowed stream up to its end; what lies past a Ctrl-Z
 * is then read by offset straight from the handle.
 */
#include "pass.hpp"

#include <vector>

namespace pass {

namespace {

constexpr char CTRL_Z = '\x1a';

// Whether everything from `from` to `size` is Ctrl-Z; cannot_read when it
// could not be read.
Ended only_ctrl_z_from(int handle, std::int64_t from, std::int64_t size) {
  std::vector<char> block(1 << 16);
  while (from < size) {
    long got = host::files().read_at(handle, from, block.data(), block.size());
    if (got <= 0)
      return Ended::cannot_read;
    for (long i = 0; i < got; ++i)
      if (block[static_cast<std::size_t>(i)] != CTRL_Z)
        return Ended::not_text;
    from += got;
  }
  return Ended::whole;
}

}  // namespace

Pass clean(int from_handle, std::int64_t size, text::Stream* to) {
  Pass pass;
  if (host::files().seek(from_handle, 0) != host::Error::none) {
    pass.ended = Ended::cannot_read;
    return pass;
  }
  text::Stream* from = text::borrow(from_handle, false);
  pass.pieces = filter::remove_zero_lines(from, to);
  // What the filter leaves must still be read: the position, the NUL mark and the Ctrl-Z mark
  // asked for below speak for the whole text only at its end.
  text::skip_rest(from);
  bool written = text::flush(to);
  const std::int64_t end = text::tell(from);
  bool read = !text::error(from) && !text::compare_failed(to);
  bool text = !text::saw_nul(from);
  bool at_ctrl_z = text::ended_at_ctrl_z(from);
  text::let_go(from);
  // The end is the place of the Ctrl-Z itself: with size 10 and end 7, bytes 7 to 9 must all be
  // Ctrl-Z. Without one, the text must end exactly at size.
  if (read && at_ctrl_z) {
    Ended rest = only_ctrl_z_from(from_handle, end, size);
    read = rest != Ended::cannot_read;
    text = text && rest != Ended::not_text;
  } else if (end != size) {
    read = false;
  }
  pass.ended = !read      ? Ended::cannot_read
               : !text    ? Ended::not_text
               : !written ? Ended::cannot_write
                          : Ended::whole;
  return pass;
}

Pass clean(const MapFile& map, text::Stream* to) {
  // Set before the pass, as the comparison happens while the filter writes.
  text::compare_with(to, map.handle());
  Pass pass = clean(map.handle(), map.found().size, to);
  pass.unchanged = pass.ended == Ended::whole && text::same_as_compared(to, map.found().size);
  return pass;
}

}  // namespace pass
