#include "command/command_templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/extra_tool_command_list.h"
#include "common/shell_word.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/shell_texts.h"

namespace {

// The handed-on arguments as the command-line parser delivers them.
std::string handedOn(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& argument : arguments) {
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += quoteShellWord(argument);
  }
  return joined;
}

// The values of a run with these arguments and directories, and no device.
CommandValues valuesOf(const std::vector<std::string>& arguments, const std::string& startDir,
                       const std::string& extractionDir) {
  CommandValues values;
  values.arguments.words = arguments;
  values.startDir = startDir;
  values.extractionDir = extractionDir;
  return values;
}

// The values an extra-tool command is filled from: the device, if given, and the
// extraction directory.
CommandValues deviceValues(bool given, const std::string& device, const std::string& extractionDir) {
  CommandValues values;
  values.deviceGiven = given;
  values.device = device;
  values.extractionDir = extractionDir;
  return values;
}

class CommandTemplates : public ScratchDirTest {};

const char EXAMPLE_TEMPLATE[] = "fwtool --cert %ca-bundle.crt% %current-dir% %argv%";
const char EXAMPLE_DIR[] = "/tmp/sfxter_a8Kq2Z/pkg";

TEST_F(CommandTemplates, WorkedExampleOfTheMainCommand) {
  struct Case {
    std::string startDir;
    std::vector<std::string> arguments;
    std::string runForm;
  } cases[] = {
      {"/home/u", {"-y", "--quiet"},
       "/tmp/sfxter_a8Kq2Z/pkg/fwtool --cert \"/tmp/sfxter_a8Kq2Z/pkg/ca-bundle.crt\" --current-dir \"/home/u/ \"  -y "
       "--quiet"},
      {"/home/u", {}, "/tmp/sfxter_a8Kq2Z/pkg/fwtool --cert \"/tmp/sfxter_a8Kq2Z/pkg/ca-bundle.crt\" --current-dir "
                      "\"/home/u/ \"  "},
      {"/", {"-y"}, "/tmp/sfxter_a8Kq2Z/pkg/fwtool --cert \"/tmp/sfxter_a8Kq2Z/pkg/ca-bundle.crt\" --current-dir \"// \"  -y"},
  };
  for (const Case& c : cases) {
    const std::string text = expandMainCommand(EXAMPLE_TEMPLATE, valuesOf(c.arguments, c.startDir, EXAMPLE_DIR));
    EXPECT_EQ(runForm(EXAMPLE_DIR, text), c.runForm);
  }
  // A package without extra-tool sections has no extra-tool commands to run.
  const ExtraToolCommandList none = expandExtraToolCommands({}, deviceValues(true, "dev0", EXAMPLE_DIR));
  EXPECT_TRUE(none.commands.empty());
  EXPECT_TRUE(none.displayCommands.empty());
}

TEST_F(CommandTemplates, WorkedExampleOfTheExtraToolCommand) {
  struct Case {
    bool deviceGiven;
    std::string device, display;
  } cases[] = {
      {true, "dev0", "exttool -d dev0 -q"},
      {false, "", "exttool  -q"},
  };
  for (const Case& c : cases) {
    CommandValues values = valuesOf({"-y"}, "/home/u", EXAMPLE_DIR);
    values.deviceGiven = c.deviceGiven;
    values.device = c.device;
    const std::string text = expandMainCommand("fwtool %device% %argv%", values);
    EXPECT_EQ(text, "fwtool %device% -y");  // the main command keeps "%device%"
    const ExtraToolCommandList tools = expandExtraToolCommands({"exttool %device% -q"}, values);
    ASSERT_EQ(tools.displayCommands.size(), 1u);
    EXPECT_EQ(tools.displayCommands[0], c.display);
    EXPECT_EQ(tools.commands[0], std::string(EXAMPLE_DIR) + "/" + c.display);
  }
}

