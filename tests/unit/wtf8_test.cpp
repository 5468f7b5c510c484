// Names as Windows keeps them, as bytes and back: every sequence of UTF-16
// units, paired or not, has one byte form, and only those bytes stand for
// units.
#include "wtf8.hpp"

#include <gtest/gtest.h>

namespace {

using std::string;

TEST(Wtf8, UnitsGoToBytesAndBackUnchanged) {
  struct Case {
    const char* what;
    std::u16string units;
    string bytes;
  };
  const Case cases[] = {
      {"plain ASCII", u"e1m1.map", "e1m1.map"},
      {"two and three bytes", u"\u00fc\u20ac", "\xc3\xbc\xe2\x82\xac"},
      {"a pair is one character", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"a lone high surrogate", std::u16string(1, 0xd800) + u"a",
       "\xed\xa0\x80"
       "a"},
      {"a lone low surrogate at the end", u"a" + std::u16string(1, 0xdfff), "a\xed\xbf\xbf"},
      {"a low before a high is two lone ones", {0xdc00, 0xd800}, "\xed\xb0\x80\xed\xa0\x80"},
      {"the last character", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"nothing", u"", ""},
  };
  for (const Case& c : cases) {
    // Both directions are checked against the same row, so a change to the byte form has to be
    // made in both functions to pass.
    EXPECT_EQ(wtf8::from_utf16(c.units), c.bytes) << c.what;
    std::u16string back;
    EXPECT_TRUE(wtf8::to_utf16(c.bytes, back)) << c.what;
    EXPECT_TRUE(back == c.units) << c.what;
  }
}

TEST(Wtf8, BytesThatStandForNoUnitsAreRefused) {
  struct Case {
    const char* what;
    string bytes;
  };
  // 0xd83d 0xde00 written as two three-byte forms is ed a0 bd ed b8 80. The pair already has the
  // form f0 9f 98 80, and accepting both would give one name two spellings.
  const Case cases[] = {
      {"a continuation byte alone", "a\x80"},
      {"a character cut at the end", "\xe2\x82"},
      {"a form longer than needed", "\xc0\xaf"},
      {"a three-byte form of what two bytes hold", "\xe0\x81\xbf"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"a pair written as two", "\xed\xa0\xbd\xed\xb8\x80"},
      {"a byte that starts nothing", "\xff"},
  };
  for (const Case& c : cases) {
    std::u16string units;
    // Only the refusal is checked; what is left in units after it is not pinned down.
    EXPECT_FALSE(wtf8::to_utf16(c.bytes, units)) << c.what;
  }
}

TEST(Wtf8, WithoutSurrogatesEachLoneOneIsTheReplacementCharacter) {
  // A surrogate's form and U+FFFD (ef bf bd) are both three bytes, so the length stays the same.
  EXPECT_EQ(wtf8::without_surrogates("a\xed\xa0\x80"
                                     "b\xed\xbf\xbf"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  // Other malformed bytes pass through untouched, even ed a0, which begins like a surrogate but
  // lacks its third byte.
  const string others = "e1m1 \xc3\xbc\xf0\x9f\x98\x80 \xff\x80 \xed\xa0";
  EXPECT_EQ(wtf8::without_surrogates(others), others);
}

}  // namespace
