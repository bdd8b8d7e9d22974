// `cmake --install` of the tree the generator under test was built in (the static
// 32-bit one when SFX_TEST_GENERATOR names it), into a scratch prefix: the installed
// generator finds the installed stub without --stub, and the package it writes runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"

namespace {

// The build tree holding `binary`: the nearest directory above it with a CMakeCache.txt.
std::string buildTreeOf(const std::string& binary) {
  std::string directory = binary;
  for (std::string::size_type slash; (slash = directory.rfind('/')) != std::string::npos && slash > 0;) {
    directory.erase(slash);
    if (pathExists(directory + "/CMakeCache.txt")) {
      return directory;
    }
  }
  return std::string();
}

class InstallTest : public ScratchDirTest {};

TEST_F(InstallTest, InstalledGeneratorFindsTheInstalledStub) {
  std::string tree = buildTreeOf(generatorUnderTest());
  if (tree.empty()) {
    GTEST_SKIP() << "the generator under test, " << generatorUnderTest() << ", lies in no CMake build tree";
  }
  std::string prefix = path("prefix");
  ProcessResult install = runProcess(SFX_CMAKE_COMMAND, {"--install", tree, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  for (const char* file : {"bin/kuv_fwsfx_gen", "lib/kuv_fwsfx/sfx_stub"}) {
    EXPECT_EQ(modeOf(prefix + "/" + file) & 0777, 0755u) << file;
  }
  for (const char* page : {"kuv_fwsfx_gen.1", "sfx_stub.1"}) {
    EXPECT_GT(sizeOf(prefix + "/share/man/man1/" + page), 0) << page;
  }

  makeDirs(path("payload"));
  writeFile(path("payload/tool"), "#!/bin/sh\necho \"installed: $*\"\n", 0755);
  writeFile(path("payload/ca-bundle.crt"), "certs\n");
  std::string package = path("pkg");
  ProcessResult created = runProcess(
      prefix + "/bin/kuv_fwsfx_gen", {"create", "--dir", path("payload"), "--cmd", "./tool %argv%", "-o", package});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(created.err, "");
  std::string stub = readFile(prefix + "/lib/kuv_fwsfx/sfx_stub");
  ASSERT_FALSE(stub.empty());
  EXPECT_EQ(readFile(package).compare(0, stub.size(), stub), 0) << "the installed stub comes first";

  makeDirs(path("work"));
  ProcessResult run = runProcess(package, {"--sfx-extract-dir", path("work"), "a", "b c"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("installed: a b c\n"), std::string::npos) << run.out;
}

}  // namespace
