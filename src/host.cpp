/*
 * Calls reach the system's host unless use() has put another in its place. Apart from that, names
 * are made fit for a terminal by decoding them as UTF-8 one character at a time, and an internal
 * error is written before the process aborts.
 */
#include "host.hpp"

#include <cstdlib>

namespace host {

namespace {

Host* replaced_by = nullptr;

}  // namespace

Host& current() {
  return replaced_by ? *replaced_by : system();
}

// The pointer is only borrowed; handing the returned one back to use() restores the former host.
Host* use(Host* replacement) {
  Host* before = replaced_by;
  replaced_by = replacement;
  return before;
}

namespace {

bool continues(const std::string& text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
}

// The length of the valid UTF-8 character at `at`, 0 where none begins
// there; `code` its code point.
std::size_t character_at(const std::string& text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t size = lead < 0x80                    ? 1
                     : lead >= 0xc2 && lead <= 0xdf ? 2
                     : lead >= 0xe0 && lead <= 0xef ? 3
                     : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                    : 0;
  // continues() checks the bounds, so a character cut off by the end of the text counts as
  // invalid.
  for (std::size_t i = 1; i < size; ++i)
    if (!continues(text, at + i))
      return 0;
  if (size == 1) {
    code = lead;
    return 1;
  }
  if (size == 0)
    return 0;
  // The mask keeps the lead's payload bits: for C3 A9 it is 0x1f, which leaves 3, and the next
  // byte makes that 0xe9.
  code = lead & (0x7f >> size);
  for (std::size_t i = 1; i < size; ++i)
    code = (code << 6) | (byte(i) & 0x3f);
  // No overlong form, no surrogate, nothing past U+10FFFF.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[size] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
    return 0;
  return size;
}

}  // namespace

std::string without_controls(const std::string& utf8) {
  std::string shown;
  for (std::size_t at = 0; at < utf8.size();) {
    std::uint32_t code = 0;
    std::size_t size = character_at(utf8, at, code);
    if (size == 0 || code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
      shown += '?';
      // An invalid byte is passed alone, so that decoding resumes at the next one; a control such
      // as C2 85 is passed whole and gives a single '?'.
      at += size == 0 ? 1 : size;
    } else {
      shown.append(utf8, at, size);
      at += size;
    }
  }
  return shown;
}

void internal_error(const std::string& what) {
  const std::string text = "vantrel: internal error: " + what + "\n";
  system().write(2, text.data(), text.size());
  std::abort();
}

}  // namespace host
