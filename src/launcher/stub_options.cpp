/*
 * Matches command-line words against one table of options and builds the refusal's list and the
 * help from the same rows, so a row added there reaches all three. The prefix test is separate
 * from the lookup: a word that has the prefix but matches no row is a mistyped option, not an
 * argument for the program. The table is constant, so the functions can be called in any order.
 */
#include "launcher/stub_options.h"

#include <cstring>

#include "common/messages.h"
#include "launcher/options_help.h"

// In the order --sfx-help shows them and the refusal names them.
const StubOptionRow STUB_OPTIONS[] = {
    {StubOption::EXTRACT_DIR, "--sfx-extract-dir", "DIR",
     "unpack into DIR, an existing directory, instead of a new one\n"
     "under /tmp; --sfx-extract-dir=DIR is the same"},
    {StubOption::EXTRACT_ONLY, "--sfx-extract-only", nullptr,
     "with --sfx-extract-dir: unpack only and run nothing; the\n"
     "unpacked files stay in DIR"},
    {StubOption::NO_PAUSE, "--sfx-no-pause", nullptr, "accepted; does nothing"},
    {StubOption::LIST, "--sfx-list", nullptr,
     "show the package's label, its stored command and extra-tool\n"
     "command, and its entries (mode, size, date, name)"},
    {StubOption::CHECK, "--sfx-check", nullptr,
     "read every entry and check its CRC-32 as a run would before\n"
     "it runs anything: \"intact\" and status 0, or the first fault\n"
     "and status 252"},
    {StubOption::HELP, "--sfx-help", nullptr, "this help"},
};
// Counted here because the header declares the array without its bound, so sizeof cannot work
// elsewhere.
const std::size_t STUB_OPTION_COUNT = sizeof STUB_OPTIONS / sizeof STUB_OPTIONS[0];

namespace {

// Where --sfx-help starts the descriptions, counted from 0.
constexpr std::size_t HELP_COLUMN = 26;

// Pads the left text to the help column and leaves it blank on continuation lines. "
// --sfx-extract-dir DIR" has 23 characters, so 3 spaces follow; a text over 26 would not be cut
// but would push its description right.
void printHelpRow(const std::string& left, const std::string& help) {
  std::string::size_type from = 0;
  std::string start = left;
  for (;;) {
    const std::string::size_type end = help.find('\n', from);
    // On the last line `end` is npos, and substr clamps the huge count to what remains.
    printPlain("%-*s%s\n", static_cast<int>(HELP_COLUMN), start.c_str(), help.substr(from, end - from).c_str());
    if (end == std::string::npos) {
      return;
    }
    from = end + 1;
    start.clear();
  }
}

}  // namespace

bool hasStubOptionPrefix(const char* argument) {
  return std::strncmp(argument, STUB_OPTION_PREFIX, sizeof STUB_OPTION_PREFIX - 1) == 0;
}

const StubOptionRow* findStubOption(const char* argument, const char*& inlineValue) {
  inlineValue = nullptr;
  for (const StubOptionRow& row : STUB_OPTIONS) {
    const std::size_t length = std::strlen(row.name);
    // Equal up to the name's length is not yet a match: "--sfx-listing" passes for "--sfx-list"
    // here, but its next character, 'i', fails both tests below.
    if (std::strncmp(argument, row.name, length) != 0) {
      continue;
    }
    if (argument[length] == '\0') {
      return &row;
    }
    // A flag given a value, such as "--sfx-list=x", matches no row.
    if (argument[length] == '=' && row.value != nullptr) {
      // Points into `argument` itself; "--sfx-extract-dir=" gives an empty string, not nullptr.
      inlineValue = argument + length + 1;
      return &row;
    }
  }
  return nullptr;
}

std::string stubOptionList() {
  std::string list;
  for (std::size_t i = 0; i < STUB_OPTION_COUNT; ++i) {
    if (i > 0) {
      list += i + 1 == STUB_OPTION_COUNT ? " and " : ", ";
    }
    list += STUB_OPTIONS[i].name;
    if (STUB_OPTIONS[i].value != nullptr) {
      list += std::string(" ") + STUB_OPTIONS[i].value;
    }
  }
  return list;
}

void printStubHelp() {
  printPlain(
      "Options of this self-extracting package; every other argument goes to the program\n"
      "it runs:\n");
  for (const StubOptionRow& row : STUB_OPTIONS) {
    printHelpRow(std::string("  ") + row.name + (row.value != nullptr ? std::string(" ") + row.value : ""), row.help);
  }
  printPlain(
      "--sfx-list, --sfx-check and --sfx-help run nothing, make no directory and write no\n"
      "file. Any other argument that begins with --sfx- is refused with status 252 before\n"
      "anything is made or run.\n"
      "\n"
      "Handed on to the program, which runs as without them:\n");
  printHelpRow("  -h, --help",
               "the package's options block follows the program's output\n"
               "(not with -v), and the extra-tool command does not run");
  printHelpRow("  -v, --version",
               "the version line below comes before the program's output,\n"
               "and the extra-tool command does not run");
  // The percent signs print as they stand, since printHelpRow passes its texts as arguments, not
  // as the format.
  printHelpRow("  -d, --dev DEVICE", "DEVICE goes into the extra-tool command for %device%");
  printPlain(
      "\n"
      "Exit status: the last command's; 0 after --sfx-extract-only and --sfx-help, and\n"
      "after --sfx-list and --sfx-check of an intact package; 252 when the package itself\n"
      "failed, is damaged, or refused its command line.\n");
  printVersionLine();
}
