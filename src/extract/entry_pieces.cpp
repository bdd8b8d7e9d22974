#include "extract/entry_pieces.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "common/little_endian.h"
#include "common/termination.h"
#include "common/worker_threads.h"

namespace {

// Appended behind a piece that does not end the stream, the pair makes it one that does:
// a last block of fixed codes holding only its end code. libdeflate inflates only whole
// streams.
constexpr unsigned char STREAM_END[] = {0x03, 0x00};
constexpr std::size_t STREAM_END_SIZE = sizeof STREAM_END;

// A piece thread holds an inflater and two mappings of at most a piece each.
constexpr std::size_t PIECE_THREAD_STACK_SIZE = 256 * 1024;

void appendLittleEndian(std::vector<unsigned char>& bytes, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

bool piecesWellFormed(const std::vector<EntryPiece>& pieces, std::uint64_t compressedSize, std::uint64_t size) {
  if (pieces.size() < 2 || pieces[0].compressedStart != 0 || pieces[0].start != 0) {
    return false;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::uint64_t compressedEnd = i + 1 < pieces.size() ? pieces[i + 1].compressedStart : compressedSize;
    const std::uint64_t end = i + 1 < pieces.size() ? pieces[i + 1].start : size;
    if (compressedEnd <= pieces[i].compressedStart || end <= pieces[i].start ||
        compressedEnd - pieces[i].compressedStart < STREAM_END_SIZE ||
        compressedEnd - pieces[i].compressedStart > MAX_PIECE_COMPRESSED_SIZE ||
        end - pieces[i].start > MAX_PIECE_SIZE) {
      return false;
    }
  }
  return true;
}

// One entry's pieces and how far the threads have got with them.
struct PieceRun {
  const EntrySource* source = nullptr;
  const std::vector<EntryPiece>* pieces = nullptr;
  int out = -1;
  std::atomic<std::uint64_t>* mappable = nullptr;
  std::uint64_t page = 4096;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::uint32_t> crcs;  // each piece's, written by the thread that inflated it
};

// The piece's compressed data from a private mapping of the archive, so that the stream's
// end can be written behind it (into a copy of that one page) where the next piece's
// data lies; and its place in the file, mapped as inflateMapped in entry_data.cpp does.
bool inflatePiece(PieceRun& run, std::size_t index, libdeflate_decompressor* inflater) {
  const EntrySource& source = *run.source;
  const std::vector<EntryPiece>& pieces = *run.pieces;
  const bool last = index + 1 == pieces.size();
  const std::uint64_t compressedLength =
      (last ? source.compressedSize : pieces[index + 1].compressedStart) - pieces[index].compressedStart;
  const std::uint64_t length = (last ? source.size : pieces[index + 1].start) - pieces[index].start;
  const std::uint64_t position = source.position + pieces[index].compressedStart;
  const std::uint64_t lead = position % run.page;
  // A piece before the last has at least 2 bytes after it within the entry: the last
  // piece's own.
  const std::uint64_t inputLength = lead + compressedLength + (last ? 0 : STREAM_END_SIZE);
  const std::uint64_t outputLead = pieces[index].start % run.page;
  const std::uint64_t outputLength = outputLead + length;
  if (!reserveMapping(*run.mappable, inputLength + outputLength)) {
    return false;
  }
  void* input = MAP_FAILED;
  void* output = MAP_FAILED;
  if (awaitFileBytes(source.arrival, position, position + compressedLength)) {
    input = mmap(nullptr, static_cast<std::size_t>(inputLength), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                 source.archive, static_cast<off_t>(position - lead));
    output = mmap(nullptr, static_cast<std::size_t>(outputLength), PROT_READ | PROT_WRITE, MAP_SHARED, run.out,
                  static_cast<off_t>(pieces[index].start - outputLead));
  }
  bool ready = input != MAP_FAILED && output != MAP_FAILED;
  unsigned char* in = static_cast<unsigned char*>(input);
  if (ready && !last) {
    // Only the page or two under the end become writable, and only they are copied.
    const std::uint64_t endAt = lead + compressedLength;
    const std::uint64_t pageStart = endAt - endAt % run.page;
    ready = mprotect(in + pageStart, static_cast<std::size_t>(inputLength - pageStart), PROT_READ | PROT_WRITE) == 0;
    if (ready) {
      in[endAt] = STREAM_END[0];
      in[endAt + 1] = STREAM_END[1];
    }
  }
  if (ready) {
    // As in inflateMapped: no read-ahead, the pages faulted in at once.
    (void)madvise(output, static_cast<std::size_t>(outputLength), MADV_RANDOM);  // a hint only
    ready = madvise(output, static_cast<std::size_t>(outputLength), MADV_POPULATE_WRITE) == 0 || errno == EINVAL;
  }
  bool intact = false;
  if (ready) {
    unsigned char* into = static_cast<unsigned char*>(output) + outputLead;
    std::size_t used = 0;
    std::size_t produced = 0;
    intact = libdeflate_deflate_decompress_ex(inflater, in + lead, static_cast<std::size_t>(inputLength - lead), into,
                                              static_cast<std::size_t>(length), &used,
                                              &produced) == LIBDEFLATE_SUCCESS &&
             used == inputLength - lead && produced == length;
    if (intact) {
      run.crcs[index] = libdeflate_crc32(0, into, static_cast<std::size_t>(length));
    }
  }
  if (output != MAP_FAILED) {
    (void)munmap(output, static_cast<std::size_t>(outputLength));  // the pages stay in the file
  }
  if (input != MAP_FAILED) {
    (void)munmap(input, static_cast<std::size_t>(inputLength));  // a private copy: nothing to keep
  }
  run.mappable->fetch_add(inputLength + outputLength);
  return intact;
}

// Inflates pieces in order of their numbers until none is left or one has failed.
void* runPieceThread(void* argument) {
  PieceRun& run = *static_cast<PieceRun*>(argument);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) {
    run.failed = true;
  }
  while (!run.failed) {
    const std::size_t index = run.next.fetch_add(1);
    if (index >= run.pieces->size()) {
      break;
    }
    if (pendingTerminationSignal() != 0 || !inflatePiece(run, index, inflater)) {
      run.failed = true;
    }
  }
  libdeflate_free_decompressor(inflater);
  return nullptr;
}

}  // namespace

