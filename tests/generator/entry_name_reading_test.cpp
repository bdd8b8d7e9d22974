// Entry names as the generator shows and judges them must be the names the stub unpacks:
// a name with a NUL byte in it, which the stub would cut there, makes the archive not
// intact for both; and names are shown with their control bytes escaped in every message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

namespace {

using EntryNameReadingTest = HandMadePackageTest;

// Every '#' of the names in `zip` (local headers and central records) becomes a NUL byte.
std::string withNulForHash(std::string zip, const std::string& name) {
  std::string withNul = name;
  for (char& c : withNul) {
    if (c == '#') {
      c = '\0';
    }
  }
  for (std::size_t at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1)) {
    zip.replace(at, name.size(), withNul);
  }
  return zip;
}

ZipEntrySpec storedTool(const std::string& name, const std::string& bytes) {
  return storedEntry(name, bytes, 0100755);
}

// "tool<NUL>/../x" would be unpacked by the stub as "tool", over the "tool" before it: list
// must not call it refused, and create must not warn that the stub skips it; all of them
// refuse the archive.
TEST_F(EntryNameReadingTest, ANameCutAtItsNulIsJudgedAsTheStubCutsIt) {
  const std::string zip = path("made.zip");
  ASSERT_TRUE(writeZip(
      zip, {storedTool("tool", "#!/bin/sh\necho listed\n"), storedTool("tool#/../x", "#!/bin/sh\necho unlisted\n")}));
  writeFile(zip, withNulForHash(readFile(zip), "tool#/../x"));
  const std::string package = packageAround(readFile(zip));

  ProcessResult listed = runGenerator({"list", package});
  EXPECT_EQ(listed.out.find("not extracted"), std::string::npos) << listed.out;
  ProcessResult created = runGenerator({"create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o", path("out")});
  EXPECT_EQ(created.err.find("the stub will skip it"), std::string::npos) << created.err;
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_NE(listed.err.find("the name of entry 2 holds a NUL byte"), std::string::npos) << listed.err;
  EXPECT_EQ(created.exitCode, 1);
  EXPECT_NE(created.err.find("the name of entry 2 holds a NUL byte"), std::string::npos) << created.err;
  ProcessResult ran = runProcess(package, {}, ProcessOptions{scratch, {}, {}, "", ""});
  EXPECT_EQ(ran.exitCode, 252) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("unlisted"), std::string::npos) << ran.out;
}

// "tool<NUL>/" would be a file to the stub, a directory to a reader of the whole name:
// verify must not pass it unread.
TEST_F(EntryNameReadingTest, VerifyReadsTheDataOfANameThatEndsInASlashAfterItsNul) {
  const std::string zip = path("made.zip");
  ASSERT_TRUE(writeZip(zip, {storedTool("tool#/", "#!/bin/sh\necho hidden\n")}));
  std::string bytes = withNulForHash(readFile(zip), "tool#/");
  const std::size_t data = bytes.find("echo hidden");
  ASSERT_NE(data, std::string::npos);
  bytes[data] = 'E';  // the CRC no longer matches
  const std::string package = packageAround(bytes);

  ProcessResult ran = runProcess(package, {}, ProcessOptions{scratch, {}, {}, "", ""});
  EXPECT_EQ(ran.exitCode, 252) << ran.out << ran.err;
  ProcessResult verified = runGenerator({"verify", package});
  EXPECT_EQ(verified.exitCode, 1) << verified.out;
}

// create names entries in its warnings and errors; a name's control bytes must not reach
// the terminal there either.
TEST_F(EntryNameReadingTest, CreateEscapesControlBytesInTheNamesItPrints) {
  const std::string hostile = "x\x1b]0;title\x07\x1b[2J";
  ZipEntrySpec noMode = fileEntry("a" + hostile, "data");
  noMode.unixHost = false;
  noMode.unixMode = 0;
  ZipEntrySpec unsafe = fileEntry("../b" + hostile, "data");
  ZipEntrySpec encrypted = fileEntry("c" + hostile, "data");
  encrypted.password = "secret";
  struct Case {
    const char* what;
    ZipEntrySpec entry;
  } cases[] = {{"no Unix mode", noMode}, {"unsafe name", unsafe}, {"encrypted", encrypted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = path("made.zip");
    ASSERT_TRUE(writeZip(zip, {fileEntry("tool", "#!/bin/sh\n", 0100755), c.entry}));
    ProcessResult created =
        runGenerator({"create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o", path("out.run")});
    EXPECT_NE(created.err, "");
    EXPECT_EQ(created.err.find('\x1b'), std::string::npos) << created.err;
    EXPECT_EQ(created.err.find('\x07'), std::string::npos) << created.err;
  }
}

}  // namespace
