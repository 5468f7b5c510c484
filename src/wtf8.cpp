/*
 * Converts between UTF-16 units and bytes one code point at a time. Encoding goes through add,
 * which does not check its range, while both readers of bytes step through character_at and decide
 * for themselves what its 0 means: to_utf16 gives up, without_surrogates copies one byte and moves
 * on.
 */
#include "wtf8.hpp"

namespace wtf8 {

namespace {

bool is_high(std::uint32_t code) {
  return code >= 0xd800 && code < 0xdc00;
}

bool is_low(std::uint32_t code) {
  return code >= 0xdc00 && code < 0xe000;
}

}  // namespace

void add(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  static const unsigned char lead[] = {0, 0xc0, 0xe0, 0xf0};
  // U+20AC takes two extra bytes: E2 holds the top four bits, then 82 and AC six bits each.
  int extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  out += static_cast<char>(lead[extra] | (code >> (6 * extra)));
  while (extra-- > 0)
    out += static_cast<char>(0x80 | ((code >> (6 * extra)) & 0x3f));
}

std::string from_utf16(const std::u16string& units) {
  std::string bytes;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    // D83D DE00 joins to U+1F600, and the inner ++i uses up the low half; an unpaired half is
    // encoded as it is.
    if (is_high(code) && i + 1 < units.size() && is_low(units[i + 1]))
      code = 0x10000 + ((code - 0xd800) << 10) + (units[++i] - 0xdc00);
    add(code, bytes);
  }
  return bytes;
}

std::size_t character_at(const unsigned char* p, std::size_t left, std::uint32_t& code) {
  if (left == 0)
    return 0;
  if (p[0] < 0x80) {
    code = p[0];
    return 1;
  }
  std::size_t length = p[0] >= 0xf0 && p[0] <= 0xf4  ? 4
                       : p[0] >= 0xe0 && p[0] < 0xf0 ? 3
                       : p[0] >= 0xc2 && p[0] < 0xe0 ? 2
                                                     : 0;
  if (length == 0 || length > left)
    return 0;
  code = p[0] & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80)
      return 0;
    code = (code << 6) | (p[i] & 0x3f);
  }
  // Two bytes need no check, since a lead of C2 or more already gives at least 0x80.
  bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
  return shortest && code <= 0x10ffff ? length : 0;
}

bool to_utf16(const std::string& bytes, std::u16string& units) {
  units.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t code = 0;
    std::size_t length = character_at(p + i, bytes.size() - i, code);
    // Two halves written apart would yield the same units as the four-byte form, so they are
    // refused; units keeps what was decoded before.
    if (length == 0 || (is_low(code) && !units.empty() && is_high(units.back())))
      return false;
    if (code >= 0x10000) {
      units += static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      units += static_cast<char16_t>(code);
    }
    i += length;
  }
  return true;
}

std::string without_surrogates(const std::string& bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t code = 0;
    std::size_t length = character_at(p + i, bytes.size() - i, code);
    // The length is tested too because a refused form can leave a surrogate in code: F0 8D A0 80
    // returns 0 with code at D800.
    if (length == 3 && code >= 0xd800 && code < 0xe000) {
      out += "\xef\xbf\xbd";
    } else {
      length = length == 0 ? 1 : length;
      out.append(bytes, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace wtf8
