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
      {"\x80\x9b\xff", "\x80\x9b\xff"},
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

}  // namespace
