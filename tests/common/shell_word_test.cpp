/*
 * Checks shell quoting in two ways: plain words must come back unchanged, and the others must pass
 * through a real /bin/sh as one argument.
 */
#include "common/shell_word.h"

#include <gtest/gtest.h>

#include "support/process.h"

TEST(ShellWord, PlainWordsStayAsTheyAre) {
  for (const char* word : {"abc", "A-Z_0.9", "@%+=:,./-_", "--flag=x"}) {
    EXPECT_EQ(quoteShellWord(word), word);
  }
}

TEST(ShellWord, OtherTextsArriveAsExactlyOneWordThroughTheShell) {
  const std::vector<std::string> hostile = {
      "",  "two words", "it's", "\"double\"", "$HOME", "`id`", "$(id)", "line\nbreak", "-n", "-e\\c",
      "tab\there", "*", "a;b|c&d", "'", "''", "\\", "~user", "{a,b}", "#comment", "!x"};
  for (const std::string& text : hostile) {
    // printf '[%s]' WORD prints exactly the one argument it receives.
    ProcessResult result = runProcess("/bin/sh", {"-c", "printf '[%s]' " + quoteShellWord(text)});
    EXPECT_EQ(result.exitCode, 0) << text;
    // printf reuses its format for extra arguments, so an unquoted "two words" would print
    // [two][words] and fail this comparison.
    EXPECT_EQ(result.out, "[" + text + "]") << "quoted as: " << quoteShellWord(text);
  }
}