TEST_F(CommandTemplates, ExtraToolCommandsKeepTheMainPlaceholdersAndTheirOrder) {
  const std::vector<std::string> stored = {"one %device% %argv% %current-dir% %ca-bundle.crt%",
                                           "two %device%%device%"};
  const ExtraToolCommandList tools = expandExtraToolCommands(stored, deviceValues(true, "%device% x", "/x y/pkg"));
  EXPECT_EQ(tools.displayCommands, (std::vector<std::string>{"one -d '%device% x' %argv% %current-dir% %ca-bundle.crt%",
                                                             "two -d '%device% x'-d '%device% x'"}));
  EXPECT_EQ(tools.commands,
            (std::vector<std::string>{"'/x y/pkg'/one -d '%device% x' %argv% %current-dir% %ca-bundle.crt%",
                                      "'/x y/pkg'/two -d '%device% x'-d '%device% x'"}));
  // The stored commands stay as read: expanding again gives the same forms, not a
  // second prefix.
  const ExtraToolCommandList again = expandExtraToolCommands(stored, deviceValues(true, "%device% x", "/x y/pkg"));
  EXPECT_EQ(again.commands, tools.commands);
  EXPECT_EQ(again.displayCommands, tools.displayCommands);
}

TEST_F(CommandTemplates, PlaceholderTextsInsideInsertedValues) {
  const std::string bundle = "\"/e/pkg/ca-bundle.crt\"";
  struct Case {
    std::string commandTemplate;
    std::vector<std::string> arguments;
    std::string startDir, extractionDir, expected;
  } cases[] = {
      // An argument that names "%argv%" stays literal; the later placeholders are filled.
      {"t %argv%", {"%argv%"}, "/s", "/e/pkg", "t %argv%"},
      {"t %argv%", {"%current-dir%"}, "/s", "/e/pkg", "t --current-dir \"/s/ \" "},
      {"t %argv%", {"%ca-bundle.crt%"}, "/s", "/e/pkg", "t " + bundle},
      // Inside a quoted argument a path's single quote cannot end the quotes.
      {"t %argv%", {"a %ca-bundle.crt%"}, "/s", "/e'x/pkg", "t 'a \"/e'\\''x/pkg/ca-bundle.crt\"'"},
      // Values from the start and extraction directories are never searched again.
      {"t %current-dir%", {}, "/s/%current-dir%", "/e/pkg", "t --current-dir \"/s/%current-dir%/ \" "},
      {"t %current-dir%", {}, "/s/%ca-bundle.crt%", "/e/pkg", "t --current-dir \"/s/%ca-bundle.crt%/ \" "},
      {"t %ca-bundle.crt%", {}, "/s", "/e/%ca-bundle.crt%", "t \"/e/%ca-bundle.crt%/ca-bundle.crt\""},
      // Not placeholders.
      {"t %ARGV% %argv %current-dir %Ca-bundle.crt% %device%", {"x"}, "/s", "/e", "t %ARGV% %argv %current-dir "
                                                                               "%Ca-bundle.crt% %device%"},
      {"%argv%%argv% %ca-bundle.crt%%ca-bundle.crt%", {"a"}, "/s", "/e/pkg", "aa " + bundle + bundle},
      {"no placeholders  at all ", {"x"}, "/s", "/e", "no placeholders  at all "},
      // Constructs the shell reads alike inside and outside leave the filling as it is.
      {"t $(cat x) `date` ${HOME} %argv% (%ca-bundle.crt%) a#%argv%", {"-y"}, "/s", "/e/pkg",
       "t $(cat x) `date` ${HOME} -y (" + bundle + ") a#-y"},
      // A "#" right behind a placeholder: nothing is filled in behind it, in any pass.
      {"t %current-dir%#%argv%", {"x"}, "/s", "/e/pkg", "t --current-dir \"/s/ \" #%argv%"},
      {"t %argv%#%argv%", {"a", "%current-dir%"}, "/s", "/e/pkg", "t a --current-dir \"/s/ \" #%argv%"},
      {"t %current-dir%#%argv%\n%ca-bundle.crt%", {"x"}, "/s", "/e/pkg",
       "t --current-dir \"/s/ \" #%argv%\n" + bundle},
      // Nor behind a line continuation or an alias.
      {"t \\\n%argv% %ca-bundle.crt%", {"x"}, "/s", "/e/pkg", "t \\\n%argv% %ca-bundle.crt%"},
      {"t %argv%\nalias q=t\nq %argv%", {"x"}, "/s", "/e/pkg", "t x\nalias q=t\nq %argv%"},
      {"t %current-dir%alias q=t\n%ca-bundle.crt%", {}, "/s", "/e/pkg",
       "t --current-dir \"/s/ \" alias q=t\n%ca-bundle.crt%"},
      // Only the command's own text stops: an inserted value that spells "alias" is a
      // quoted word like any other.
      {"show %argv% --cert %ca-bundle.crt%", {"alias"}, "/s", "/e/pkg", "show alias --cert " + bundle},
      {"t %argv% %current-dir%", {"alias x", "\\alias"}, "/s", "/e/pkg",
       "t 'alias x' '\\alias' --current-dir \"/s/ \" "},
      {"t %argv%\n%ca-bundle.crt%", {"%current-dir%", "alias"}, "/s", "/e/pkg",
       "t --current-dir \"/s/ \"  alias\n" + bundle},
      // Paths between double quotes: only " \ $ ` are escaped.
      {"t %current-dir%", {}, "/a\"b\\c$d`e'f g", "/e", "t --current-dir \"/a\\\"b\\\\c\\$d\\`e'f g/ \" "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandMainCommand(c.commandTemplate, valuesOf(c.arguments, c.startDir, c.extractionDir)), c.expected)
        << c.commandTemplate << " / " << testing::PrintToString(c.arguments);
  }
  const ExtraToolCommandList tools =
      expandExtraToolCommands({"t %device% %device%"}, deviceValues(true, "alias", "/e/pkg"));
  EXPECT_EQ(tools.displayCommands, std::vector<std::string>{"t -d alias -d alias"});
}

