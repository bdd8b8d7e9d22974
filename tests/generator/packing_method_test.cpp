// Packages made with `create --method`: each method unpacks by the stub to the very
// payload, and list, verify and the stub's --sfx-check name and check it; damaged
// Zstandard data fails as damaged deflated data does, with minizip's words, and verify and
// --sfx-check name what a run fails on; bsdtar and 7-Zip read such packages.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"

namespace {

// Text that compresses well, files of it below and above the size the generator cuts
// into pieces (frames of 8 MiB for Zstandard), and bytes that do not compress at all.
std::string compressibleText(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(state % 1000) + " of the payload, said again and again\n";
  }
  text.resize(size);
  return text;
}

std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 88172645463325252ull;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

class PackingMethodTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
    makeDirs(path("payload/sub"));
    writeFile(path("payload/tool"), ECHO_TOOL, 0755);
    writeFile(path("payload/small.txt"), compressibleText(5000));
    writeFile(path("payload/sub/large.txt"), compressibleText(19u << 20));
    writeFile(path("payload/sub/noise.bin"), noise(300000));
    writeFile(path("payload/empty"), "");
    // A whole number of Zstandard's 128 KiB blocks, which bsdtar 3.6 reads only when an
    // empty frame follows the entry's last.
    writeFile(path("payload/blocks.txt"), compressibleText(3u << 17));
  }

  ProcessResult create(const std::string& method, const std::string& package) {
    std::vector<std::string> arguments = {"create", "--stub",      stub, "--dir", path("payload"),
                                          "--cmd",  "tool %argv%", "-q", "-o",    package};
    if (!method.empty()) {
      arguments.insert(arguments.end(), {"--method", method});
    }
    return runGenerator(arguments);
  }

  // The stub's extract-only run of `package` into a directory of its own.
  ProcessResult extract(const std::string& package, const std::string& into) {
    makeDirs(into);
    return runPackage(package, {"--sfx-extract-dir", into, "--sfx-extract-only"}, scratch);
  }

  void expectPayloadAt(const std::string& dir) {
    for (const char* name : {"tool", "small.txt", "sub/large.txt", "sub/noise.bin", "empty", "blocks.txt"}) {
      EXPECT_TRUE(readFile(dir + "/" + name) == readFile(path("payload/") + name)) << name << " differs";
    }
    EXPECT_EQ(modeOf(dir + "/tool") & 07777, 0755u);
  }

  std::string stub;
};

TEST_F(PackingMethodTest, EachMethodUnpacksToThePayload) {
  struct Case {
    std::string method;
    std::string listedMethod;  // of the compressible files
  } cases[] = {
      {"", "deflated"}, {"deflate", "deflated"}, {"zstd", "Zstandard"}, {"zstd:1", "Zstandard"}, {"store", "stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--method " + c.method);
    const std::string package = path("pkg" + c.method.substr(0, 4) + c.method.substr(c.method.find(':') + 1) + ".run");
    ProcessResult made = create(c.method, package);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ProcessResult listed = runGenerator({"list", package});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const char* name : {"small.txt", "sub/large.txt"}) {
      const std::size_t line = listed.out.find(name);
      ASSERT_NE(line, std::string::npos) << listed.out;
      EXPECT_NE(listed.out.rfind("  " + c.listedMethod + " ", line), std::string::npos) << listed.out;
    }
    ProcessResult verified = runGenerator({"verify", package});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    ProcessResult checked = runPackage(package, {"--sfx-check"}, scratch);
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.out, "intact\n");
    ProcessResult run = extract(package, path("out" + c.method.substr(0, 4)));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string base = package.substr(package.rfind('/') + 1);
    expectPayloadAt(path("out" + c.method.substr(0, 4)) + "/" + base.substr(0, base.size() - 4));
  }
}

