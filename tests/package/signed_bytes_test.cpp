// The copy of a checked archive: the chunks that hold the archive are read again, and the
// copy fails when one reads differently from when it was checked, whether the change lies
// in the archive or in the stub bytes of the chunk where the archive starts; a change in
// a chunk wholly before the archive is neither read again nor written.

#include "package/signed_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "package/package_digest.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/tree_digest.h"
#include "support/zip_builder.h"

namespace {

class SignedBytesTest : public ScratchDirTest {};

TEST_F(SignedBytesTest, CopyFailsWhereAChunkItCopiesReadsDifferently) {
  ASSERT_EQ(startDigestLibrary(), 0);
  const std::size_t chunk = TREE_CHUNK_SIZE;
  // The archive starts inside the third chunk and fills five more.
  const std::size_t archiveStart = 2 * chunk + 1000;
  const std::string bytes = noiseBytes(archiveStart + 5 * chunk, 11);
  struct Case {
    const char* name;
    std::size_t changedAt;  // the byte flipped between the check and the copy; npos: none
    int result;
  };
  const Case cases[] = {
      {"nothing changed", std::string::npos, 0},
      {"a chunk before the archive", chunk + 5, 0},
      {"the stub bytes of the chunk where the archive starts", archiveStart - 1, ARCHIVE_CHANGED_SINCE_CHECK},
      {"the archive's first byte", archiveStart, ARCHIVE_CHANGED_SINCE_CHECK},
      {"the archive's last byte", bytes.size() - 1, ARCHIVE_CHANGED_SINCE_CHECK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("pkg"), bytes);
    const int package = open(path("pkg").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(package, 0);
    SignedBytesSource source;
    source.packageFd = package;
    source.fileEnd = static_cast<off_t>(bytes.size());
    source.archiveStart = static_cast<off_t>(archiveStart);
    std::vector<unsigned char> leaves;
    unsigned char root[PACKAGE_DIGEST_SIZE];
    ASSERT_EQ(digestSignedBytes(source, leaves, root), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root), sizeof root), treeDigestOf(bytes));
    if (c.changedAt != std::string::npos) {
      const char flipped = static_cast<char>(bytes[c.changedAt] ^ 0x01);
      ASSERT_EQ(pwrite(package, &flipped, 1, static_cast<off_t>(c.changedAt)), 1);
    }

    (void)std::remove(path("archive.zip").c_str());  // from the case before
    const int archive = open(path("archive.zip").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(archive, 0);
    source.archiveFd = archive;
    EXPECT_EQ(copyCheckedArchive(source, leaves), c.result);
    (void)close(archive);  // written with write(2): nothing buffered
    (void)close(package);  // only read by the copy
    if (c.result == 0) {
      EXPECT_EQ(readFile(path("archive.zip")), bytes.substr(archiveStart));
    }
  }
}

}  // namespace
