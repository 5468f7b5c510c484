// A name as a Windows console window shows it, tested on every host: no
// control character and no lone surrogate reaches the window, every other
// character does, as it is.
#include "host_windows_shown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string;

TEST(WindowsShown, EveryControlCharacterAndLoneSurrogateIsOneQuestionMark) {
  struct Case {
    const char* what;
    string name;
    string shown;
  };
  const Case cases[] = {
      {"plain", "maps\\e1m1.map", "maps\\e1m1.map"},
      {"the first and last C0 control characters", string("a\x01") + "b\x1f" + "c", "a?b?c"},
      {"a NUL", string("a\0b", 3), "a?b"},
      {"an escape sequence that clears the window", "\x1b[2J.map", "?[2J.map"},
      {"DEL", "a\x7f.map", "a?.map"},
      {"the first and last C1 control characters", "a\xc2\x80z\xc2\x9f.map", "a?z?.map"},
      {"the characters around the C1 ones", "~\xc2\xa0\xc3\xbf", "~\xc2\xa0\xc3\xbf"},
      {"a lone high surrogate", "b\xed\xa0\x80.map", "b?.map"},
      {"a lone low surrogate", "b\xed\xbf\xbf.map", "b?.map"},
      {"letters of other scripts and beyond the BMP", "\xd0\xb4\xe2\x82\xac\xf0\x9f\x97\xba",
       "\xd0\xb4\xe2\x82\xac\xf0\x9f\x97\xba"},
      {"bytes of no character, each", "a\xff\xc3.map", "a??.map"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows::shown_on_console(c.name), c.shown) << c.what;
}

}  // namespace
