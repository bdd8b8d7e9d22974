// Packages written by other tools, whose templates put placeholders inside their own
// quotes: the real stub runs them, and no argument, start directory or device value
// becomes shell code.
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/shell_texts.h"

using namespace hostile;

namespace {

class QuotedTemplate : public ScratchDirTest {};

const char SHOW_SCRIPT[] = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

TEST_F(QuotedTemplate, ArgumentsInsideTheTemplatesQuotesStayText) {
  const std::string canary = path("canary");
  const std::string touch = "touch '" + canary + "'";
  const std::string startDir = path("start $(" + touch + ") \"q\"");
  makeDirs(startDir);
  const std::string package = path("pkg");
  writePackage(package,
               zipBytes(path("payload.zip"), {fileEntry("show", SHOW_SCRIPT, 0100755), fileEntry("ca-bundle.crt", "C\n")}),
               "show \"%argv%\" '%current-dir%'", "show \"%device%\"");

  ProcessOptions options;
  options.workingDir = startDir;
  options.argv0 = package;
  ProcessResult run = runProcess(package, {"two words", "$(" + touch + ")", "-d", "d`" + touch + "`"}, options);
  const std::string arguments = "'two words' '$(touch '\\''" + canary + "'\\'')' -d 'd`touch '\\''" + canary + "'\\''`'";
  const std::string device = "-d 'd`touch '\\''" + canary + "'\\''`'";
  const std::string realStart = realScratch + startDir.substr(scratch.size());
  // The display form is the text the shell reads: the device option escaped in its quotes.
  EXPECT_EQ(run.out, "[" + arguments + "]\n[--current-dir \"" + escapedForDoubleQuotes(realStart) + "/ \" ]\n" +
                         "\n-I- Executing cmd : show \"" + escapedForDoubleQuotes(device) + "\"\n[" + device + "]\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(pathExists(canary));
}

// A handed-on argument that spells "alias", quoted or not, is a word like any other: the
// placeholders behind it are still filled in.
TEST_F(QuotedTemplate, AnArgumentThatSpellsAliasStopsNothing) {
  const std::string package = path("pkg");
  const char bundleShow[] =
      "#!/bin/sh\nfor a in \"$@\"; do case $a in\n*/ca-bundle.crt) printf '[bundle %s]\\n' \"$(cat \"$a\")\";;\n"
      "*) printf '[%s]\\n' \"$a\";;\nesac; done\n";
  writePackage(package,
               zipBytes(path("payload.zip"), {fileEntry("show", bundleShow, 0100755), fileEntry("ca-bundle.crt", "C\n")}),
               "show %argv% --cert %ca-bundle.crt%");
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"alias"}, "[alias]\n[--cert]\n[bundle C]\n"},
      {{"alias", "q=x"}, "[alias]\n[q=x]\n[--cert]\n[bundle C]\n"},
      {{"\\alias"}, "[\\alias]\n[--cert]\n[bundle C]\n"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.argv0 = package;
    ProcessResult run = runProcess(package, c.arguments, options);
    EXPECT_EQ(run.out, c.out) << c.arguments[0];
    EXPECT_EQ(run.err, "") << c.arguments[0];
    EXPECT_EQ(run.exitCode, 0) << c.arguments[0];
  }
}

}  // namespace
