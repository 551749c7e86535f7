// The player-name rule the page and the score server share.
#include <gtest/gtest.h>

#include <string>

#include "session/player_name.h"

namespace {

TEST(PlayerName, KeptAndRefused) {
  const struct {
    const char* raw;
    const char* kept;  // null: refused
  } names[] = {
      {"Ana", "Ana"},
      {"  Ana Maria  ", "Ana Maria"},
      {"a-b_c.d 9", "a-b_c.d 9"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNOPQ", nullptr},
      // Letters of any script, counted as characters, not bytes.
      {"Jos\xc3\xa9", "Jos\xc3\xa9"},
      {"Zo\xc3\xab", "Zo\xc3\xab"},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
       "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d"},  // Hebrew, 9 letters
                                                                              // in 17 bytes
      {"\xe5\xb1\xb1\xe7\x94\xb0", "\xe5\xb1\xb1\xe7\x94\xb0"},
      {"\xd9\xa3\xd9\xa4", "\xd9\xa3\xd9\xa4"},  // Arabic-Indic digits
      // NFC: a decomposed accent becomes the letter; a mark combines with a
      // letter (Devanagari's signs), never with nothing.
      {"Jose\xcc\x81", "Jos\xc3\xa9"},
      {"\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",
       "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87"},
      {"\xcc\x81"
       "abc",
       nullptr},
      {"a \xcc\x81", nullptr},
      // Hangul from its jamo.
      {"\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", "\xed\x95\x9c"},
      // Sixteen characters that are more bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"", nullptr},
      {"    ", nullptr},
      {"<b>", nullptr},
      {"<img src=x onerror=alert(1)>", nullptr},
      {"a'b", nullptr},
      {"tab\there", nullptr},
      {"a;b", nullptr},
      {"\xf0\x9f\x98\x80", nullptr},  // an emoji
      {"ab\xe2\x80\xae"
       "cd",
       nullptr},  // a right-to-left override
      {"a\xe2\x80\x8b"
       "b",
       nullptr},  // a zero-width space
      {"a\xe2\x80\x8d"
       "b",
       nullptr},                   // a zero-width joiner
      {"\xe3\x85\xa4", nullptr},   // a Hangul filler, a letter that shows nothing
      {"a\xef\xb8\x8f", nullptr},  // a variation selector
      {"a\xc2\xa0"
       "b",
       nullptr},                  // a no-break space
      {"\xc3\x28", nullptr},      // not UTF-8
      {"\xc0\xaf", nullptr},      // an overlong '/'
      {"\xed\xa0\x80", nullptr},  // a surrogate
  };
  for (const auto& n : names) {
    std::string why;
    const auto got = varleto::checkPlayerName(n.raw, &why);
    if (n.kept) {
      EXPECT_EQ(got.value_or("(refused: " + why + ")"), n.kept) << n.raw;
    } else {
      EXPECT_FALSE(got) << n.raw;
      EXPECT_FALSE(why.empty()) << n.raw;
      EXPECT_EQ(why.find('\n'), std::string::npos);
    }
  }
  std::string why;
  EXPECT_FALSE(varleto::checkPlayerName(std::string("a\0b", 3), &why));
}

TEST(PlayerName, SaysWhy) {
  std::string why;
  varleto::checkPlayerName("ABCDEFGHIJKLMNOPQ", &why);
  EXPECT_EQ(why, "the name is 17 characters long: shorten it to at most 16");
  varleto::checkPlayerName("a<b", &why);
  EXPECT_EQ(why,
            "the name may not hold '<' (U+003C): use letters and digits of any script, "
            "spaces, '-', '_' and '.'");
  varleto::checkPlayerName("   ", &why);
  EXPECT_EQ(why,
            "the name is empty: give 1 to 16 characters; use letters and digits of any "
            "script, spaces, '-', '_' and '.'");
}

}  // namespace
