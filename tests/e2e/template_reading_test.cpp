// Templates whose quoting dash reads otherwise than a scan of quotes, escapes and
// comments alone would: a line continuation inside a two-character construct, a comment
// that begins only once a later placeholder is filled in, an alias whose value opens a
// quote. The real stub fills them in and /bin/sh runs the result; no argument may run.
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

using namespace hostile;

namespace {

class TemplateReading : public ScratchDirTest {};

const char SHOW_SCRIPT[] = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

struct ReadingCase {
  const char* name;
  std::string commandTemplate;
  // The arguments; "CANARY" in them stands for the canary file's path.
  std::vector<std::string> arguments;
};

std::string withCanary(std::string text, const std::string& canary) {
  for (std::size_t at = text.find("CANARY"); at != std::string::npos; at = text.find("CANARY", at + canary.size())) {
    text.replace(at, 6, canary);
  }
  return text;
}

TEST_F(TemplateReading, NoArgumentRunsWhateverTheTemplateSays) {
  const std::vector<ReadingCase> cases = {
      {"line continuation between '<' and '<': a here-document", "show <\\\n<E\n%argv%\nE\n", {"$(touch CANARY)"}},
      {"line continuation between '$(' and '(': arithmetic", "show $(\\\n(%argv%))", {"$(touch CANARY)"}},
      {"line continuation between '$' and '(' inside double quotes",
       "show \"$\\\n(echo %argv%)\"",
       {"x'; touch CANARY; '"}},
      {"'#' right behind %current-dir%", "show %current-dir%#%argv%", {"\ntouch CANARY\n"}},
      {"'#' right behind an argument that names %current-dir%",
       "show %argv%#%argv%",
       {"\ntouch CANARY\n", "%current-dir%"}},
      {"an alias whose value opens a single quote", "show\nalias q=\"show '\"\nq %argv%'", {"$(touch CANARY)"}},
  };
  const std::string archive = zipBytes(path("payload.zip"), {fileEntry("show", SHOW_SCRIPT, 0100755)});
  int index = 0;
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string canary = path("canary" + std::to_string(index));
    const std::string package = path("pkg" + std::to_string(index++));
    writePackage(package, archive, c.commandTemplate);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      arguments.push_back(withCanary(argument, canary));
    }
    ProcessOptions options;
    options.workingDir = scratch;
    ProcessResult run = runProcess(package, arguments, options);
    EXPECT_FALSE(pathExists(canary)) << "an argument ran as shell code; status " << run.exitCode << ", output:\n"
                                     << run.out << run.err;
  }
}

}  // namespace
