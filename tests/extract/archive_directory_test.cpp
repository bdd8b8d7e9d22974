// The structure check on directories larger than the memory it keeps for them: the places
// of their entries go to a file beside the archive, are sorted there when the directory
// does not follow its local headers, and are read back by the walk. Verdicts and messages
// must be those of a directory that fits in memory.

#include "extract/archive_directory.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "extract/extract_archive.h"
#include "extract/extract_harness.h"
#include "support/files.h"
#include "support/private_mount.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

// Past what the check holds in memory (65,536), yet quick to write and unpack.
constexpr std::size_t BEYOND_MEMORY = 70000;
constexpr std::size_t IN_MEMORY = 300;

class ArchiveDirectoryTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    archive = path("archive.zip");
    out = path("out");
    makeDirs(out);
  }

  std::string archive;
  std::string out;
};

std::string entryName(std::size_t i) {
  return "d" + std::to_string(i % 16) + "/f" + std::to_string(i);
}

// Stored entries, each holding its own number, so that a mix-up shows in the files.
std::vector<ZipEntrySpec> numberedEntries(std::size_t count) {
  std::vector<ZipEntrySpec> entries;
  for (std::size_t i = 0; i < count; ++i) {
    ZipEntrySpec spec = fileEntry(entryName(i), std::to_string(i));
    spec.deflate = false;
    entries.push_back(spec);
  }
  return entries;
}

// The central directory of a writeZip archive (no comment, no zip64 end records), record
// by record, in its order.
struct Directory {
  std::size_t start = 0;
  std::vector<std::string> records;
};

Directory readDirectory(const std::string& zip) {
  Directory directory;
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(zip.compare(end, 4, std::string("PK\5\6", 4)), 0);
  directory.start = read32(zip, end + 16);
  const std::size_t stop = directory.start + read32(zip, end + 12);
  for (std::size_t at = directory.start; at < stop;) {
    const std::size_t length = 46 + read16(zip, at + 28) + read16(zip, at + 30) + read16(zip, at + 32);
    directory.records.push_back(zip.substr(at, length));
    at += length;
  }
  return directory;
}

std::string withDirectory(std::string zip, const Directory& directory) {
  std::string records;
  for (const std::string& record : directory.records) {
    records += record;
  }
  zip.replace(directory.start, records.size(), records);
  return zip;
}

// The place in `directory` of the record of entry number `entry` (names hold the number).
std::size_t placeOf(const Directory& directory, std::size_t entry) {
  const std::string name = entryName(entry);
  for (std::size_t place = 0; place < directory.records.size(); ++place) {
    const std::string& record = directory.records[place];
    if (read16(record, 28) == name.size() && record.compare(46, name.size(), name) == 0) {
      return place;
    }
  }
  ADD_FAILURE() << "no record of " << name;
  return 0;
}

std::string sharedBytesReason(std::size_t place, std::size_t otherPlace) {
  return "entries " + std::to_string(std::min(place, otherPlace) + 1) + " and " +
         std::to_string(std::max(place, otherPlace) + 1) + " share bytes of the archive";
}

enum class Order { AsWritten, Shuffled };

// The records of `directory` in an order of their own, the local headers where they were.
void shuffle(Directory& directory) {
  std::mt19937 random(12);
  std::shuffle(directory.records.begin(), directory.records.end(), random);
}

}  // namespace

// Whatever the directory's order and size, every entry is unpacked from the bytes its
// own record names.
TEST_F(ArchiveDirectoryTest, ADirectoryInAnyOrderIsWalkedEntryByEntry) {
  for (std::size_t count : {IN_MEMORY, BEYOND_MEMORY}) {
    SCOPED_TRACE(count);
    removeScratchTree(out);
    makeDirs(out);
    const std::string zip = zipBytes(path("made.zip"), numberedEntries(count));
    Directory directory = readDirectory(zip);
    shuffle(directory);
    writeFile(archive, withDirectory(zip, directory));
    ArchiveDirectory checked;
    std::string reason;
    ASSERT_EQ(checkArchiveFile(archive, checked, reason, scratch), 0) << reason;
    EXPECT_EQ(checked.recordCount, count);
    ExtractRun run = runExtract(archive, out);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    std::size_t intact = 0;
    while (intact < count && pathExists(out + "/" + entryName(intact)) &&
           readFile(out + "/" + entryName(intact)) == std::to_string(intact)) {
      ++intact;
    }
    EXPECT_EQ(intact, count) << "the first entry missing or wrong";
  }
}

