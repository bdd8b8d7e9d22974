// Carving with trusted keys, in process, on packages signed here with the library alone
// (not the generator's signer): the archive file holds the archive exactly when the
// signature matches, and a package cut at any length through its trailer and block, or
// with any number of bytes after the block, is refused with one line and never carved
// as good.

#include "package/carve_signed_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/run_policy.h"
#include "package/carve_archive.h"
#include "support/child_run.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/tree_digest.h"
#include "support/zip_builder.h"

namespace {

constexpr char CONTEXT[] = "kuv_fwsfx signed package, BLAKE2b-512 digest";

struct Outcome {
  CarveOutcome result = CarveOutcome::FAILED;
  std::string err;
  PackageInfo info;
};

class CarveSignedTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(crypto_sign_keypair(key.publicKey, secretKey), 0);
    keys = {&key, 1};
    ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("run.sh", "#!/bin/sh\necho hello\n", 0100755)}));
    archive = readFile(path("payload.zip"));
    TestPackageSpec spec;
    spec.archiveBytes = archive;
    unsignedBytes = testPackageBytes(spec);
    signedBytes = unsignedBytes + block(unsignedBytes);
    makeDirs(path("work"));
  }

  // The 92-byte block for `content`, made as the format says: magic, format 1, the key
  // id, and Ed25519 over the context and the tree digest of all before the signature.
  std::string block(const std::string& content) const {
    unsigned char id[crypto_generichash_BYTES_MAX];
    (void)crypto_generichash(id, sizeof id, key.publicKey, sizeof key.publicKey, nullptr, 0);
    std::string header = std::string("KUVO_SIGNATURE\0\0", 16) + std::string("\0\0\0\1", 4) +
                         std::string(reinterpret_cast<const char*>(id), 8);
    std::string message = std::string(CONTEXT, sizeof CONTEXT) + treeDigestOf(content + header);
    unsigned char signature[crypto_sign_BYTES];
    (void)crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), secretKey);
    return header + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
  }

  Outcome carve(const std::string& bytes) {
    writeFile(path("pkg"), bytes, 0755);
    (void)std::remove(path("work/archive.zip").c_str());  // from the case before
    Outcome outcome;
    testing::internal::CaptureStderr();
    outcome.result =
        carveSignedArchive(path("pkg"), path("pkg"), path("work"), outcome.info, keys, decideRunSettings());
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
  }

  TrustedKey key;
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  TrustedKeys keys;
  std::string archive, unsignedBytes, signedBytes;
};

TEST_F(CarveSignedTest, SignedPackageIsCarvedWhole) {
  Outcome outcome = carve(signedBytes);
  EXPECT_EQ(outcome.result, CarveOutcome::CARVED) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(outcome.info.archiveWritten);
  EXPECT_EQ(readFile(path("work/archive.zip")), archive);
  EXPECT_EQ(outcome.info.commandTemplate, "./tool %argv%");
}

