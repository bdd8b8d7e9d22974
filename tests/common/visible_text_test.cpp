#include "common/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleTextTest, EscapesControlBytesOnly) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"plain/name.txt", "plain/name.txt"},
      {"a b\\x1b%s'\"~", "a b\\x1b%s'\"~"},                      // an escape's look-alike stays as it is
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 bytes pass
      {"\xa0\xe9\xff", "\xa0\xe9\xff"},                          // bytes of no UTF-8 character, above C1
      {"\x1b[2Jgone", "\\x1b[2Jgone"},
      {"line\nfake line\r", "line\\x0afake line\\x0d"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
      {"\x01\x1f ", "\\x01\\x1f "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visibleText(c.text), c.shown);
  }
}

// U+0080 to U+009F are controls too: the Linux console and xterm take U+009B, written in
// UTF-8 as C2 9B, for the escape sequence introducer CSI.
TEST(VisibleTextTest, EscapesC1ControlsWrittenInUtf8) {
  EXPECT_EQ(visibleText("a\xc2\x9b"
                        "2Jb")
                .find("\xc2\x9b"),
            std::string::npos);
  EXPECT_EQ(visibleText("\xc2\x85"
                        "x")
                .find("\xc2\x85"),
            std::string::npos);
  EXPECT_EQ(visibleText("caf\xc3\xa9 \xc2\xa0"), "caf\xc3\xa9 \xc2\xa0");  // printable: unchanged
}

// A byte 0x80 to 0x9f outside any UTF-8 character is a C1 control to a terminal that
// reads Latin-1; inside one it is a continuation byte and part of a printable character.
TEST(VisibleTextTest, EscapesC1BytesOnlyOutsideUtf8Characters) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"a\xc2\x9b"
       "2J",
       "a\\xc2\\x9b2J"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      {"\x9b"
       "2J\x80",
       "\\x9b2J\\x80"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\x9c",
       "\xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\x9c"},  // continuation bytes pass
      {"\xe2\x82"
       "x",
       "\xe2\\x82x"},                     // a cut sequence: its lead passes, its stray 0x82 does not
      {"\xc1\x9b", "\xc1\\x9b"},          // overlong: no character, so 0x9b stands alone
      {"\xed\xa0\x80", "\xed\xa0\\x80"},  // a surrogate: no character
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visibleText(c.text), c.shown);
  }
}

}  // namespace