// Two entries that share bytes are named the same way whether their places fit in memory
// or were sorted in the file, in order or not.
TEST_F(ArchiveDirectoryTest, SharedBytesAreNamedAlikeInMemoryAndBeyond) {
  struct Damage {
    const char* what;
    // Damages the record at `place`; gives the place of the other entry of the pair.
    std::size_t (*apply)(Directory& directory, std::size_t place);
  };
  const Damage damages[] = {
      {"a compressed size reaching into the next entry",
       [](Directory& directory, std::size_t place) {
         std::string& record = directory.records[place];
         record.replace(20, 4, littleEndian32(read32(record, 20) + 1));
         // Names of one length hold numbers of one length: the next entry's header follows.
         const std::string name = record.substr(46, read16(record, 28));
         const std::size_t entry = std::stoul(name.substr(name.find('f') + 1));
         return placeOf(directory, entry + 1);
       }},
      {"a local header offset of another entry",
       [](Directory& directory, std::size_t place) {
         const std::size_t other = place / 2;
         directory.records[place].replace(42, 4, directory.records[other].substr(42, 4));
         return other;
       }},
  };
  for (std::size_t count : {IN_MEMORY, BEYOND_MEMORY}) {
    const std::string zip = zipBytes(path("made.zip"), numberedEntries(count));
    for (Order order : {Order::AsWritten, Order::Shuffled}) {
      for (const Damage& damage : damages) {
        SCOPED_TRACE(std::to_string(count) + (order == Order::Shuffled ? ", shuffled: " : ", as written: ") +
                     damage.what);
        Directory directory = readDirectory(zip);
        if (order == Order::Shuffled) {
          shuffle(directory);
        }
        // Well past the first run of places kept in memory, and not the last entry.
        const std::size_t place = placeOf(directory, count * 3 / 4);
        const std::size_t other = damage.apply(directory, place);
        writeFile(archive, withDirectory(zip, directory));
        ArchiveDirectory checked;
        std::string reason;
        EXPECT_EQ(checkArchiveFile(archive, checked, reason, scratch), -1);
        EXPECT_EQ(reason, sharedBytesReason(place, other));
      }
    }
  }
}

// The file for the places of a large archive cannot be written: an error line, not a
// verdict on the archive, and nothing unpacked.
TEST_F(ArchiveDirectoryTest, AFullDiskForTheEntriesPlacesEndsTheExtractionCleanly) {
  const std::string zip = zipBytes(path("made.zip"), numberedEntries(BEYOND_MEMORY));
  writeFile(path("large.zip"), zip);
  const std::string small = path("small");
  makeDirs(small);
  const std::string onDisk = small + "/archive.zip";
  const std::string target = small + "/out";
  // Room for the archive, but not for the 1.5 MiB of places that go first.
  const std::string size = "size=" + std::to_string(zip.size() + (512u << 10));
  ExtractRun run = runExtract(onDisk, target, 022, [&] {
    std::string why = mountPrivateTmpfs(small, size);
    if (why.empty()) {
      writeFile(onDisk, readFile(path("large.zip")));
      makeDirs(target);
    }
    return why;
  });
  if (run.skipped) {
    GTEST_SKIP() << run.skipReason;
  }
  EXPECT_EQ(run.result, UNZ_ERRNO);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "-E- The archive cannot be checked: the list of where its entries lie cannot be kept in " +
                         small + ": No space left on device\n");
}
