// `cmake --install` of the tree the generator under test was built in (the product tree
// when SFX_TEST_GENERATOR names its generator), into a scratch prefix: the installed
// generator finds the installed stubs without --stub, and the package it writes runs.
// The Debian package of that tree, installed by dpkg into a scratch root: its tools make
// a trusting stub and a signed package that runs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  for (const char* file : {"bin/kuv_fwsfx_gen", "lib/kuv_fwsfx/sfx_stub", "lib/kuv_fwsfx/sfx_stub_template"}) {
    EXPECT_EQ(modeOf(prefix + "/" + file) & 0777, 0755u) << file;
  }
  for (const char* page : {"kuv_fwsfx_gen.1.gz", "sfx_stub.1.gz"}) {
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

// The Debian package as cpack makes it of the tree, written into `directory`; empty after
// a failed expectation.
std::string makeDebianPackage(const std::string& tree, const std::string& directory) {
  // cpack left to itself builds the tree first, relinking the binaries other tests are
  // running; so the tree is installed as a user installs it, and cpack packs that, with
  // every setting of the tree's own configuration.
  const std::string prefix = directory + "-prefix";
  ProcessResult install = runProcess(SFX_CMAKE_COMMAND, {"--install", tree, "--prefix", prefix});
  EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
  const std::string config = directory + "-cpack.cmake";
  writeFile(config, "include(" + tree + "/CPackConfig.cmake)\n"
                    "set(CPACK_INSTALL_CMAKE_PROJECTS \"\")\n"
                    "set(CPACK_INSTALLED_DIRECTORIES \"" + prefix + ";usr\")\n");
  ProcessResult made = runProcess(SFX_CPACK_COMMAND, {"-G", "DEB", "-B", directory, "--config", config});
  EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  for (const std::string& name : listDir(directory)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) {
      return directory + "/" + name;
    }
  }
  ADD_FAILURE() << "no .deb in " << directory;
  return std::string();
}