const unsigned char* findExtraField(const unsigned char* extra, std::size_t extraSize, std::uint16_t headerId,
                                    std::size_t& dataSize) {
  std::size_t at = 0;
  while (extraSize - at >= EXTRA_FIELD_HEADER_SIZE) {
    const std::uint64_t id = readLittleEndian(extra + at, 2);
    const std::size_t size = static_cast<std::size_t>(readLittleEndian(extra + at + 2, 2));
    at += EXTRA_FIELD_HEADER_SIZE;
    if (size > extraSize - at) {
      return nullptr;  // a field longer than the fields: none of them is to be trusted
    }
    if (id == headerId) {
      dataSize = size;
      return extra + at;
    }
    at += size;
  }
  return nullptr;
}

void appendPieceIndexField(const std::vector<EntryPiece>& pieces, std::uint64_t compressedSize, std::uint64_t size,
                           std::vector<unsigned char>& field) {
  appendLittleEndian(field, PIECE_INDEX_HEADER_ID, 2);
  appendLittleEndian(field, PIECE_INDEX_HEAD_SIZE + pieces.size() * PIECE_RECORD_SIZE, 2);
  field.push_back(PIECE_INDEX_VERSION);
  appendLittleEndian(field, compressedSize, 8);
  appendLittleEndian(field, size, 8);
  for (const EntryPiece& piece : pieces) {
    appendLittleEndian(field, piece.compressedStart, 8);
    appendLittleEndian(field, piece.start, 8);
  }
}

bool readPieceIndex(const unsigned char* extra, std::size_t extraSize, std::uint64_t compressedSize,
                    std::uint64_t size, std::vector<EntryPiece>& pieces) {
  pieces.clear();
  std::size_t dataSize = 0;
  const unsigned char* data = findExtraField(extra, extraSize, PIECE_INDEX_HEADER_ID, dataSize);
  if (data == nullptr || dataSize < PIECE_INDEX_HEAD_SIZE || (dataSize - PIECE_INDEX_HEAD_SIZE) % PIECE_RECORD_SIZE != 0 ||
      data[0] != PIECE_INDEX_VERSION || readLittleEndian(data + 1, 8) != compressedSize ||
      readLittleEndian(data + 9, 8) != size) {
    return false;
  }
  const std::size_t count = (dataSize - PIECE_INDEX_HEAD_SIZE) / PIECE_RECORD_SIZE;
  pieces.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* record = data + PIECE_INDEX_HEAD_SIZE + i * PIECE_RECORD_SIZE;
    pieces[i].compressedStart = readLittleEndian(record, 8);
    pieces[i].start = readLittleEndian(record + 8, 8);
  }
  if (!piecesWellFormed(pieces, compressedSize, size)) {
    pieces.clear();
    return false;
  }
  return true;
}

bool inflatePieces(const EntrySource& source, const std::vector<EntryPiece>& pieces, int out, unsigned threads,
                   std::atomic<std::uint64_t>* mappable) {
  if (source.archive < 0 || pieces.empty() || mappable == nullptr ||
      fallocate(out, 0, 0, static_cast<off_t>(source.size)) != 0) {
    return false;
  }
  PieceRun run;
  run.source = &source;
  run.pieces = &pieces;
  run.out = out;
  run.mappable = mappable;
  run.page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  run.crcs.assign(pieces.size(), 0);
  if (threads > pieces.size()) {
    threads = static_cast<unsigned>(pieces.size());
  }
  // Half the walk's address space at most for this entry's pieces in flight, so that a
  // reservation fails only when other entries are mapped at once too.
  std::uint64_t largest = 2 * run.page;  // what the smallest piece maps
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    const std::uint64_t span = (last ? source.compressedSize : pieces[i + 1].compressedStart) -
                               pieces[i].compressedStart + (last ? source.size : pieces[i + 1].start) -
                               pieces[i].start + 2 * run.page;
    largest = span > largest ? span : largest;
  }
  const std::uint64_t fitting = WALK_MAPPABLE_BYTES / 2 / largest;
  if (threads > fitting) {
    threads = fitting > 0 ? static_cast<unsigned>(fitting) : 1;
  }
  std::vector<pthread_t> started;
  for (unsigned i = 1; i < threads; ++i) {
    pthread_t thread;
    if (!startWorkerThread(thread, runPieceThread, &run, PIECE_THREAD_STACK_SIZE)) {
      break;  // fewer threads inflate the same pieces
    }
    started.push_back(thread);
  }
  (void)runPieceThread(&run);
  for (pthread_t thread : started) {
    (void)pthread_join(thread, nullptr);  // started here and joinable: cannot fail
  }
  if (run.failed) {
    return false;
  }
  std::uint32_t crc = run.crcs[0];
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::uint64_t length = (i + 1 < pieces.size() ? pieces[i + 1].start : source.size) - pieces[i].start;
    crc = static_cast<std::uint32_t>(crc32_combine(crc, run.crcs[i], static_cast<z_off_t>(length)));
  }
  return crc == source.crc;
}
