// Large files in independent pieces, deflated and Zstandard, from the generator's archive
// to the walk: the index the generator writes, pieces that another decoder (zlib, libzstd
// on its own) decodes each alone, the archive as other readers take it, the same tree
// whatever the number of threads, and indexes that lie about the data, which leave the
// entry to the plain stream.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "extract/entry_pieces.h"
#include "extract/extract_harness.h"
#include "extract/walk_comparison.h"
#include "extract/zip_format.h"
#include "generator/dir_archive.h"
#include "generator/generator_test_util.h"
#include "generator/packing_pipeline.h"
#include "launcher/run_policy.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
// Six pieces of 1 MiB and a short last one.
constexpr std::size_t BIG_SIZE = 6 * MIB + 4321;

// Where the big entry's data and its index lie in the archive's bytes.
struct BigEntry {
  std::size_t dataAt = 0;
  std::size_t indexAt = 0;  // the index field's data, 0 when there is none
  std::size_t indexSize = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::vector<EntryPiece> pieces;
};

// The first entry's, in an archive of the generator's: no comment, no zip64 fields.
BigEntry findBigEntry(const std::string& bytes) {
  BigEntry entry;
  const unsigned char* all = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t end = bytes.size() - END_RECORD_SIZE;
  const std::size_t central = static_cast<std::size_t>(readLittleEndian(all + end + 16, 4));
  const unsigned char* record = all + central;
  entry.crc = static_cast<std::uint32_t>(readLittleEndian(record + 16, 4));
  entry.compressedSize = readLittleEndian(record + 20, 4);
  entry.size = readLittleEndian(record + 24, 4);
  const std::size_t nameSize = static_cast<std::size_t>(readLittleEndian(record + 28, 2));
  const std::size_t extraSize = static_cast<std::size_t>(readLittleEndian(record + 30, 2));
  const unsigned char* extra = record + CENTRAL_RECORD_SIZE + nameSize;
  const unsigned char* data = findExtraField(extra, extraSize, PIECE_INDEX_HEADER_ID, entry.indexSize);
  entry.indexAt = data == nullptr ? 0 : static_cast<std::size_t>(data - all);
  (void)readPieceIndex(extra, extraSize, entry.compressedSize, entry.size, entry.pieces);
  entry.dataAt = LOCAL_HEADER_SIZE + static_cast<std::size_t>(readLittleEndian(all + 26, 2)) +
                 static_cast<std::size_t>(readLittleEndian(all + 28, 2));
  return entry;
}

void putLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
}

// Where the record of piece `piece` lies in the index's data.
std::size_t pieceRecordAt(const BigEntry& entry, std::size_t piece) {
  return entry.indexAt + PIECE_INDEX_HEAD_SIZE + piece * PIECE_RECORD_SIZE;
}

// Raw inflate of `input` alone with zlib: what it decodes to before the stream's end or
// the input's, and whether the stream ended.
std::string zlibInflate(const std::string& input, bool& ended) {
  z_stream stream = {};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      break;  // all input used, the stream still open
    }
  }
  ended = status == Z_STREAM_END;
  (void)inflateEnd(&stream);
  return out;
}

// Decodes one piece alone with its method's other decoder: what it decodes to (for
// Zstandard, into room for `room` bytes), and whether it ends the entry's data (a
// deflate stream's end; for Zstandard, whole frames).
std::string decodeAlone(PackingMethod method, const std::string& input, std::size_t room, bool& ended) {
  if (method == PackingMethod::deflate) {
    return zlibInflate(input, ended);
  }
  std::string out(room, '\0');
  const std::size_t produced = ZSTD_decompress(&out[0], out.size(), input.data(), input.size());
  ended = !ZSTD_isError(produced);
  out.resize(ended ? produced : 0);
  return out;
}

