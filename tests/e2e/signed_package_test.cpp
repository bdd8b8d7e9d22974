// Signed packages as processes: each row a real package written by the generator under
// test, run by a stub built with the test keys, which must run what is signed by a key
// it trusts and otherwise end with its one line and 252, having extracted and run
// nothing and left nothing behind; `kuv_fwsfx_gen verify --key` must give the same
// verdict in the same words. A stub without keys runs a signed package as an unsigned one.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/private_tmp.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

// The block at the end of a signed package: magic 16, format 4, key id 8, signature 64.
constexpr std::size_t BLOCK_SIZE = 92;
constexpr std::size_t KEY_ID_OFFSET = 20;
constexpr std::size_t KEY_ID_SIZE = 8;
constexpr std::size_t TRAILER_SIZE = 300;
// A byte of the ELF identification's padding, which the kernel does not read: flipped,
// the stub still starts, and only the signature can tell.
constexpr std::size_t STUB_PADDING_BYTE = 10;
constexpr char TOOL[] = "#!/bin/sh\necho \"tool ran: $*\"\n: > \"$1\"\n";

enum class Stub { ONE_KEY, TWO_KEYS };
enum class Signer { NONE, FIRST, SECOND, STRANGER };
enum class Damage {
  NONE,
  FLIP_STUB,
  FLIP_ARCHIVE,
  FLIP_TRAILER,
  FLIP_SIGNATURE,
  FLIP_KEY_ID,
  CUT_BLOCK,
  SECOND_BLOCK,
  BYTES_AFTER_BLOCK,
};
enum class Verdict { RUNS, UNSIGNED, UNTRUSTED, MISMATCH, CUT_OR_FOLLOWED, TRAILER_NOT_AT_BLOCK };

struct Row {
  const char* name;
  Stub stub;
  Signer signer;
  Damage damage;
  Verdict verdict;
  const char* verifyKey;  // the test key verify --key is given: "first" or "second"
};

