// Archives the stub cannot unpack intact, given to the generator: create --zip refuses a
// damaged structure, and list and verify say what the stub would refuse and why.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract/extract_harness.h"
#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

namespace {

using DamagedArchiveTest = HandMadePackageTest;

TEST_F(DamagedArchiveTest, CreateVerifyAndListRefuseADamagedStructure) {
  const std::string good = path("good.zip");
  ASSERT_TRUE(writeZip(good, twinEntries(fileEntry("tool", "#!/bin/sh\n", 0100755))));
  const std::string output = path("out.run");
  ASSERT_EQ(runGenerator({"create", "--stub", stub, "--zip", good, "--cmd", "tool", "-o", output}).exitCode, 0);
  ASSERT_EQ(unlink(output.c_str()), 0);
  for (const StructureFault& fault : structureFaults()) {
    SCOPED_TRACE(fault.what);
    const std::string damaged = path("damaged.zip");
    writeFile(damaged, fault.damage(readFile(good)));
    ProcessResult created = runGenerator({"create", "--stub", stub, "--zip", damaged, "--cmd", "tool", "-o", output});
    EXPECT_EQ(created.exitCode, 1);
    EXPECT_NE(created.err.find("-E- '" + damaged + "' is not intact: " + fault.reason + "\n"), std::string::npos)
        << created.err;
    EXPECT_FALSE(pathExists(output));

    const std::string package = packageAround(readFile(damaged));
    ProcessResult verified = runGenerator({"verify", package});
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_EQ(verified.out, "");
    EXPECT_EQ(verified.err, "-E- verify: '" + package + "': the archive is not intact: " + fault.reason + "\n");

    // list still shows what minizip reads of it, after the verdict, and after the comment
    // of the end record it reads, for the fault that puts a record there.
    ProcessResult listed = runGenerator({"list", package});
    EXPECT_EQ(listed.exitCode, 1);
    const std::string::size_type heading = listed.out.rfind("Label:", 0) == 0 ? listed.out.find('\n') + 1 : 0;
    EXPECT_EQ(listed.out.compare(heading, 4, "Mode"), 0) << listed.out;
    const std::string verdict = "-E- list: '" + package + "': the archive is not intact: " + fault.reason + "\n";
    EXPECT_EQ(listed.err.compare(0, verdict.size(), verdict), 0) << listed.err;
  }
}

// The method by number and name, where the data's size would mislead: minizip hands out
// the data of another method raw.
TEST_F(DamagedArchiveTest, ListAndVerifyNameAMethodTheStubDoesNotUnpack) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP zip is not installed";
  }
  makeDirs(path("src"));
  writeFile(path("src/tool"), "#!/bin/sh\n", 0755);
  writeFile(path("src/data"), std::string(3000, 'd') + "end");
  struct Case {
    const char* what;
    std::vector<std::string> dataOptions;
    unsigned patchedMethod;  // written over the method fields when not 0
    std::string method;      // list's column
    std::string problem;
  } cases[] = {
      {"bzip2",
       {"-Z", "bzip2"},
       0,
       "bzip2",
       "compressed with bzip2 (method 12); the stub unpacks only stored, deflated and Zstandard entries"},
      {"lzma",
       {"-0"},
       14,
       "LZMA",
       "compressed with LZMA (method 14); the stub unpacks only stored, deflated and Zstandard entries"},
      {"unknown",
       {"-0"},
       77,
       "method 77",
       "compressed with method 77; the stub unpacks only stored, deflated and Zstandard entries"},
      {"encrypted", {"-P", "secret"}, 0, "deflated", "encrypted; the stub supplies no password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = path("made.zip");
    (void)infoZipBytes(zip, path("src"), {{{}, {"tool"}, ""}, {c.dataOptions, {"data"}, ""}});
    if (c.patchedMethod != 0) {
      EntryOffsets at = findEntry(zip, "data");
      patchFile(zip, at.local + 8, littleEndian16(c.patchedMethod));
      patchFile(zip, at.central + 10, littleEndian16(c.patchedMethod));
    }
    const std::string package = packageAround(readFile(zip));
    ProcessResult listed = runGenerator({"list", package});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("  " + c.method + " "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  data  (the stub cannot unpack it: " + c.problem + ")\n"), std::string::npos)
        << listed.out;
    ProcessResult verified = runGenerator({"verify", package});
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(verified.err.find("-E- verify: '" + package + "': entry 'data': " + c.problem + "\n"), std::string::npos)
        << verified.err;
    EXPECT_EQ(verified.err.find("inflated"), std::string::npos) << verified.err;
  }
}

}  // namespace