class IndependentPiecesTest : public ScratchDirTest, public testing::WithParamInterface<PackingMethod> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    method = GetParam();
    payload = path("payload");
    makeDirs(payload);
    big = textOf(BIG_SIZE, 7);
    writeFile(payload + "/big.txt", big);
    writeFile(payload + "/small.txt", textOf(5 * MIB, 8));  // above the whole-file bound, below the pieces'
    DirArchiveOptions options;
    options.payloadDir = payload;
    options.fixedTimeGiven = true;
    options.fixedTime = 1700000000;
    options.pieces.from = 5 * MIB;
    options.pieces.pieceSize = MIB;
    options.compression.method = method;
    options.compression.level = 3;  // the lowest that the tests' time allows; the layout is the same
    archive = path("pieces.zip");
    ASSERT_EQ(writeDirectoryArchiveFile(options, archive), 0);
    bytes = readFile(archive);
    entry = findBigEntry(bytes);
  }

  // Extracts `zip` into a fresh directory `name` with `settings`.
  ExtractRun extract(const std::string& zip, const std::string& name, const WalkSettings& settings) {
    makeDirs(path(name));
    return runExtract(zip, path(name), 022, nullptr, settings);
  }

  // decodePieces on the big entry of `zip` into a new file, as `pieces` say, on
  // `threads` threads; the file's bytes in `out`.
  bool inflateDirectly(const std::string& zip, const std::vector<EntryPiece>& pieces, unsigned threads,
                       std::string& out) {
    const int archiveFd = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string outPath = path("direct-" + std::to_string(threads));
    const int outFd = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(archiveFd, 0);
    EXPECT_GE(outFd, 0);
    EntrySource source;
    source.archive = archiveFd;
    source.position = entry.dataAt;
    source.compressedSize = entry.compressedSize;
    source.size = entry.size;
    source.crc = entry.crc;
    source.method = method == PackingMethod::zstd ? METHOD_ZSTD : METHOD_DEFLATED;
    std::atomic<std::uint64_t> mappable(WALK_MAPPABLE_BYTES);
    const bool intact = decodePieces(source, pieces, outFd, threads, &mappable);
    EXPECT_EQ(mappable.load(), WALK_MAPPABLE_BYTES);  // every mapping given back
    EXPECT_EQ(close(outFd), 0);
    EXPECT_EQ(close(archiveFd), 0);
    out = readFile(outPath);
    return intact;
  }

  PackingMethod method = PackingMethod::deflate;
  std::string payload;
  std::string big;
  std::string archive;
  std::string bytes;
  BigEntry entry;
};

TEST_P(IndependentPiecesTest, GeneratorIndexesLargeFiles) {
  // Deflate cuts from the layout's bound in its pieces; Zstandard indexes the frames of
  // every file it cuts.
  const std::uint64_t pieceSize = method == PackingMethod::zstd ? packingPieceSize(method, BIG_SIZE) : MIB;
  ASSERT_NE(entry.indexAt, 0u);
  ASSERT_EQ(entry.pieces.size(), (BIG_SIZE + pieceSize - 1) / pieceSize);
  EXPECT_EQ(entry.size, BIG_SIZE);
  for (std::size_t i = 0; i < entry.pieces.size(); ++i) {
    EXPECT_EQ(entry.pieces[i].start, i * pieceSize);
  }
  // Each piece decodes alone to its bytes; a deflated one before the last leaves the
  // stream open, the last ends it.
  for (std::size_t i = 0; i < entry.pieces.size(); ++i) {
    const bool last = i + 1 == entry.pieces.size();
    const std::size_t from = entry.dataAt + entry.pieces[i].compressedStart;
    const std::size_t to =
        entry.dataAt + (last ? entry.compressedSize : entry.pieces[i + 1].compressedStart);
    bool ended = false;
    const std::string decoded = decodeAlone(method, bytes.substr(from, to - from), 2 * pieceSize, ended);
    EXPECT_EQ(ended, last || method == PackingMethod::zstd) << "piece " << i;
    EXPECT_TRUE(decoded == big.substr(entry.pieces[i].start, decoded.size()) &&
                decoded.size() == (last ? BIG_SIZE : entry.pieces[i + 1].start) - entry.pieces[i].start)
        << "piece " << i;
  }
  // The smaller deflated file, below the bound, is one stream without an index.
  const unsigned char* all = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* first = all + readLittleEndian(all + bytes.size() - END_RECORD_SIZE + 16, 4);
  const unsigned char* second = first + CENTRAL_RECORD_SIZE + readLittleEndian(first + 28, 2) +
                                readLittleEndian(first + 30, 2) + readLittleEndian(first + 32, 2);
  ASSERT_EQ(std::memcmp(second, CENTRAL_RECORD_SIGNATURE, SIGNATURE_SIZE), 0);
  std::size_t dataSize = 0;
  EXPECT_EQ(findExtraField(second + CENTRAL_RECORD_SIZE + readLittleEndian(second + 28, 2),
                           static_cast<std::size_t>(readLittleEndian(second + 30, 2)), PIECE_INDEX_HEADER_ID,
                           dataSize) == nullptr,
            method == PackingMethod::deflate);
}