// What the packaged program receives, through the real shell, from hostile directories
// and arguments.
TEST_F(CommandTemplates, ValuesReachTheProgramUnchangedThroughTheShell) {
  const std::string hostile = "d \" \\ $HOME ` ' \\$x $(id) `id` ;|&*?[a]";
  const std::string extractionDir = path("work " + hostile + "/pkg");
  const std::string startDir = path("start " + hostile);
  makeDirs(extractionDir);
  makeDirs(startDir);
  writeFile(extractionDir + "/fwtool", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n", 0755);
  writeFile(extractionDir + "/exttool", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n", 0755);

  const std::vector<std::string> arguments = {"-y", "two words", "it's", "\"q\"", "$HOME", "`id`", "line\nbreak",
                                              "%argv%", "%ca-bundle.crt%", "a %current-dir% b", ""};
  const std::string device = "dev 'x' $y";
  const std::string text = expandMainCommand(EXAMPLE_TEMPLATE, valuesOf(arguments, startDir, extractionDir));
  const ExtraToolCommandList tools =
      expandExtraToolCommands({"exttool %device% -q"}, deviceValues(true, device, extractionDir));

  std::string expected = "[--cert]\n[" + extractionDir + "/ca-bundle.crt]\n[--current-dir]\n[" + startDir + "/ ]\n";
  expected += "[-y]\n[two words]\n[it's]\n[\"q\"]\n[$HOME]\n[`id`]\n[line\nbreak]\n[%argv%]\n";
  expected += "[" + extractionDir + "/ca-bundle.crt]\n";
  expected += "[a --current-dir \"" + startDir + "/ \"  b]\n";  // literal inside a quoted argument
  expected += "[]\n";
  // The quoted argument holds the start directory in the escaped form of a double-quoted path.
  const std::string escapedStart = escapedForDoubleQuotes(startDir);
  const std::string::size_type at = expected.find("[a --current-dir \"");
  expected.replace(at, std::string("[a --current-dir \"" + startDir).size(), "[a --current-dir \"" + escapedStart);

  ProcessResult main = runProcess("/bin/sh", {"-c", runForm(extractionDir, text)});
  EXPECT_EQ(main.exitCode, 0) << main.err;
  EXPECT_EQ(main.out, expected);

  ProcessResult extra = runProcess("/bin/sh", {"-c", tools.commands[0]});
  EXPECT_EQ(extra.exitCode, 0) << extra.err;
  EXPECT_EQ(extra.out, "<-d>\n<" + device + ">\n<-q>\n");
}

// Whatever the command's own quoting, no handed-on argument, start directory, extraction
// directory or device value becomes shell code: each template runs through the real
// shell with values that would create the canary file if any of them ran.
TEST_F(CommandTemplates, NoValueBecomesCodeWhateverTheQuotingAround) {
  const std::string canary = path("canary");
  const std::string touch = "touch '" + canary + "'";
  const std::string extractionDir = path("work `" + touch + "` $HOME 'y' \"z/pkg");
  const std::string startDir = "/start $(" + touch + ") \"q\" 'x' \\";
  makeDirs(extractionDir);
  writeFile(extractionDir + "/show", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n", 0755);

  const std::vector<std::string> arguments = {"two words", "$(" + touch + ")", "it's", "`" + touch + "`",
                                              "x;" + touch + ";", "line\n" + touch, "\\", "\""};
  const std::string handedOnText = handedOn(arguments);
  const std::string currentDirText = "--current-dir \"" + escapedForDoubleQuotes(startDir) + "/ \" ";
  const std::string bundleText = "\"" + escapedForDoubleQuotes(extractionDir) + "/ca-bundle.crt\"";
  const std::string device = "dev $(" + touch + ") 'q'";
  const std::string deviceOption = "-d " + quoteShellWord(device);
  const std::vector<std::string> args = arguments;
  auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  std::vector<std::string> gluedArgs = args;  // \"%argv%\" unquoted: the quotes are glued to the ends
  gluedArgs.front() = "\"" + gluedArgs.front();
  gluedArgs.back() += "\"";

  struct Case {
    std::string commandTemplate;
    std::vector<std::string> words;  // what the program receives
  } cases[] = {
      {"show %argv%", args},
      // Inside the command's quotes: the replacement text itself, as one word with them.
      {"show \"%argv%\"", {handedOnText}},
      {"show '%argv%'", {handedOnText}},
      {"show \"x %argv% y\"'%argv%'", {"x " + handedOnText + " y" + handedOnText}},
      {"show \"%current-dir%\" '%current-dir%'", {currentDirText, currentDirText}},
      {"show \"--cert=%ca-bundle.crt%\" '%ca-bundle.crt%'", {"--cert=" + bundleText, bundleText}},
      {"show %current-dir% %ca-bundle.crt%", {"--current-dir", startDir + "/ ", extractionDir + "/ca-bundle.crt"}},
      // A comment stays a comment, even over an argument's line end.
      {"show %argv% # %argv% %current-dir%", args},
      // Not filled in: behind an escape or a "$", inside backquotes, behind what the scan
      // does not follow.
      {"show \\%argv% $%argv% \\\"%argv%\\\"", with({"%argv%", "$%argv%"}, gluedArgs)},
      {"show `echo %argv%` %argv%", with({"%argv%"}, args)},
      {"show \"${NOPE}\" %argv% \"$(echo %argv%)\" %argv%", with(with({""}, args), {"%argv%", "%argv%"})},
      {"show ${NOPE:-%argv%} $((1)) %current-dir%", {"%argv%", "1", "%current-dir%"}},
      {"show %argv% <<E\n%argv%\nE\n", args},
  };
  for (const Case& c : cases) {
    const std::string text = expandMainCommand(c.commandTemplate, valuesOf(arguments, startDir, extractionDir));
    std::string expected;
    for (const std::string& word : c.words) expected += "[" + word + "]\n";
    ProcessResult run = runProcess("/bin/sh", {"-c", runForm(extractionDir, text)});
    EXPECT_EQ(run.exitCode, 0) << c.commandTemplate << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.commandTemplate;
    EXPECT_EQ(run.out, expected) << c.commandTemplate;
    EXPECT_FALSE(pathExists(canary)) << c.commandTemplate;
  }

  struct ExtraCase {
    std::string command;
    std::vector<std::string> words;
  } extraCases[] = {
      {"show %device%", {"-d", device}},
      {"show \"%device%\" '%device%'", {deviceOption, deviceOption}},
      {"show \\%device% `echo %device%`", {"%device%", "%device%"}},
  };
  for (const ExtraCase& c : extraCases) {
    const ExtraToolCommandList tools = expandExtraToolCommands({c.command}, deviceValues(true, device, extractionDir));
    std::string expected;
    for (const std::string& word : c.words) expected += "[" + word + "]\n";
    ProcessResult run = runProcess("/bin/sh", {"-c", tools.commands[0]});
    EXPECT_EQ(run.exitCode, 0) << c.command << "\n" << run.err;
    EXPECT_EQ(run.out, expected) << c.command;
    EXPECT_FALSE(pathExists(canary)) << c.command;
  }
}

}  // namespace
