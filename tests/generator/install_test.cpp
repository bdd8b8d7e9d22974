// `cmake --install` of the tree the generator under test was built in (the static
// 32-bit one when SFX_TEST_GENERATOR names it), into a scratch prefix: the installed
// generator finds the installed stub without --stub, and the package it writes runs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The value of `name` in the tree's CMakeCache.txt, or empty.
std::string cacheValue(const std::string& tree, const std::string& name) {
  std::string cache = readFile(tree + "/CMakeCache.txt");
  std::string::size_type at = cache.find("\n" + name + ":");
  if (at == std::string::npos) {
    return std::string();
  }
  std::string::size_type start = cache.find('=', at) + 1;
  return cache.substr(start, cache.find('\n', start) - start);
}

TEST_F(InstallTest, DebianPackageNamesItsMaintainerAndCarriesItsCopyright) {
  std::string tree = buildTreeOf(generatorUnderTest());
  if (tree.empty()) {
    GTEST_SKIP() << "the generator under test, " << generatorUnderTest() << ", lies in no CMake build tree";
  }
  if (access("/usr/bin/dpkg-deb", X_OK) != 0) {
    GTEST_SKIP() << "dpkg-deb is needed to read the package";
  }
  // cpack left to itself builds the tree first, relinking the binaries other tests are
  // running; so the tree is installed as a user installs it, and cpack packs that, with
  // every setting of the tree's own configuration.
  ProcessResult install = runProcess(SFX_CMAKE_COMMAND, {"--install", tree, "--prefix", path("prefix")});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  writeFile(path("cpack.cmake"), "include(" + tree + "/CPackConfig.cmake)\n"
                                 "set(CPACK_INSTALL_CMAKE_PROJECTS \"\")\n"
                                 "set(CPACK_INSTALLED_DIRECTORIES \"" + path("prefix") + ";usr\")\n");
  ProcessResult made = runProcess(SFX_CPACK_COMMAND, {"-G", "DEB", "-B", path("deb"), "--config", path("cpack.cmake")});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  std::string deb;
  for (const std::string& name : listDir(path("deb"))) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) {
      deb = path("deb/" + name);
    }
  }
  ASSERT_FALSE(deb.empty()) << "no .deb in " << path("deb");

  ProcessResult control = runProcess("/usr/bin/dpkg-deb", {"-f", deb});
  ASSERT_EQ(control.exitCode, 0) << control.err;
  control.out.insert(0, "\n");  // every field then starts after a line end
  std::string maintainer = cacheValue(tree, "SFX_PACKAGE_MAINTAINER");
  ASSERT_FALSE(maintainer.empty()) << "the project setting is in the cache";
  EXPECT_NE(control.out.find("\nMaintainer: " + maintainer + "\n"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("static i386 executables"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("amd64"), std::string::npos) << "why an i386 package serves amd64:\n" << control.out;
  if (cacheValue(tree, "SFX_STUB32") == "ON") {
    EXPECT_NE(control.out.find("\nArchitecture: i386\n"), std::string::npos) << control.out;
  }
  ProcessResult info = runProcess("/usr/bin/dpkg-deb", {"-I", deb});
  EXPECT_EQ(info.exitCode, 0) << info.err;

  ProcessResult contents = runProcess("/usr/bin/dpkg-deb", {"-c", deb});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  for (const char* file : {"./usr/bin/kuv_fwsfx_gen", "./usr/lib/kuv_fwsfx/sfx_stub",
                           "./usr/share/doc/kuv-fwsfx/copyright", "./usr/share/man/man1/kuv_fwsfx_gen.1"}) {
    EXPECT_NE(contents.out.find(std::string(" ") + file + "\n"), std::string::npos) << file << " in:\n"
                                                                                   << contents.out;
  }
  ProcessResult unpacked = runProcess("/usr/bin/dpkg-deb", {"-x", deb, path("unpacked")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  std::string copyright = readFile(path("unpacked/usr/share/doc/kuv-fwsfx/copyright"));
  for (const char* linkedIn : {"GNU C library", "zlib", "minizip", "libsodium"}) {
    EXPECT_NE(copyright.find(linkedIn), std::string::npos) << "the copyright file names " << linkedIn;
  }
}

}  // namespace
