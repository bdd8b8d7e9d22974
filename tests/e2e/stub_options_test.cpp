// The stub's own options as a customer meets them on a real package: a mistyped one never
// runs the update, "--sfx-extract-dir=DIR" is the option, and --sfx-list and --sfx-help
// look at the package without running, making or writing anything, on a read-only
// file system too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/package_run_fixture.h"
#include "support/private_tmp.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

using e2e::PackageRun;
using e2e::reportedDir;
using e2e::toolOutput;

namespace {

// The rest of the refusal of a mistyped option, after its name.
const std::string OWN_OPTIONS =
    "the package's own options are --sfx-extract-dir DIR, --sfx-extract-only, --sfx-no-pause, --sfx-list, "
    "--sfx-check and --sfx-help; nothing was run\n";

// The lines before the entries in --sfx-list.
std::string listedFacts(const std::string& package, const std::string& label, const std::string& command,
                        const std::string& extraTool) {
  return "Package:                  " + package + "\nLabel:                    " + label +
         "\nCommand template:         " + command + "\nExtra-tool command:       " + extraTool + "\n";
}

// The label `kuv_fwsfx_gen list` showed, "none" when it showed none.
std::string labelOf(const std::string& listed) {
  const std::string line = "Label:                    ";
  return listed.rfind(line, 0) == 0 ? listed.substr(line.size(), listed.find('\n') - line.size()) : "none";
}

// What `kuv_fwsfx_gen list` printed, without its label line: the entries.
std::string entriesOf(const std::string& listed) {
  return listed.rfind("Label:", 0) == 0 ? listed.substr(listed.find('\n') + 1) : listed;
}

}  // namespace

// A mistyped option of the stub used to reach the program, which ran the whole update
// from /tmp. Now the run ends where the word is met, before anything is made: one line
// naming it, 252, the program not run, nothing left in /tmp or the start directory.
TEST_F(PackageRun, AMistypedOptionRunsNothing) {
  std::string skip = privateTmpUnavailable();
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string package = makePackage("pkg", "tool %argv%", "check");
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;
  } cases[] = {
      {{"--sfx-extract-dri", "ex"}, "--sfx-extract-dri"},
      {{"-y", "--sfx-extract-onyl"}, "--sfx-extract-onyl"},
      {{"--sfx-lsit"}, "--sfx-lsit"},
      {{"--sfx-extract-only=yes", "--sfx-extract-dir", "ex"}, "--sfx-extract-only=yes"},
      {{"--sfx-"}, "--sfx-"},
  };
  PrivateTmp tmp;
  tmp.prepare = "mkdir /tmp/in/ex";
  for (const Case& c : cases) {
    PrivateTmpResult result = runInPrivateTmp(package, c.arguments, tmp);
    EXPECT_EQ(result.process.exitCode, 252) << c.refused << "\n" << result.process.out;
    EXPECT_EQ(result.process.out, "") << c.refused;
    EXPECT_EQ(result.process.err, "-E- Unknown option '" + c.refused + "': " + OWN_OPTIONS);
    EXPECT_EQ(result.leftInTmp, std::vector<std::string>{}) << c.refused;
    EXPECT_EQ(result.leftInIn, std::vector<std::string>{"/tmp/in/ex"}) << c.refused;
  }
}

