#include "launcher/stub_options.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/options_help.h"
#include "support/files.h"

namespace {

// `text` as a manual page writes it: every hyphen of an option escaped.
std::string inManualPage(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  }
  return escaped;
}

}  // namespace

// Every option of the stub is told of where a customer looks for it: --sfx-help, the
// manual page and the README; the help also tells what the options handed on to the
// program do, and ends with the version line.
TEST(StubOptions, EachIsToldOfInTheHelpTheManualAndTheReadme) {
  testing::internal::CaptureStdout();
  printStubHelp();
  const std::string help = testing::internal::GetCapturedStdout();
  const std::string manual = readFile(std::string(SFX_SOURCE_DIR) + "/man/sfx_stub.1");
  const std::string readme = readFile(std::string(SFX_SOURCE_DIR) + "/README.md");
  for (std::size_t i = 0; i < STUB_OPTION_COUNT; ++i) {
    const std::string name = STUB_OPTIONS[i].name;
    EXPECT_EQ(name.rfind(STUB_OPTION_PREFIX, 0), 0u) << name;
    const std::string shown = STUB_OPTIONS[i].value != nullptr ? name + " " + STUB_OPTIONS[i].value : name;
    EXPECT_NE(help.find("\n  " + shown + " "), std::string::npos) << shown << "\n" << help;
    EXPECT_NE(manual.find(inManualPage(name)), std::string::npos) << name;
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name;
  }
  for (const char* handedOn : {"\n  -h, --help ", "\n  -v, --version ", "\n  -d, --dev DEVICE "}) {
    EXPECT_NE(help.find(handedOn), std::string::npos) << handedOn;
  }
  EXPECT_NE(help.find("Handed on to the program, which runs"), std::string::npos);
  const std::string versionLine = std::string(VERSION_LINE) + "\n";
  ASSERT_GE(help.size(), versionLine.size());
  EXPECT_EQ(help.substr(help.size() - versionLine.size()), versionLine);
}

// The refusal of a mistyped option names them all, in the help's order.
TEST(StubOptions, TheRefusalNamesThemAll) {
  EXPECT_EQ(stubOptionList(),
            "--sfx-extract-dir DIR, --sfx-extract-only, --sfx-no-pause, --sfx-list, --sfx-check and --sfx-help");
}