const Row ROWS[] = {
    {"unsigned", Stub::ONE_KEY, Signer::NONE, Damage::NONE, Verdict::UNSIGNED, "first"},
    {"signed by the trusted key", Stub::ONE_KEY, Signer::FIRST, Damage::NONE, Verdict::RUNS, "first"},
    {"signed by an untrusted key", Stub::ONE_KEY, Signer::STRANGER, Damage::NONE, Verdict::UNTRUSTED, "first"},
    {"signed by the other test key", Stub::ONE_KEY, Signer::SECOND, Damage::NONE, Verdict::UNTRUSTED, "first"},
    {"a byte of the stub flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_STUB, Verdict::MISMATCH, "first"},
    {"a byte of the archive flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_ARCHIVE, Verdict::MISMATCH, "first"},
    {"a byte of the trailer flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_TRAILER, Verdict::MISMATCH, "first"},
    {"a byte of the signature flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_SIGNATURE, Verdict::MISMATCH,
     "first"},
    {"a byte of the key id flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_KEY_ID, Verdict::UNTRUSTED, "first"},
    {"the block cut short", Stub::ONE_KEY, Signer::FIRST, Damage::CUT_BLOCK, Verdict::CUT_OR_FOLLOWED, "first"},
    {"two blocks", Stub::ONE_KEY, Signer::FIRST, Damage::SECOND_BLOCK, Verdict::TRAILER_NOT_AT_BLOCK, "first"},
    {"bytes after the block", Stub::ONE_KEY, Signer::FIRST, Damage::BYTES_AFTER_BLOCK, Verdict::CUT_OR_FOLLOWED,
     "first"},
    {"two keys, signed by the first", Stub::TWO_KEYS, Signer::FIRST, Damage::NONE, Verdict::RUNS, "first"},
    {"two keys, signed by the second", Stub::TWO_KEYS, Signer::SECOND, Damage::NONE, Verdict::RUNS, "second"},
    {"two keys, signed by neither", Stub::TWO_KEYS, Signer::STRANGER, Damage::NONE, Verdict::UNTRUSTED, "second"},
    {"two keys, unsigned", Stub::TWO_KEYS, Signer::NONE, Damage::NONE, Verdict::UNSIGNED, "second"},
};

std::string hexOf(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0xf];
  }
  return hex;
}

// The one line a refusal writes, naming `package`; the key id is read from its block.
std::string refusalLine(Verdict verdict, const std::string& package, const std::string& bytes) {
  const std::string prefix = "-E- Package '" + package + "' ";
  const std::string changed = prefix + "was changed after it was signed: ";
  switch (verdict) {
    case Verdict::RUNS:
      return "";
    case Verdict::UNSIGNED:
      return prefix + "is not signed: it ends in no signature block\n";
    case Verdict::UNTRUSTED:
      return prefix + "is signed by key " + hexOf(bytes.substr(bytes.size() - BLOCK_SIZE + KEY_ID_OFFSET, KEY_ID_SIZE)) +
             ", which is not a trusted key\n";
    case Verdict::MISMATCH:
      return changed + "its signature does not match its bytes\n";
    case Verdict::CUT_OR_FOLLOWED:
      return changed + "its signature block is cut short or followed by other bytes\n";
    case Verdict::TRAILER_NOT_AT_BLOCK:
      return changed + "its trailer does not end where its signature block begins\n";
  }
  return "";
}

class SignedPackageTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (trustedStubUnderTest().empty() || twoKeyStubUnderTest().empty() || testKeyDir().empty()) {
      GTEST_SKIP() << "this tree builds no stubs with test keys (SFX_TEST_KEY_STUBS=OFF)";
    }
    ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", TOOL, 0100755)}));
    ProcessResult made = runProcess(generatorUnderTest(), {"keygen", "-q", "-o", path("stranger")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  std::string keyFile(Signer signer) const {
    switch (signer) {
      case Signer::NONE:
        return "";
      case Signer::FIRST:
        return testKeyDir() + "/first.key";
      case Signer::SECOND:
        return testKeyDir() + "/second.key";
      case Signer::STRANGER:
        return path("stranger.key");
    }
    return "";
  }

  // The package of `stub`, signed by `signer`, written by the generator under test.
  std::string makePackage(const std::string& name, const std::string& stub, Signer signer) {
    std::vector<std::string> arguments = {"create", "-q", "--stub", stub, "--zip", path("payload.zip"),
                                          "--cmd", "./tool %argv%", "-o", path(name)};
    if (signer != Signer::NONE) {
      arguments.insert(arguments.end() - 2, {"--sign", keyFile(signer)});
    }
    ProcessResult made = runProcess(generatorUnderTest(), arguments);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return readFile(path(name));
  }
};

std::string damaged(std::string bytes, Damage damage, std::size_t stubSize) {
  switch (damage) {
    case Damage::NONE:
      break;
    case Damage::FLIP_STUB:
      bytes[STUB_PADDING_BYTE] ^= 0x01;
      break;
    case Damage::FLIP_ARCHIVE:
      bytes[stubSize + (bytes.size() - BLOCK_SIZE - TRAILER_SIZE - stubSize) / 2] ^= 0x01;
      break;
    case Damage::FLIP_TRAILER:
      // In the NUL padding of the command section: the stub would read the same command.
      bytes[bytes.size() - BLOCK_SIZE - TRAILER_SIZE + 200] ^= 0x01;
      break;
    case Damage::FLIP_SIGNATURE:
      bytes[bytes.size() - 1] ^= 0x01;
      break;
    case Damage::FLIP_KEY_ID:
      bytes[bytes.size() - BLOCK_SIZE + KEY_ID_OFFSET] ^= 0x01;
      break;
    case Damage::CUT_BLOCK:
      bytes.resize(bytes.size() - 30);
      break;
    case Damage::SECOND_BLOCK:
      bytes += bytes.substr(bytes.size() - BLOCK_SIZE);
      break;
    case Damage::BYTES_AFTER_BLOCK:
      bytes += "trailing bytes\n";
      break;
  }
  return bytes;
}

TEST_F(SignedPackageTest, TrustedStubRunsOnlyWhatItsKeysSignedUnchanged) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.name);
    const std::string stub = row.stub == Stub::ONE_KEY ? trustedStubUnderTest() : twoKeyStubUnderTest();
    const std::string name = std::string("pkg-") + std::to_string(&row - ROWS);
    const std::string bytes = damaged(makePackage(name + ".made", stub, row.signer), row.damage, sizeOf(stub));
    writeFile(path(name), bytes, 0755);
    const std::string work = path(name + "-work");
    makeDirs(work, 0755);
    const std::string marker = path(name + "-ran");

    ProcessResult run = runProcess(path(name), {"--sfx-extract-dir", work, marker});
    ProcessResult verify =
        runProcess(generatorUnderTest(), {"verify", "-q", "--key", testKeyDir() + "/" + row.verifyKey + ".pub",
                                          realScratch + "/" + name});
    const std::string refusal = refusalLine(row.verdict, realScratch + "/" + name, bytes);
    if (row.verdict == Verdict::RUNS) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "tool ran: " + marker + "\n");
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(pathExists(marker));
      EXPECT_EQ(verify.exitCode, 0) << verify.err;
    } else {
      EXPECT_EQ(run.exitCode, 252);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, refusal);
      EXPECT_FALSE(pathExists(marker)) << "the command ran";
      EXPECT_EQ(verify.exitCode, 1);
      EXPECT_EQ(verify.err, refusal);
    }
    // Nothing stays of the run: neither the archive it carved nor what it extracted.
    EXPECT_EQ(listDir(work), std::vector<std::string>());
  }
}