TEST_F(PackingMethodTest, ZstandardIsSmallerThanDeflate) {
  ASSERT_EQ(create("deflate", path("d.run")).exitCode, 0);
  ASSERT_EQ(create("zstd", path("z.run")).exitCode, 0);
  EXPECT_LT(sizeOf(path("z.run")), sizeOf(path("d.run")));
}

TEST_F(PackingMethodTest, UnknownMethodsAreRefused) {
  for (const char* method : {"zstd:0", "zstd:20", "zstd:", "zstd:x", "bzip2", "Deflate"}) {
    SCOPED_TRACE(method);
    ProcessResult made = create(method, path("pkg"));
    EXPECT_EQ(made.exitCode, 2);
    EXPECT_NE(made.err.find(std::string("create: --method takes deflate, zstd, zstd:LEVEL (1 to 19) or store, not '") +
                            method + "'"),
              std::string::npos)
        << made.err;
    EXPECT_FALSE(pathExists(path("pkg")));
  }
}

// Offsets into the package of one entry's local header and data, read from its central
// record.
struct EntryPlace {
  std::size_t localHeader = 0;
  std::size_t data = 0;
  std::size_t centralRecord = 0;
};

std::uint64_t littleEndianAt(const std::string& bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

EntryPlace placeOf(const std::string& package, std::size_t archiveStart, const std::string& name) {
  EntryPlace place;
  const std::string record = std::string("PK\1\2", 4);
  for (std::size_t at = package.find(record); at != std::string::npos; at = package.find(record, at + 1)) {
    const std::size_t nameLength = littleEndianAt(package, at + 28, 2);
    if (package.compare(at + 46, nameLength, name) == 0 && nameLength == name.size()) {
      place.centralRecord = at;
      place.localHeader = archiveStart + littleEndianAt(package, at + 42, 4);
      place.data = place.localHeader + 30 + littleEndianAt(package, place.localHeader + 26, 2) +
                   littleEndianAt(package, place.localHeader + 28, 2);
      return place;
    }
  }
  ADD_FAILURE() << "no record of " << name;
  return place;
}

TEST_F(PackingMethodTest, DamagedZstandardDataFailsAsDamagedDeflatedData) {
  ASSERT_EQ(create("zstd", path("good.run")).exitCode, 0);
  const std::string good = readFile(path("good.run"));
  const std::size_t archiveStart = readFile(stub).size();
  const EntryPlace large = placeOf(good, archiveStart, "sub/large.txt");
  const EntryPlace small = placeOf(good, archiveStart, "small.txt");
  ASSERT_EQ(littleEndianAt(good, large.centralRecord + 10, 2), 93u);
  ASSERT_EQ(littleEndianAt(good, large.localHeader + 8, 2), 93u);
  struct Case {
    const char* what;
    std::size_t at;  // the byte changed
    char xorWith;
    std::string stubLine;  // after "Extracting to ... "
    std::string verifyProblem;
  } cases[] = {
      {"a frame's block damaged, large entry", large.data + 200000, 0x55,
       "error -3 with zipfile in unzReadCurrentFile\n", "reading or inflating fails (error -3)"},
      {"a frame's header damaged, small entry", small.data + 1, 0x7f, "error -3 with zipfile in unzReadCurrentFile\n",
       "reading or inflating fails (error -3)"},
      {"the recorded CRC-32 changed", small.centralRecord + 16, 0x01,
       "error -105 with zipfile in unzCloseCurrentFile\n", "CRC-32 mismatch: its data is damaged"},
      {"the local header's method changed", small.localHeader + 8, 0x01,
       "error -103 with zipfile in unzOpenCurrentFilePassword\n", "its data cannot be opened (minizip error -103)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = good;
    damaged[c.at] = static_cast<char>(damaged[c.at] ^ c.xorWith);
    const std::string package = path("bad.run");
    writeFile(package, damaged, 0755);
    const std::string into = path("out");
    ProcessResult run = extract(package, into);
    EXPECT_EQ(run.exitCode, 252);
    EXPECT_NE(run.out.find("Extracting to " + realPathOf(into) + "/bad ..." + c.stubLine), std::string::npos)
        << run.out;
    ProcessResult verified = runGenerator({"verify", package});
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(verified.err.find(c.verifyProblem), std::string::npos) << verified.err;
    ProcessResult checked = runPackage(package, {"--sfx-check"}, scratch);
    EXPECT_EQ(checked.exitCode, 252);
    EXPECT_NE(checked.err.find(c.verifyProblem), std::string::npos) << checked.err;
    (void)runProcess("/bin/rm", {"-rf", into});
  }
}

TEST_F(PackingMethodTest, DataShorterThanRecordedEndsTheEntry) {
  ASSERT_EQ(create("zstd", path("good.run")).exitCode, 0);
  std::string package = readFile(path("good.run"));
  const EntryPlace small = placeOf(package, readFile(stub).size(), "small.txt");
  // One byte more recorded than the frame holds, in the central record and the local
  // header alike: the frame ends first.
  for (std::size_t at : {small.centralRecord + 24, small.localHeader + 22}) {
    package[at] = static_cast<char>(package[at] + 1);
  }
  writeFile(path("bad.run"), package, 0755);
  ProcessResult run = extract(path("bad.run"), path("out"));
  EXPECT_EQ(run.exitCode, 252);
  EXPECT_NE(run.out.find("error small.txt ends after 5000 of 5001 bytes\n"), std::string::npos) << run.out;
  ProcessResult verified = runGenerator({"verify", path("bad.run")});
  EXPECT_NE(verified.err.find("5000 bytes inflated, 5001 recorded"), std::string::npos) << verified.err;
  ProcessResult checked = runPackage(path("bad.run"), {"--sfx-check"}, scratch);
  EXPECT_EQ(checked.exitCode, 252);
  EXPECT_NE(checked.err.find("5000 bytes inflated, 5001 recorded"), std::string::npos) << checked.err;
}

// Other readers of method 93: what the README promises.
TEST_F(PackingMethodTest, OtherToolsUnpackZstandardPackages) {
  ASSERT_EQ(create("zstd", path("z.run")).exitCode, 0);
  // 7-Zip looks for an archive behind a program only within its first megabytes: the
  // product's stub (1.2 MB) lies well within them, the test build's, with its
  // sanitizers, does not. That one's package goes to 7-Zip without the stub.
  std::string forSevenZip = path("z.run");
  const std::string stubBytes = readFile(stub);
  if (stubBytes.size() > (std::size_t{4} << 20)) {
    forSevenZip = path("z.zip");
    const std::string package = readFile(path("z.run"));
    writeFile(forSevenZip, package.substr(stubBytes.size()));
  }
  struct Tool {
    const char* program;
    std::vector<std::string> test;
    std::vector<std::string> extract;  // into the directory "by-<tool>"
  } tools[] = {
      {"/usr/bin/bsdtar", {"-tf", path("z.run")}, {"-xf", path("z.run"), "-C", path("by-bsdtar")}},
      {"/usr/bin/7z", {"t", forSevenZip}, {"x", "-y", "-o" + path("by-7z"), forSevenZip}},
  };
  int tried = 0;
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.program);
    if (!pathExists(tool.program)) {
      continue;
    }
    ++tried;
    EXPECT_EQ(runProcess(tool.program, tool.test).exitCode, 0);
    const std::string name = std::string(tool.program).substr(std::string(tool.program).rfind('/') + 1);
    makeDirs(path("by-" + name));
    ProcessResult unpacked = runProcess(tool.program, tool.extract);
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.out << unpacked.err;
    expectPayloadAt(path("by-" + name));
  }
  if (tried < 2) {
    GTEST_SKIP() << "bsdtar or 7z missing (libarchive-tools, p7zip-full): " << tried << " of 2 tried";
  }
}

}  // namespace
