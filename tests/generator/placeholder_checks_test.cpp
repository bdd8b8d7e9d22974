/*
 * Runs the two checks of command templates and compares both what they return and the exact text
 * they print on standard error. checkPlaceholdersBare answers with a bool and prints one "-E-"
 * line for each placeholder it refuses; warnAboutPlaceholders answers with the number of its "-W-"
 * lines. Both tests walk a table of cases: the loop captures standard error around one call, then
 * compares the result and the text. The expected messages are put together here from small
 * helpers, so a change of wording in the checks needs the same change here.
 */
#include "generator/placeholder_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ends in a blank because refusal() puts the placeholder's name directly behind it.
const char BARE_ADVICE[] =
    ", where the text filled in could run as shell code; the stub quotes that text itself, so write ";

// The refusal of a placeholder that stands somewhere other than bare, as the check writes it.
std::string refusal(const std::string& what, const std::string& name, const std::string& where) {
  // The name goes in twice, as the offender and as the advice: "... the placeholder %argv% stands
  // in a comment, where ... so write %argv% bare, outside any quotes".
  return "-E- " + what + ": the placeholder " + name + " stands " + where + BARE_ADVICE + name +
         " bare, outside any quotes\n";
}

TEST(PlaceholderChecks, OnlyBarePlaceholdersOfTheCommandPass) {
  // Has its own wording because this placeholder does stand bare. A shell begins a comment at '#'
  // only where a word starts, so "%argv%#x" holds none as written, but would once the filled-in
  // text is empty or ends in a blank.
  const std::string hash =
      "-E- --cmd: the placeholder %argv% has a '#' directly behind it, which can begin a comment once the text is "
      "filled in; put a blank between them or the '#' in quotes\n";
  struct Case {
    const char* what;
    std::string command;
    // Selects which placeholders are looked at: "'%device%'" in single quotes passes with true and
    // is refused with false, and a quoted %argv% the other way round.
    bool mainCommand;
    bool bare;
    std::string err;
  } cases[] = {
      {"--cmd", "fwtool %argv% %current-dir% --cert %ca-bundle.crt%", true, true, ""},
      {"--cmd", "fwtool", true, true, ""},
      {"--cmd", "a;%argv%|b(%ca-bundle.crt%)", true, true, ""},
      // The other command's placeholders are no concern of this check, wherever they stand.
      {"--cmd", "fwtool '%device%'", true, true, ""},
      {"--extra-tool", "tool \"%argv%\" `%current-dir%`", false, true, ""},
      {"--extra-tool", "tool %device%", false, true, ""},
      {"--cmd", "fwtool '%argv%'", true, false, refusal("--cmd", "%argv%", "inside single quotes")},
      {"--cmd", "fwtool \"%ca-bundle.crt%\"", true, false, refusal("--cmd", "%ca-bundle.crt%", "inside double quotes")},
      {"--cmd", "fwtool `echo %current-dir%`", true, false, refusal("--cmd", "%current-dir%", "inside backquotes")},
      {"--cmd", "fwtool \\%argv%", true, false, refusal("--cmd", "%argv%", "after a backslash or a '$'")},
      {"--cmd", "fwtool # %argv%", true, false, refusal("--cmd", "%argv%", "in a comment")},
      {"--cmd", "fwtool %argv%#x", true, false, hash},
      {"--extra-tool", "tool '%device%'", false, false, refusal("--extra-tool", "%device%", "inside single quotes")},
      // One message for each one written.
      {"--cmd", "f '%argv%' \"%argv%\"", true, false,
       refusal("--cmd", "%argv%", "inside single quotes") + refusal("--cmd", "%argv%", "inside double quotes")},
  };
  for (const Case& c : cases) {
    // The capture has to end before the next one starts, and it is taken before the expectations
    // so that it holds the check's output alone.
    testing::internal::CaptureStderr();
    const bool bare = checkPlaceholdersBare(c.what, c.command, c.mainCommand);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bare, c.bare) << c.command;
    EXPECT_EQ(err, c.err) << c.command;
  }
}

TEST(PlaceholderChecks, WarningsNameWhatWillNotExpandAsMeant) {
  const std::string names = "%argv%, %current-dir%, %ca-bundle.crt% and, in --extra-tool, %device%";
  // `written` is the spelling found in the template, case kept, so %ARGV% is echoed as %ARGV%.
  auto mistyped = [&names](const std::string& what, const std::string& written) {
    return "-W- " + what + ": '" + written + "' looks like a mistyped placeholder and stays as written; the " +
           "placeholders are " + names + "\n";
  };
  // Quotes the whole word, not just the placeholder: with two words filled in, the x would stick
  // to the first and give "x--current-dir".
  const std::string joined =
      "-W- --cmd: %current-dir% is joined to other text in 'x%current-dir%'; it fills in two words, --current-dir "
      "\"<start directory>/ \", so give it a word of its own\n";
  // A main template without %argv% drops the user's arguments: right after the mistyped names.
  const std::string noArgv =
      "-W- --cmd: the template has no %argv%, so the arguments a user gives the package reach no program; write "
      "%argv% where the program takes them\n";
  struct Case {
    const char* what;
    std::string command;
    bool mainCommand;
    // Counts messages, not faulty words: "fwtool %ARGV%" gives 2, one for the mistyped name and
    // one because the template is then left without %argv%.
    int warnings;
    std::string err;
  } cases[] = {
      {"--cmd", "fwtool %argv% %current-dir% %ca-bundle.crt%", true, 0, ""},
      {"--extra-tool", "tool %device%", false, 0, ""},
      // The shell's and date's short % words are no slips.
      {"--cmd", "date +%Y-%d %s %argv%", true, 0, ""},
      {"--cmd", "date +%Y-%d %s", true, 1, noArgv},
      {"--cmd", "fwtool %ARGV%", true, 2, mistyped("--cmd", "%ARGV%") + noArgv},
      {"--cmd", "fwtool %cabundle% %argv%", true, 1, mistyped("--cmd", "%cabundle%")},
      {"--extra-tool", "tool %devise%", false, 1, mistyped("--extra-tool", "%devise%")},
      {"--cmd", "fwtool x%current-dir% %argv%", true, 1, joined},
      {"--cmd", "fwtool %device% %argv%", true, 1,
       "-W- The template uses %device%, which only the extra-tool command expands; it stays as written\n"},
      {"--extra-tool", "tool %ca-bundle.crt% %argv%", false, 2,
       "-W- The extra-tool command uses %argv%, which only the main command expands; it stays as written\n"
       "-W- The extra-tool command uses %ca-bundle.crt%, which only the main command expands; it stays as "
       "written\n"},
      // Mistyped names first, then joined ones, then the other command's.
      {"--cmd", "f %device% x%current-dir% %Argv%", true, 4,
       mistyped("--cmd", "%Argv%") + noArgv + joined +
           "-W- The template uses %device%, which only the extra-tool command expands; it stays as written\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const int warnings = warnAboutPlaceholders(c.what, c.command, c.mainCommand);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings, c.warnings) << c.command;
    // The order counts too: for "tool %ca-bundle.crt% %argv%" the message about %argv% comes
    // first, although it stands second in the template.
    EXPECT_EQ(err, c.err) << c.command;
  }
}

}  // namespace
