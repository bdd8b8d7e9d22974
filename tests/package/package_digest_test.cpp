// The package digest: known answers computed outside this code base (Python's hashlib,
// BLAKE2b with salt and personalization), the same root from libsodium's calls alone
// (tests/support/tree_digest.h), and from the product on any number of worker threads,
// at the lengths around the chunk boundaries; a pending termination signal stops it.

#include "package/chunked_digest.h"

#include <signal.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/termination.h"
#include "package/package_digest.h"
#include "support/child_run.h"
#include "support/tree_digest.h"

namespace {

std::string toHex(const std::string& bytes) {
  std::string hex(2 * bytes.size() + 1, '\0');
  (void)sodium_bin2hex(&hex[0], hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();
  return hex;
}

// The reader the digest takes its bytes from: memory, checked to be asked in order.
struct MemoryBytes {
  const std::string* bytes = nullptr;
  std::uint64_t next = 0;
  bool inOrder = true;
};

extern "C" int readMemory(void* context, std::uint64_t from, unsigned char* buffer, std::size_t count) {
  MemoryBytes& memory = *static_cast<MemoryBytes*>(context);
  memory.inOrder = memory.inOrder && from == memory.next;
  memory.next = from + count;
  std::memcpy(buffer, memory.bytes->data() + from, count);
  return 0;
}

std::string productDigest(const std::string& bytes, unsigned workers) {
  MemoryBytes memory;
  memory.bytes = &bytes;
  unsigned char root[PACKAGE_DIGEST_SIZE];
  EXPECT_EQ(digestInChunks(bytes.size(), readMemory, &memory, workers, root), 0);
  EXPECT_TRUE(memory.inOrder);
  EXPECT_EQ(memory.next, bytes.size());
  return std::string(reinterpret_cast<const char*>(root), sizeof root);
}

std::string patternBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  }
  return bytes;
}

class PackageDigestTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(startDigestLibrary(), 0); }
};

TEST_F(PackageDigestTest, KnownAnswers) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* root;
  };
  const Case cases[] = {
      {"abc", "abc",
       "bd63b9fa87a0bc3d75880ef270805441dc330f9d7430157770a8363221c70d29141282c4056579e065747b7f693fc440c540bc0fdda60767"
       "d67f57a8afa0802c"},
      {"one whole chunk of zeros", std::string(512 * 1024, '\0'),
       "7b8ca5d8e688168e23e5aaf2d7f513ea158fd207eb19b5932fc3be724034106e1cb70ac6fbca3524624b17f5ec5fec7c61c1f7e3d9a793"
       "ba3bb4938c20257bb7"},
      {"three chunks and 1000 bytes", patternBytes(3 * 512 * 1024 + 1000),
       "45f06f934bc193ec62656195a788e4210da1d40cd242b83a99579445da8edcdcd841f4890eea14a88dcaca6ad752c194e7debabfb0144a"
       "3d74dba9ce7c8cebfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(treeDigestOf(c.bytes)), c.root);
    EXPECT_EQ(toHex(productDigest(c.bytes, 0)), c.root);
    EXPECT_EQ(toHex(productDigest(c.bytes, 3)), c.root);
  }
}

// Whatever the number of workers, and at every length around a chunk's end: the root
// the library alone computes.
TEST_F(PackageDigestTest, SameRootOnAnyNumberOfThreads) {
  const std::size_t chunk = DIGEST_CHUNK_SIZE;
  ASSERT_EQ(chunk, TREE_CHUNK_SIZE);
  const std::string all = patternBytes(9 * chunk + 1);
  for (std::size_t length : {std::size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk, 9 * chunk - 1, 9 * chunk + 1}) {
    const std::string bytes = all.substr(0, length);
    const std::string expected = treeDigestOf(bytes);
    for (unsigned workers : {0u, 1u, 2u, 5u, 11u, 40u}) {
      SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(workers) + " workers");
      EXPECT_EQ(toHex(productDigest(bytes, workers)), toHex(expected));
    }
  }
}

// The bytes as a whole are bound, not just each chunk: moving two chunks, cutting the
// last one off or adding a byte each give another root.
TEST_F(PackageDigestTest, ChunksAreBoundToTheirPlaceAndTheLength) {
  const std::size_t chunk = DIGEST_CHUNK_SIZE;
  const std::string bytes = patternBytes(3 * chunk);
  const std::string root = productDigest(bytes, 2);
  const std::string swapped = bytes.substr(chunk, chunk) + bytes.substr(0, chunk) + bytes.substr(2 * chunk);
  EXPECT_NE(productDigest(swapped, 2), root);
  EXPECT_NE(productDigest(bytes.substr(0, 2 * chunk), 2), root);
  EXPECT_NE(productDigest(bytes + "x", 2), root);
}

extern "C" int failAtThirdChunk(void* context, std::uint64_t from, unsigned char* buffer, std::size_t count) {
  (void)context;
  std::memset(buffer, 0, count);
  return from >= 2 * DIGEST_CHUNK_SIZE ? -4 : 0;
}

TEST_F(PackageDigestTest, ReaderFailureIsPassedOn) {
  for (unsigned workers : {0u, 4u}) {
    unsigned char root[PACKAGE_DIGEST_SIZE];
    EXPECT_EQ(digestInChunks(8 * DIGEST_CHUNK_SIZE, failAtThirdChunk, nullptr, workers, root), -4);
  }
}

// A termination signal arriving while the chunks are read ends the digest at the next
// chunk, with the workers stopped; it lands on the reading thread, the only one that
// takes it.
extern "C" int raiseAtSecondChunk(void* context, std::uint64_t from, unsigned char* buffer, std::size_t count) {
  std::memset(buffer, 0, count);
  if (from == DIGEST_CHUNK_SIZE) {
    (void)raise(SIGTERM);
  }
  *static_cast<std::uint64_t*>(context) = from + count;
  return 0;
}

TEST_F(PackageDigestTest, PendingTerminationStopsTheDigest) {
  for (unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(workers);
    ProcessResult child = runInChild([workers] {
      if (installTerminationHandlers() != 0) return 10;
      std::uint64_t reached = 0;
      unsigned char root[PACKAGE_DIGEST_SIZE];
      const int result = digestInChunks(64 * DIGEST_CHUNK_SIZE, raiseAtSecondChunk, &reached, workers, root);
      if (result != DIGEST_STOPPED) return 11;
      if (pendingTerminationSignal() != SIGTERM) return 12;
      return reached <= 2 * DIGEST_CHUNK_SIZE ? 0 : 13;
    });
    EXPECT_EQ(child.exitCode, 0) << child.err;
  }
}

}  // namespace