TEST_F(InstallTest, DebianPackageNamesItsMaintainerAndCarriesItsCopyright) {
  std::string tree = buildTreeOf(generatorUnderTest());
  if (tree.empty()) {
    GTEST_SKIP() << "the generator under test, " << generatorUnderTest() << ", lies in no CMake build tree";
  }
  if (access("/usr/bin/dpkg-deb", X_OK) != 0) {
    GTEST_SKIP() << "dpkg-deb is needed to read the package";
  }
  const std::string deb = makeDebianPackage(tree, path("deb"));
  ASSERT_FALSE(deb.empty());

  ProcessResult control = runProcess("/usr/bin/dpkg-deb", {"-f", deb});
  ASSERT_EQ(control.exitCode, 0) << control.err;
  control.out.insert(0, "\n");  // every field then starts after a line end
  std::string maintainer = cacheValue(tree, "SFX_PACKAGE_MAINTAINER");
  ASSERT_FALSE(maintainer.empty()) << "the project setting is in the cache";
  EXPECT_NE(control.out.find("\nMaintainer: " + maintainer + "\n"), std::string::npos) << control.out;
  EXPECT_EQ(control.out.find("localhost"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("static i386 executables"), std::string::npos) << control.out;
  ProcessResult architecture = runProcess("/usr/bin/dpkg", {"--print-architecture"});
  ASSERT_EQ(architecture.exitCode, 0) << architecture.err;
  EXPECT_NE(control.out.find("\nArchitecture: " + architecture.out), std::string::npos)
      << "a package of the build machine's architecture:" << control.out;
  if (cacheValue(tree, "SFX_STUB32") == "ON") {
    // The product's generator is static: the package needs nothing installed beside it.
    EXPECT_EQ(control.out.find("\nDepends:"), std::string::npos) << control.out;
  }
  ProcessResult info = runProcess("/usr/bin/dpkg-deb", {"-I", deb});
  EXPECT_EQ(info.exitCode, 0) << info.err;

  ProcessResult contents = runProcess("/usr/bin/dpkg-deb", {"-c", deb});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  for (const char* file :
       {"./usr/bin/kuv_fwsfx_gen", "./usr/lib/kuv_fwsfx/sfx_stub", "./usr/lib/kuv_fwsfx/sfx_stub_template",
        "./usr/share/doc/kuv-fwsfx/copyright", "./usr/share/man/man1/kuv_fwsfx_gen.1.gz",
        "./usr/share/man/man1/sfx_stub.1.gz"}) {
    EXPECT_NE(contents.out.find(std::string(" ") + file + "\n"), std::string::npos) << file << " in:\n"
                                                                                   << contents.out;
  }
  ProcessResult unpacked = runProcess("/usr/bin/dpkg-deb", {"-x", deb, path("unpacked")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  std::string copyright = readFile(path("unpacked/usr/share/doc/kuv-fwsfx/copyright"));
  for (const char* linkedIn : {"GNU C library", "zlib", "minizip", "libsodium"}) {
    EXPECT_NE(copyright.find(linkedIn), std::string::npos) << "the copyright file names " << linkedIn;
  }
  ProcessResult page =
      runProcess("/bin/sh", {"-c", "gzip -dc '" + path("unpacked/usr/share/man/man1/kuv_fwsfx_gen.1.gz") + "'"});
  EXPECT_NE(page.out.find(".TH"), std::string::npos) << "a gzipped manual page: " << page.out;
}

// dpkg installs the package into a scratch root of its own (its database there, empty
// at first), as onto a plain Debian of the same architecture; the installed generator
// then makes a trusting stub from the installed template, a signed package on it, and
// a plain package on the installed stub, found without --stub; both run.
TEST_F(InstallTest, DebianPackageInstallsAndItsToolsMakePackagesThatRun) {
  std::string tree = buildTreeOf(generatorUnderTest());
  if (tree.empty()) {
    GTEST_SKIP() << "the generator under test, " << generatorUnderTest() << ", lies in no CMake build tree";
  }
  if (access("/usr/bin/dpkg", X_OK) != 0 || geteuid() != 0) {
    GTEST_SKIP() << "dpkg, run as root, is needed to install the package";
  }
  const std::string deb = makeDebianPackage(tree, path("deb"));
  ASSERT_FALSE(deb.empty());
  const std::string root = path("root");
  for (const char* directory : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
    makeDirs(root + "/" + directory);
  }
  writeFile(root + "/var/lib/dpkg/status", "");
  writeFile(root + "/var/lib/dpkg/available", "");
  std::vector<std::string> install = {"--root=" + root, "-i", deb};
  if (cacheValue(tree, "SFX_STUB32") != "ON") {
    // The test tree's tools are sanitized and linked dynamically: the libraries they
    // depend on are this machine's, where they run, not the scratch root's.
    install.insert(install.begin() + 1, "--force-depends");
  }
  ProcessResult installed = runProcess("/usr/bin/dpkg", install);
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  ProcessResult listed = runProcess("/usr/bin/dpkg", {"--root=" + root, "-s", "kuv-fwsfx"});
  EXPECT_NE(listed.out.find("Status: install ok installed"), std::string::npos) << listed.out << listed.err;

  const std::string generator = root + "/usr/bin/kuv_fwsfx_gen";
  makeDirs(path("payload"));
  writeFile(path("payload/tool"), "#!/bin/sh\necho \"installed: $*\"\n", 0755);
  ProcessResult keys = runProcess(generator, {"keygen", "-q", "-o", path("release")});
  ASSERT_EQ(keys.exitCode, 0) << keys.err;
  ProcessResult trusted = runProcess(generator, {"trust", "-q", "--key", path("release.pub"), "-o", path("vendor_stub")});
  ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"signed, on the trusting stub", {"--stub", path("vendor_stub"), "--sign", path("release.key")}},
      {"unsigned, on the installed stub", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = path("pkg-" + std::to_string(&c - cases));
    std::vector<std::string> arguments = {"create", "-q", "--dir", path("payload"), "--cmd", "./tool %argv%", "-o",
                                          package};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProcessResult created = runProcess(generator, arguments);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const std::string work = path("work-" + std::to_string(&c - cases));
    makeDirs(work);
    ProcessResult run = runProcess(package, {"--sfx-extract-dir", work, "a", "b c"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("installed: a b c\n"), std::string::npos) << run.out;
  }
  ProcessResult removed = runProcess("/usr/bin/dpkg", {"--root=" + root, "-r", "kuv-fwsfx"});
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_FALSE(pathExists(generator)) << "dpkg -r left the generator";
}

}  // namespace
