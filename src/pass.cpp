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

Result filter_into(int from_handle, std::int64_t size, text::Stream& to) {
  Result result;
  if (host::files().seek(from_handle, 0) != host::Error::none) {
    result.ended = Ended::cannot_read;
    return result;
  }
  text::Stream from(from_handle, text::Stream::reading);
  result.pieces = filter::remove_zero_lines(from, to);
  from.skip_rest();
  bool written = to.flush();
  const std::int64_t end = from.tell();
  bool read = !from.error();
  bool text = !from.saw_nul();
  if (read && from.ended_at_ctrl_z()) {
    Ended rest = only_ctrl_z_from(from_handle, end, size);
    read = rest != Ended::cannot_read;
    text = text && rest != Ended::not_text;
  } else if (end != size) {
    read = false;
  }
  result.ended = !read      ? Ended::cannot_read
                 : !text    ? Ended::not_text
                 : !written ? Ended::cannot_write
                            : Ended::whole;
  return result;
}

Result compare(int from, std::int64_t size, int compared, std::int64_t compared_size, int to,
               Comparison::Until until) {
  Comparison comparison(compared, to, until);
  text::Stream stream(comparison);
  Result result = filter_into(from, size, stream);
  if (comparison.read_failed() && result.ended != Ended::cannot_read)
    result.ended = Ended::cannot_read;
  result.same = result.ended == Ended::whole && comparison.same(compared_size);
  result.matched = comparison.matched();
  return result;
}

}  // namespace pass