// Refused before anything is copied: the same package signed by another pair, and a
// forged block that names the trusted key, over bytes it did not sign.
TEST_F(CarveSignedTest, RefusedBeforeTheCopy) {
  TrustedKey other;
  unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_keypair(other.publicKey, otherSecret), 0);
  std::string forgedArchive = signedBytes;
  forgedArchive[TestPackageSpec::defaultStubBytes().size() + 10] ^= 0x01;
  std::string forgedSignature = signedBytes;
  forgedSignature.back() ^= 0x01;
  struct Case {
    const char* name;
    TrustedKey* trusted;
    const std::string* bytes;
    std::string err;
  };
  const Case cases[] = {
      {"signed by another key", &other, &signedBytes, "which is not a trusted key\n"},
      {"a byte of the archive changed", &key, &forgedArchive, "its signature does not match its bytes\n"},
      {"a byte of the signature changed", &key, &forgedSignature, "its signature does not match its bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys = {c.trusted, 1};
    Outcome outcome = carve(*c.bytes);
    EXPECT_EQ(outcome.result, CarveOutcome::REFUSED);
    EXPECT_FALSE(outcome.info.archiveWritten);
    EXPECT_FALSE(pathExists(path("work/archive.zip")));
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
}

TEST_F(CarveSignedTest, CutAtEveryLengthThroughTrailerAndBlock) {
  const std::size_t tail = 300 + 92 + 40;
  for (std::size_t size = signedBytes.size() - tail; size < signedBytes.size(); ++size) {
    SCOPED_TRACE(size);
    Outcome outcome = carve(signedBytes.substr(0, size));
    EXPECT_EQ(outcome.result, CarveOutcome::REFUSED);
    // One line, and it names the package.
    EXPECT_EQ(outcome.err.find("-E- Package '" + path("pkg") + "' "), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  }
}

TEST_F(CarveSignedTest, BytesAfterTheBlock) {
  for (std::size_t count = 1; count <= 2 * 92; ++count) {
    SCOPED_TRACE(count);
    Outcome outcome = carve(signedBytes + std::string(count, static_cast<char>(count)));
    EXPECT_EQ(outcome.result, CarveOutcome::REFUSED);
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    const std::string start = "-E- Package '" + path("pkg") + "' was changed after it was signed: ";
    EXPECT_EQ(outcome.err.substr(0, start.size()), start);
  }
}

// A trailer a forger appends after the signed package, followed by a copy of its block
// so that a block still ends the file: the trailer before the block is now the forger's,
// and its bytes are not what was signed.
TEST_F(CarveSignedTest, ForgedTrailerBeforeACopiedBlock) {
  TestPackageSpec forged;
  forged.commandTemplate = "./evil";
  const std::string forgedTrailer = testTrailer(forged);
  Outcome outcome = carve(signedBytes + forgedTrailer + signedBytes.substr(signedBytes.size() - 92));
  EXPECT_EQ(outcome.result, CarveOutcome::REFUSED);
  EXPECT_EQ(outcome.err, "-E- Package '" + path("pkg") +
                             "' was changed after it was signed: its signature does not match its bytes\n");
}

// An archive of many chunks, whose digest runs on worker threads while it is copied out:
// carved whole when intact, refused for one byte flipped on either side of a chunk's
// end, in the stub image, the archive or the trailer.
TEST_F(CarveSignedTest, ManyChunksCarvedWholeOrRefused) {
  const ZipEntrySpec stored = storedEntry("blob.bin", noiseBytes(6u << 20, 3));
  ASSERT_TRUE(writeZip(path("large.zip"), {stored}));
  TestPackageSpec spec;
  spec.stubBytes = std::string(700 * 1024, 'S');
  spec.archiveBytes = readFile(path("large.zip"));
  spec.withExtraTool = true;
  spec.extraToolCommand = "./extra";
  const std::string content = testPackageBytes(spec);
  const std::string bytes = content + block(content);
  Outcome intact = carve(bytes);
  ASSERT_EQ(intact.result, CarveOutcome::CARVED) << intact.err;
  EXPECT_EQ(readFile(path("work/archive.zip")), spec.archiveBytes);
  EXPECT_EQ(intact.info.extraToolCommands, std::vector<std::string>{"./extra"});

  const std::size_t chunk = TREE_CHUNK_SIZE;
  const std::size_t trailerStart = content.size() - 300 - 288;
  for (std::size_t position : {std::size_t{1000}, chunk - 1, chunk, 5 * chunk - 1, 5 * chunk, 9 * chunk + 17,
                               trailerStart - 1, trailerStart + 200}) {
    SCOPED_TRACE(position);
    std::string flipped = bytes;
    flipped[position] ^= 0x20;
    Outcome outcome = carve(flipped);
    EXPECT_EQ(outcome.result, CarveOutcome::REFUSED);
    EXPECT_EQ(outcome.err, "-E- Package '" + path("pkg") +
                               "' was changed after it was signed: its signature does not match its bytes\n");
  }
}

// The bytes the stub acts on must be the bytes it checked. Here another process owns the
// file (a share whose server or another writer can change it while the run reads it):
// the command section first reads "./evil", and is put back to the signed text as soon
// as the file is first read, long before the digest reaches the trailer. Whatever the
// carving then returns, it must not hand on a command that was never signed.
TEST_F(CarveSignedTest, TrailerChangedWhileTheDigestRuns) {
  TestPackageSpec spec;
  // A stub region large enough that digesting it takes far longer than the writer
  // needs to wake up and write.
  spec.stubBytes = std::string(64 << 20, '\x5a');
  spec.archiveBytes = archive;
  const std::string good = testPackageBytes(spec);
  const std::string goodPackage = good + block(good);
  const std::size_t commandPosition = spec.stubBytes.size() + archive.size();
  std::string changed = goodPackage;
  changed.replace(commandPosition, 256, fixedField("./evil %argv%", 256));
  writeFile(path("pkg"), changed, 0755);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string packagePath = path("pkg");
  const std::string signedCommand = goodPackage.substr(commandPosition, 256);
  RunningChild writer = startInChild([&]() {
    (void)close(ready[0]);
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, packagePath.c_str(), IN_ACCESS) < 0 || write(ready[1], "r", 1) != 1) {
      return 2;
    }
    struct pollfd event = {watch, POLLIN, 0};
    if (poll(&event, 1, 10000) != 1) {
      return 3;  // never read: nothing to race
    }
    // The first read is the trailer's; the digest of 64 MiB follows.
    (void)usleep(2000);
    const int fd = open(packagePath.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && pwrite(fd, signedCommand.data(), signedCommand.size(), static_cast<off_t>(commandPosition)) ==
                       static_cast<ssize_t>(signedCommand.size());
    (void)close(fd);
    return written ? 0 : 4;
  });
  (void)close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  (void)close(ready[0]);

  PackageInfo info;
  testing::internal::CaptureStderr();
  const CarveOutcome result =
      carveSignedArchive(packagePath, packagePath, path("work"), info, keys, decideRunSettings());
  const std::string err = testing::internal::GetCapturedStderr();
  const ProcessResult wrote = finishChild(writer);
  ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
  if (result == CarveOutcome::CARVED) {
    EXPECT_EQ(info.commandTemplate, "./tool %argv%") << "a command that was never signed passed the check";
  } else {
    EXPECT_EQ(result, CarveOutcome::REFUSED) << err;
  }
}

}  // namespace
