// Names as Windows keeps them, in bytes: UTF-16 whose surrogates need not
// pair. Each such name has one byte form, UTF-8 extended so that a lone
// surrogate is written as its own three bytes (ED A0 80 to ED BF BF); a
// pair is one character, never two such forms. Names that are UTF-16
// proper are plain UTF-8.
#ifndef VANTREL_WTF8_HPP
#define VANTREL_WTF8_HPP

#include <cstdint>
#include <string>

namespace wtf8 {

// Appends the bytes of one code point, a surrogate too.
void add(std::uint32_t code, std::string& out);

// The bytes of UTF-16 units.
std::string from_utf16(const std::u16string& units);

// The units the bytes stand for; false where they are none: a byte
// outside any character, a form longer than needed, a code point beyond
// U+10FFFF, or a surrogate pair written as two.
bool to_utf16(const std::string& bytes, std::u16string& units);

// The length of the character that starts at `p` (`left` bytes on), a
// lone surrogate too, and its code point; 0 where no character starts.
std::size_t character_at(const unsigned char* p, std::size_t left, std::uint32_t& code);

// The bytes with each lone surrogate as U+FFFD, which every reader of
// UTF-8 takes.
std::string without_surrogates(const std::string& bytes);

}  // namespace wtf8

#endif
