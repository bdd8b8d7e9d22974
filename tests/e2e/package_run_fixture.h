#pragma once
// Whole packages as a user makes and runs them: a payload directory written by the test,
// turned into a package by the generator, run as a process. The packaged program is a
// small shell script that reports what it was given, so the tests can compare its output
// byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/reported_dir.h"
#include "support/scratch_dir.h"
#include "support/stub_texts.h"

namespace e2e {

// Prints each argument on a line of its own, in brackets, then its working directory, TEMP
// and whether the certificate bundle is readable beside it; then does what E2E_ACTION says
// (exit with a status, kill itself, wait, remove a directory).
const char TOOL_SCRIPT[] =
    "#!/bin/sh\n"
    "for argument in \"$@\"; do printf '[%s]\\n' \"$argument\"; done\n"
    "printf 'pwd:%s\\n' \"$(pwd -P)\"\n"
    "printf 'TEMP:%s\\n' \"${TEMP-(unset)}\"\n"
    "if [ -r ca-bundle.crt ]; then echo 'ca-bundle.crt readable'; else echo 'ca-bundle.crt missing'; fi\n"
    "if [ -n \"$E2E_ACTION\" ]; then eval \"$E2E_ACTION\"; fi\n";

// The extra tool: its arguments, then the status E2E_CHECK_STATUS asks for.
const char CHECK_SCRIPT[] =
    "#!/bin/sh\n"
    "for argument in \"$@\"; do printf 'check[%s]\\n' \"$argument\"; done\n"
    "exit \"${E2E_CHECK_STATUS:-0}\"\n";

const char CA_BUNDLE[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";



inline std::string parentOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// What the tool script prints for these arguments in `dir`.
inline std::string toolOutput(const std::vector<std::string>& arguments, const std::string& dir,
                              const std::string& temp = "/tmp", bool caBundle = true) {
  std::string out;
  for (const std::string& argument : arguments) {
    out += "[" + argument + "]\n";
  }
  out += "pwd:" + dir + "\n";
  out += "TEMP:" + temp + "\n";
  out += caBundle ? "ca-bundle.crt readable\n" : "ca-bundle.crt missing\n";
  return out;
}

inline std::string checkOutput(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& argument : arguments) {
    out += "check[" + argument + "]\n";
  }
  return out;
}

inline std::string announcement(const std::string& displayCommand) {
  return "\n-I- Executing cmd : " + displayCommand + "\n";
}

// The directory the tool reported, or empty when it did not run.
inline std::string reportedDir(const std::string& out) { return ::reportedDir(out, "pwd:"); }

class PackageRun : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    if (generatorUnderTest().empty() || access(generatorUnderTest().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no generator to make packages with: '" << generatorUnderTest() << "'";
    }
    makeDirs(path("payload/data"));
    writeFile(path("payload/tool"), TOOL_SCRIPT, 0755);
    writeFile(path("payload/check"), CHECK_SCRIPT, 0755);
    writeFile(path("payload/data/notes.txt"), "firmware notes\n");
    writeFile(path("ca.crt"), CA_BUNDLE);
  }

  // Makes scratch/NAME from the payload directory; the extra tool only when given.
  std::string makePackage(const std::string& name, const std::string& commandTemplate,
                          const std::string* extraTool = nullptr) {
    std::vector<std::string> arguments = {"create", "--stub", stubUnderTest(), "--dir", path("payload"),
                                          "--ca-bundle", path("ca.crt"), "--cmd", commandTemplate,
                                          "-o", path(name)};
    if (extraTool != nullptr) {
      arguments.push_back("--extra-tool");
      arguments.push_back(*extraTool);
    }
    ProcessResult made = runProcess(generatorUnderTest(), arguments);
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    return path(name);
  }

  std::string makePackage(const std::string& name, const std::string& commandTemplate,
                          const std::string& extraTool) {
    return makePackage(name, commandTemplate, &extraTool);
  }

  // Makes scratch/NAME from an Info-ZIP archive of the payload with stored entries, then
  // flips one byte of the data file's stored bytes inside the package: its CRC-32 no longer
  // matches, while the program and every header stay intact.
  bool makeCorruptPackage(const std::string& name) {
    writeFile(path("payload/ca-bundle.crt"), CA_BUNDLE);
    ProcessResult zipped = runProcess(
        "/bin/sh", {"-c", "cd \"$1\" && rm -f ../payload.zip && zip -q -0 -r -X ../payload.zip .", "sh",
                    path("payload")});
    (void)unlink(path("payload/ca-bundle.crt").c_str());
    EXPECT_EQ(zipped.exitCode, 0) << zipped.err;
    ProcessResult made = runProcess(generatorUnderTest(), {"create", "--stub", stubUnderTest(), "--zip",
                                                           path("payload.zip"), "--cmd", "tool", "--extra-tool",
                                                           "check", "-o", path(name)});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string bytes = readFile(path(name));
    std::string::size_type at = bytes.rfind("firmware notes\n");
    EXPECT_NE(at, std::string::npos) << "the stored data is not in the package";
    if (zipped.exitCode != 0 || made.exitCode != 0 || at == std::string::npos) return false;
    bytes[at] ^= 0x20;
    writeFile(path(name), bytes, 0755);
    return true;
  }

  // Runs the package by its path, so its base name is NAME.
  ProcessResult runPackage(const std::string& package, const std::vector<std::string>& arguments,
                           ProcessOptions options = ProcessOptions()) {
    if (options.argv0.empty()) options.argv0 = package;
    return runProcess(package, arguments, options);
  }

  // The temporary directory of a run the tool reported from must be gone.
  void expectTemporaryDirRemoved(const ProcessResult& result, const std::string& baseName) {
    std::string dir = reportedDir(result.out);
    ASSERT_FALSE(dir.empty()) << "the tool did not run:\n" << result.out << result.err;
    std::string workDir = parentOf(dir);
    EXPECT_EQ(dir, workDir + "/" + baseName);
    EXPECT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << workDir;
    EXPECT_EQ(workDir.size(), std::string("/tmp/sfxter_XXXXXX").size()) << workDir;
    EXPECT_FALSE(pathExists(workDir)) << workDir << " was left behind";
  }

  // The stub's version line, taken from the one place it prints it without a package:
  // after the help on an unusable extraction directory.
  std::string versionLine() {
    ProcessResult result = runProcess(stubUnderTest(), {"-v", "--sfx-extract-dir", path("no-such-dir")});
    std::string prefix = "-I- Please consider using the following options:\n" + OPTIONS_HELP;
    EXPECT_EQ(result.out.compare(0, prefix.size(), prefix), 0) << result.out;
    std::string line = result.out.size() > prefix.size() ? result.out.substr(prefix.size()) : "";
    EXPECT_EQ(line.rfind("SelfExtractor 1.0, ", 0), 0u) << line;
    return line;
  }
};

}  // namespace e2e
