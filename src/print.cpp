/*
 * Builds a message in a string, filling placeholders from the arguments in order, and hands it to
 * the stream in one piece.
 */
#include "print.hpp"

#include "host.hpp"

namespace text {

void append_number(std::string& text, std::int64_t number) {
  char digits[24];
  std::size_t n = 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart: its
  // magnitude, 9223372036854775808, fits only here.
  std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : number;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (number < 0)
    text += '-';
  while (n > 0)
    text += digits[--n];
}

std::string format(const char* format, std::initializer_list<Arg> args, int handle) {
  std::string text;
  const Arg* arg = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      const char* name = (arg++)->string;
      text += handle < 0 ? name : host::process().shown_name(name, handle);
      p += 1;
    } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'd' && arg != args.end()) {
      append_number(text, (arg++)->number);
      p += 2;
    } else {
      // A placeholder left over once the arguments run out is copied as it stands, as is any other
      // '%'.
      text += *p;
    }
  }
  return text;
}

void print(Stream& stream, const char* format, std::initializer_list<Arg> args) {
  std::string text = text::format(format, args, stream.handle());
  stream.put_run(text.data(), text.size());
}

}  // namespace text