// The default run, in a fresh directory under /tmp: a refused package leaves nothing
// there, the archive it had copied out before the signature failed included.
TEST_F(SignedPackageTest, RefusedPackageLeavesNothingInTmp) {
  const std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    Damage damage;
    Verdict verdict;
  };
  const Case cases[] = {
      {"signed and intact", Damage::NONE, Verdict::RUNS},
      {"a byte of the archive flipped", Damage::FLIP_ARCHIVE, Verdict::MISMATCH},
      {"two blocks", Damage::SECOND_BLOCK, Verdict::TRAILER_NOT_AT_BLOCK},
  };
  const std::string stub = trustedStubUnderTest();
  const std::string made = makePackage("made", stub, Signer::FIRST);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = damaged(made, c.damage, sizeOf(stub));
    writeFile(path("pkg"), bytes, 0755);
    PrivateTmpResult run = runInPrivateTmp(path("pkg"), {"/tmp/in/ran"});
    if (c.verdict == Verdict::RUNS) {
      EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
      EXPECT_EQ(run.leftInIn, std::vector<std::string>{"/tmp/in/ran"});
    } else {
      EXPECT_EQ(run.process.exitCode, 252);
      EXPECT_EQ(run.process.err, refusalLine(c.verdict, "/tmp/in/pkg", bytes));
      EXPECT_EQ(run.leftInIn, std::vector<std::string>{}) << "the command ran";
    }
    EXPECT_EQ(run.leftInTmp, std::vector<std::string>{}) << "left behind in /tmp";
  }
}

// A signed package of many chunks, digested on worker threads while it is carved: it runs
// when intact and is refused for a byte flipped deep in its archive. A SIGTERM while it
// is carved ends the run through its usual finish, with nothing run and nothing left.
TEST_F(SignedPackageTest, LargePackageCheckedOnThreadsAndStoppedByTerm) {
  std::string blob(96u << 20, '\0');
  std::uint32_t state = 1;
  for (char& byte : blob) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  ZipEntrySpec stored = fileEntry("blob.bin", blob);
  stored.deflate = false;
  blob.clear();
  ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", TOOL, 0100755), stored}));
  const std::string stub = trustedStubUnderTest();
  const std::string made = makePackage("made", stub, Signer::FIRST);
  struct Case {
    const char* name;
    Damage damage;
    Verdict verdict;
  };
  const Case cases[] = {
      {"intact", Damage::NONE, Verdict::RUNS},
      {"a byte of the archive flipped", Damage::FLIP_ARCHIVE, Verdict::MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = damaged(made, c.damage, sizeOf(stub));
    writeFile(path("pkg"), bytes, 0755);
    makeDirs(path("work"), 0755);
    ProcessResult run = runProcess(path("pkg"), {"--sfx-extract-dir", path("work"), path("ran")});
    if (c.verdict == Verdict::RUNS) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "tool ran: " + path("ran") + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 252);
      EXPECT_EQ(run.err, refusalLine(c.verdict, realScratch + "/pkg", bytes));
      EXPECT_FALSE(pathExists(path("ran")));
    }
    EXPECT_EQ(listDir(path("work")), std::vector<std::string>());
    (void)std::remove(path("ran").c_str());
  }

  writeFile(path("pkg"), made, 0755);
  RunningProcess running =
      startProcess(path("pkg"), {"--sfx-extract-dir", path("work"), path("ran")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("work/archive.zip"), 60, running)) << readFile(path("err"));
  ASSERT_EQ(kill(running.pid, SIGTERM), 0);
  ProcessResult stopped = waitProcess(running);
  EXPECT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_FALSE(pathExists(path("ran"))) << "the command ran after the signal";
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>()) << "left behind";
}

// What a stub without keys makes of a signed package: the block is trailing bytes to it.
TEST_F(SignedPackageTest, StubWithoutKeysRunsSignedPackageAsUnsigned) {
  (void)makePackage("plain", stubUnderTest(), Signer::NONE);
  (void)makePackage("signed", stubUnderTest(), Signer::FIRST);
  ProcessResult plain = runProcess(path("plain"), {path("plain-ran")});
  ProcessResult signedRun = runProcess(path("signed"), {path("signed-ran")});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(signedRun.exitCode, plain.exitCode) << signedRun.err;
  EXPECT_EQ(signedRun.out, "tool ran: " + path("signed-ran") + "\n");
  EXPECT_EQ(signedRun.err, plain.err);
  EXPECT_TRUE(pathExists(path("signed-ran")));
}

}  // namespace