// "--sfx-extract-dir=DIR" used to be handed to the program, which ran from /tmp; it is the
// option with its value, as "--sfx-extract-dir DIR" is.
TEST_F(PackageRun, ExtractDirWithAnEqualsSignIsTheOption) {
  std::string package = makePackage("pkg", "tool %argv%");
  makeDirs(path("ex"));
  ProcessOptions options;
  options.workingDir = realScratch;
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> handedOn;
  } cases[] = {
      {{"--sfx-extract-dir=ex"}, {}},
      {{"-y", "--sfx-extract-dir=ex", "--quiet"}, {"-y", "--quiet"}},
  };
  for (const Case& c : cases) {
    ProcessResult result = runPackage(package, c.arguments, options);
    EXPECT_EQ(result.out, toolOutput(c.handedOn, realScratch + "/ex/pkg", "ex"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(listDir(path("ex")), std::vector<std::string>{}) << "the run left its files";
  }
  // With --sfx-extract-only the files stay, as with the value as a word of its own.
  ProcessResult result = runPackage(package, {"--sfx-extract-only", "--sfx-extract-dir=ex"}, options);
  EXPECT_EQ(result.out, "Extracting to " + realScratch + "/ex/pkg ... Done\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(pathExists(path("ex/pkg/tool")));
}

// --sfx-list shows the label, the stored commands as they stand and the entries exactly
// as the generator's list shows them; --sfx-help every option. Neither runs the program,
// makes a directory or writes a file: they work with /tmp and the start directory
// mounted read-only, and leave a writable /tmp as it was.
TEST_F(PackageRun, LookingRunsNothingAndWritesNothing) {
  std::string skip = privateTmpUnavailable();
  if (!skip.empty()) GTEST_SKIP() << skip;
  ProcessResult made =
      runProcess(generatorUnderTest(), {"create", "--stub", stubUnderTest(), "--dir", path("payload"), "--ca-bundle",
                                        path("ca.crt"), "--cmd", "tool %current-dir% %argv%", "--extra-tool",
                                        "check %device%", "--label", "Acme firmware 2.4.1", "-o", path("pkg")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ProcessResult listed = runProcess(generatorUnderTest(), {"list", path("pkg")});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("Label:                    Acme firmware 2.4.1\n", 0), 0u) << listed.out;
  const std::string list =
      listedFacts("/tmp/in/pkg", "Acme firmware 2.4.1", "tool %current-dir% %argv%", "check %device%") +
      entriesOf(listed.out);
  ProcessResult help = runProcess(stubUnderTest(), {"--sfx-help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  for (const char* option : {"--sfx-extract-dir DIR", "--sfx-extract-only", "--sfx-no-pause", "--sfx-list",
                             "--sfx-check", "--sfx-help", "-h, --help", "-v, --version", "-d, --dev DEVICE"}) {
    EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option << "\n" << help.out;
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"--sfx-list"}, list},
      {{"-y", "--sfx-list", "--sfx-extract-dir", "/tmp/in"}, list},
      {{"--sfx-help", "-v"}, help.out},
      {{"--sfx-list", "--sfx-help"}, help.out + list},
  };
  struct Mount {
    const char* what;
    std::string prepare;
  } mounts[] = {
      {"read-only", "mount -o remount,ro /tmp/in && mount -o remount,ro /tmp"},
      {"writable", ""},
  };
  for (const Mount& mount : mounts) {
    PrivateTmp tmp;
    tmp.prepare = mount.prepare;
    for (const Case& c : cases) {
      std::string label = std::string(mount.what) + " " + testing::PrintToString(c.arguments);
      PrivateTmpResult result = runInPrivateTmp(path("pkg"), c.arguments, tmp);
      EXPECT_EQ(result.process.out, c.out) << label;
      EXPECT_EQ(result.process.err, "") << label;
      EXPECT_EQ(result.process.exitCode, 0) << label;
      EXPECT_EQ(result.leftInTmp, std::vector<std::string>{}) << label;
      EXPECT_EQ(result.leftInIn, std::vector<std::string>{}) << label;
    }
  }
}

// A package that is not whole is listed as far as it reads, the stub's line on what is
// wrong first, and --sfx-list ends with 252, where the generator's list ends with 1; the
// entries shown are the same. Packages of the tests' own writer, labels and all.
TEST_F(PackageRun, ListingADamagedPackageNamesTheFault) {
  const std::vector<ZipEntrySpec> entries = twinEntries(fileEntry("tool", "#!/bin/sh\n", 0100755));
  const std::string zip = zipBytes(path("z.zip"), entries);
  const std::string package = realScratch + "/pkg";
  const std::string archiveStart = std::to_string(sizeOf(stubUnderTest()));
  struct Case {
    std::string what;
    std::string archive;
    std::string err;  // after "-E- The archive in PACKAGE"
  } cases[] = {
      {"intact", zip, ""},
      {"not a ZIP archive", "not a ZIP archive", " (17 bytes at " + archiveStart + ") is not a readable ZIP archive\n"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const StructureFault& fault : structureFaults()) {
    all.push_back({fault.what, fault.damage(zip), " is not intact: " + fault.reason + "\n"});
  }
  for (const Case& c : all) {
    writePackage(package, c.archive, "tool %argv%");
    ProcessResult listed = runProcess(generatorUnderTest(), {"list", package});
    ProcessResult result = runProcess(package, {"--sfx-list"});
    EXPECT_EQ(result.exitCode, c.err.empty() ? 0 : 252) << c.what << "\n" << result.err;
    EXPECT_EQ(listed.exitCode, c.err.empty() ? 0 : 1) << c.what;
    // After the verdict, both have the same line on an entry that cannot be read.
    const std::string after = listed.err.substr(listed.err.find('\n') + 1);
    EXPECT_EQ(result.err, c.err.empty() ? "" : "-E- The archive in " + package + c.err + after) << c.what;
    EXPECT_EQ(result.out, listedFacts(package, labelOf(listed.out), "tool %argv%", "none") + entriesOf(listed.out))
        << c.what;
  }
}
