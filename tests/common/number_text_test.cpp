/*
 * Checks the number and field scanners on C strings: where the returned pointer stops, which value
 * is stored, and which inputs yield a null pointer.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(NumberText, ReadsDigitsInEitherBase) {
  struct Case {
    const char* text;
    unsigned base;
    bool read;
    std::uint64_t value;
    std::size_t used;  // bytes of digits
  } cases[] = {
      {"0", 10, true, 0, 1},
      {"4711 rest", 10, true, 4711, 4},
      {"18446744073709551615", 10, true, UINT64_MAX, 20},
      {"18446744073709551616", 10, false, 0, 0},
      {"ffffFFFFffffFFFF\n", 16, true, UINT64_MAX, 16},
      {"10000000000000000", 16, false, 0, 0},
      {"0000000000010000", 16, true, 0x10000, 16},
      {"12ab", 10, true, 12, 2},
      {"", 10, false, 0, 0},
      {" 1", 10, false, 0, 0},
      {"-1", 10, false, 0, 0},
      {"g", 16, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    std::uint64_t value = 0;
    const char* end = readUnsignedNumber(c.text, c.base, value);
    // The fatal check ends the test before a null end could reach the pointer subtraction below;
    // rows with read false leave value and used unchecked.
    ASSERT_EQ(end != nullptr, c.read);
    if (c.read) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used);
    }
  }
}

TEST(NumberText, SkipsBlanksAndFields) {
  const char* stat = " S 1 2 3\t4  5";
  EXPECT_STREQ(skipBlanks(stat), "S 1 2 3\t4  5");
  EXPECT_STREQ(skipFields(stat, 0), "S 1 2 3\t4  5");
  EXPECT_STREQ(skipFields(stat, 2), "2 3\t4  5");
  // The text holds six fields, so skipping five leaves the last, and asking for nine stops at the
  // terminating null.
  EXPECT_STREQ(skipFields(stat, 5), "5");
  EXPECT_STREQ(skipFields(stat, 9), "");
}

}  // namespace