TEST_P(IndependentPiecesTest, PiecesInflateIntoTheirPlacesOnAnyNumberOfThreads) {
  for (unsigned threads : {1u, 2u, 3u, 16u}) {
    std::string out;
    EXPECT_TRUE(inflateDirectly(archive, entry.pieces, threads, out)) << threads << " threads";
    EXPECT_TRUE(out == big) << threads << " threads";
  }
}

TEST_P(IndependentPiecesTest, SameTreeAndLinesWhateverTheThreads) {
  WalkSettings plain;
  plain.run = decideRunSettings();  // the stub's policy where none is forced
  plain.threads = 1;
  plain.minizipOnly = true;
  const ExtractRun reference = extract(archive, "plain", plain);
  ASSERT_EQ(reference.result, 0) << reference.out;
  // Described before anything reads the files, which would change their access times.
  const std::string tree = describeTree(path("plain"));
  EXPECT_TRUE(readFile(path("plain/big.txt")) == big);
  struct Case {
    unsigned threads;
    unsigned pieceThreads;
  };
  for (const Case& c : {Case{1, 1}, Case{1, 2}, Case{1, 5}, Case{2, 3}, Case{4, 8}, Case{0, 0}}) {
    WalkSettings settings;
    settings.run = decideRunSettings();  // the stub's policy where none is forced
    settings.threads = c.threads;
    settings.pieceThreads = c.pieceThreads;
    const std::string name = "t" + std::to_string(c.threads) + "-" + std::to_string(c.pieceThreads);
    const ExtractRun run = extract(archive, name, settings);
    EXPECT_EQ(run.result, 0) << name;
    EXPECT_EQ(run.out, reference.out) << name;
    EXPECT_EQ(describeTree(path(name)), tree) << name;
  }
}

// Indexes that stay well-formed but do not match the data, and ones that are not
// well-formed: the entry is still unpacked whole and right, through the plain stream.
TEST_P(IndependentPiecesTest, LyingIndexesLeaveTheEntryToTheStream) {
  struct Case {
    const char* name;
    bool wellFormed;  // the walk takes the index and tries the pieces first
    std::function<void(std::string&)> lie;
  };
  const std::vector<Case> cases = {
      {"a piece decodes to more than the index says", true,
       [&](std::string& b) { putLittleEndian(b, pieceRecordAt(entry, 2) + 8, entry.pieces[2].start - 1); }},
      {"a piece decodes to less than the index says", true,
       [&](std::string& b) { putLittleEndian(b, pieceRecordAt(entry, 2) + 8, entry.pieces[2].start + 1); }},
      {"a piece starts inside another's data", true,
       [&](std::string& b) { putLittleEndian(b, pieceRecordAt(entry, 3), entry.pieces[3].compressedStart + 7); }},
      {"two pieces overlap", false,
       [&](std::string& b) { putLittleEndian(b, pieceRecordAt(entry, 3) + 8, entry.pieces[2].start); }},
      {"a piece starts beyond the entry", false,
       [&](std::string& b) { putLittleEndian(b, pieceRecordAt(entry, 6), entry.compressedSize + 10); }},
      {"the sizes do not add up to the entry's", false,
       [&](std::string& b) { putLittleEndian(b, entry.indexAt + 9, entry.size + MIB); }},
  };
  for (const Case& c : cases) {
    std::string lying = bytes;
    c.lie(lying);
    const std::string zip = path(std::string("lying-") + std::to_string(&c - cases.data()) + ".zip");
    writeFile(zip, lying);
    const BigEntry read = findBigEntry(lying);
    EXPECT_EQ(read.pieces.empty(), !c.wellFormed) << c.name;
    if (c.wellFormed) {
      std::string out;
      EXPECT_FALSE(inflateDirectly(zip, read.pieces, 3, out)) << c.name;
    }
    WalkSettings settings;
    settings.run = decideRunSettings();  // the stub's policy where none is forced
    settings.pieceThreads = 3;
    const std::string dir = std::string("out-") + std::to_string(&c - cases.data());
    const ExtractRun run = extract(zip, dir, settings);
    EXPECT_EQ(run.result, 0) << c.name << ": " << run.out;
    EXPECT_TRUE(readFile(path(dir + "/big.txt")) == big) << c.name;
  }
}

