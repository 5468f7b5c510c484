// Formatted messages: the program's fixed texts with names and counts.
#ifndef VANTREL_PRINT_HPP
#define VANTREL_PRINT_HPP

#include <cstdint>
#include <initializer_list>
#include <string>

#include "text_stream.hpp"

namespace text {

// An argument of print: a string for %s or a number for %ld.
struct Arg {
  Arg(const char* s) : string(s), number(0) {}         // NOLINT: implicit on purpose
  Arg(std::int64_t n) : string(nullptr), number(n) {}  // NOLINT
  const char* string;
  std::int64_t number;
};

// The number in decimal, with a '-' only when it is negative.
void append_number(std::string& text, std::int64_t number);

// `format` with %s and %ld replaced by the arguments in turn; a number in
// decimal, with a '-' only when it is negative. The strings are names, as
// a message on `handle` shows them (host.hpp) where one is given.
std::string format(const char* format, std::initializer_list<Arg> args, int handle = -1);

// Writes the formatted text with one put_run, so standard error receives
// each message in one write.
void print(Stream& stream, const char* format, std::initializer_list<Arg> args = {});

}  // namespace text

#endif
