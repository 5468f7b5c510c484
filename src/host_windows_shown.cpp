/*
 * Decodes a name one character at a time, copying the source bytes of each that passes as text.
 */
#include "host_windows_shown.hpp"

#include <cstdint>

#include "wtf8.hpp"

namespace windows {

namespace {

bool is_text(std::uint32_t code) {
  const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
  // WTF-8 can carry a lone surrogate as three bytes, so decoding alone does not exclude it.
  const bool surrogate = code >= 0xd800 && code < 0xe000;
  return !control && !surrogate;
}

}  // namespace

std::string shown_on_console(const std::string& name) {
  std::string shown;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t code = 0;
    std::size_t length = wtf8::character_at(bytes + i, name.size() - i, code);
    if (length > 0 && is_text(code))
      shown.append(name, i, length);
    else
      shown += '?';
    // A length of 0 still steps one byte, or the loop would never end.
    i += length > 0 ? length : 1;
  }
  return shown;
}

}  // namespace windows