// Damaged data in one piece: the entry fails as it does in the plain walk, with its lines.
TEST_P(IndependentPiecesTest, DamagedPieceFailsAsThePlainWalk) {
  std::string damaged = bytes;
  const std::size_t at = entry.dataAt + entry.pieces[4].compressedStart + 1000;
  damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
  const std::string zip = path("damaged.zip");
  writeFile(zip, damaged);
  WalkSettings plain;
  plain.run = decideRunSettings();  // the stub's policy where none is forced
  plain.threads = 1;
  plain.minizipOnly = true;
  const ExtractRun reference = extract(zip, "plain", plain);
  EXPECT_NE(reference.result, 0);
  const std::string tree = describeTree(path("plain"));
  for (unsigned pieceThreads : {1u, 4u}) {
    WalkSettings settings;
    settings.run = decideRunSettings();  // the stub's policy where none is forced
    settings.pieceThreads = pieceThreads;
    const std::string dir = "pieces-" + std::to_string(pieceThreads);
    const ExtractRun run = extract(zip, dir, settings);
    EXPECT_EQ(run.result, reference.result);
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(describeTree(path(dir)), tree);
  }
}

// The stub under test (the i386 product in the suite's second pass) as a process, on a
// package made of the archive: the index read from the central record in its own
// process, the pieces on its threads.
TEST_P(IndependentPiecesTest, TheStubUnpacksThePackagedArchive) {
  const std::string stub = makeStub(path("stub"));
  const std::string package = path("pieces.pkg");
  ProcessResult made = runGenerator({"create", "-q", "--stub", stub, "--zip", archive, "--cmd", "small.txt", "-o", package});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  makeDirs(path("run"));
  ProcessResult ran = runPackage(package, {"--sfx-extract-dir", path("run"), "--sfx-extract-only"}, scratch);
  EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_TRUE(readFile(path("run/pieces/big.txt")) == big);
}

// Other readers skip the index and inflate the entry as the one stream it is. A reader
// that is not installed is said so.
TEST_P(IndependentPiecesTest, OtherReadersTestAndExtractTheArchive) {
  struct Reader {
    const char* program;
    std::vector<std::string> test;
    std::vector<std::string> extract;  // run in the output directory
  };
  const std::vector<Reader> readers = {
      {"unzip", {"-tq", archive}, {"-q", archive}},
      {"bsdtar", {"-tf", archive}, {"-xf", archive}},
      {"7z", {"t", archive}, {"x", "-y", archive}},
  };
  std::string missing;
  for (const Reader& reader : readers) {
    if (method == PackingMethod::zstd && std::string(reader.program) == "unzip") {
      continue;  // unzip 6.0 knows no Zstandard entries
    }
    const std::string found = "/usr/bin/" + std::string(reader.program);
    if (access(found.c_str(), X_OK) != 0) {
      missing += std::string(" ") + reader.program;
      continue;
    }
    ProcessResult tested = runProcess(found, reader.test);
    EXPECT_EQ(tested.exitCode, 0) << reader.program << ": " << tested.out << tested.err;
    const std::string dir = path(std::string("by-") + reader.program);
    makeDirs(dir);
    ProcessOptions options;
    options.workingDir = dir;
    ProcessResult extracted = runProcess(found, reader.extract, options);
    EXPECT_EQ(extracted.exitCode, 0) << reader.program << ": " << extracted.out << extracted.err;
    EXPECT_TRUE(readFile(dir + "/big.txt") == big) << reader.program;
  }
  if (!missing.empty()) {
    GTEST_SKIP() << "not installed, not checked:" << missing;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, IndependentPiecesTest, testing::Values(PackingMethod::deflate, PackingMethod::zstd),
                         [](const testing::TestParamInfo<PackingMethod>& param) {
                           return param.param == PackingMethod::zstd ? std::string("zstd") : std::string("deflate");
                         });

}  // namespace
