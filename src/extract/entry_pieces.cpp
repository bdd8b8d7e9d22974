#include "extract/entry_pieces.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>

#include "common/little_endian.h"
#include "common/termination.h"
#include "common/worker_threads.h"
#include "extract/zip_format.h"

namespace {

// Appended behind a piece that does not end the stream, the pair makes it one that does:
// a last block of fixed codes holding only its end code. libdeflate inflates only whole
// streams.
constexpr unsigned char STREAM_END[] = {0x03, 0x00};
constexpr std::size_t STREAM_END_SIZE = sizeof STREAM_END;

// A piece thread holds a decoder and two mappings of at most a piece each.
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
  std::vector<std::uint32_t> crcs;  // each piece's, written by the thread that decoded it
};

// A piece thread's decoder, of the entry's method.
struct PieceDecoder {
  libdeflate_decompressor* inflater = nullptr;
  ZSTD_DCtx* zstd = nullptr;
};

bool openPieceDecoder(unsigned method, PieceDecoder& decoder) {
  if (method == METHOD_ZSTD) {
    decoder.zstd = ZSTD_createDCtx();
    return decoder.zstd != nullptr;
  }
  decoder.inflater = libdeflate_alloc_decompressor();
  return decoder.inflater != nullptr;
}

void closePieceDecoder(PieceDecoder& decoder) {
  libdeflate_free_decompressor(decoder.inflater);
  ZSTD_freeDCtx(decoder.zstd);
  decoder = PieceDecoder();
}

// One piece's place in the compressed data and in the entry.
struct PieceSpan {
  std::uint64_t compressedLength = 0;
  std::uint64_t length = 0;
  bool last = false;
};

PieceSpan pieceSpan(const EntrySource& source, const std::vector<EntryPiece>& pieces, std::size_t index) {
  PieceSpan span;
  span.last = index + 1 == pieces.size();
  span.compressedLength =
      (span.last ? source.compressedSize : pieces[index + 1].compressedStart) - pieces[index].compressedStart;
  span.length = (span.last ? source.size : pieces[index + 1].start) - pieces[index].start;
  return span;
}

// A deflated piece before the last ends without ending the stream: the stream's end is
// written behind it, into a private copy of the page or two under it (where the next
// piece's data lies), which only they become writable for. A Zstandard piece is whole
// frames and needs nothing behind it.
bool endsPieceStream(unsigned char* in, std::uint64_t endAt, std::uint64_t inputLength, std::uint64_t page) {
  const std::uint64_t pageStart = endAt - endAt % page;
  if (mprotect(in + pageStart, static_cast<std::size_t>(inputLength - pageStart), PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  in[endAt] = STREAM_END[0];
  in[endAt + 1] = STREAM_END[1];
  return true;
}

// Decodes exactly `input`'s bytes into exactly `length` bytes at `into`.
bool decodePiece(const PieceDecoder& decoder, const unsigned char* input, std::size_t inputLength,
                 unsigned char* into, std::size_t length) {
  if (decoder.zstd != nullptr) {
    // Single-shot, straight into the file's pages: every frame of the piece, skippable
    // ones passed over; anything after the last frame, or more output than the room,
    // fails.
    const std::size_t produced = ZSTD_decompressDCtx(decoder.zstd, into, length, input, inputLength);
    return !ZSTD_isError(produced) && produced == length;
  }
  std::size_t used = 0;
  std::size_t produced = 0;
  return libdeflate_deflate_decompress_ex(decoder.inflater, input, inputLength, into, length, &used, &produced) ==
             LIBDEFLATE_SUCCESS &&
         used == inputLength && produced == length;
}

// The piece's compressed data from a private mapping of the archive (see
// endsPieceStream), and its place in the file, mapped as inflateMapped in entry_data.cpp
// does.
bool decodeMappedPiece(PieceRun& run, std::size_t index, const PieceDecoder& decoder) {
  const EntrySource& source = *run.source;
  const std::vector<EntryPiece>& pieces = *run.pieces;
  const PieceSpan span = pieceSpan(source, pieces, index);
  const std::uint64_t position = source.position + pieces[index].compressedStart;
  const std::uint64_t lead = position % run.page;
  // A piece before the last has at least 2 bytes after it within the entry: the last
  // piece's own.
  const bool ended = decoder.inflater == nullptr || span.last;
  const std::uint64_t inputLength = lead + span.compressedLength + (ended ? 0 : STREAM_END_SIZE);
  const std::uint64_t outputLead = pieces[index].start % run.page;
  const std::uint64_t outputLength = outputLead + span.length;
  if (!reserveMapping(*run.mappable, inputLength + outputLength)) {
    return false;
  }
  void* input = MAP_FAILED;
  void* output = MAP_FAILED;
  if (awaitFileBytes(source.arrival, position, position + span.compressedLength)) {
    input = mmap(nullptr, static_cast<std::size_t>(inputLength), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                 source.archive, static_cast<off_t>(position - lead));
    output = mmap(nullptr, static_cast<std::size_t>(outputLength), PROT_READ | PROT_WRITE, MAP_SHARED, run.out,
                  static_cast<off_t>(pieces[index].start - outputLead));
  }
  bool ready = input != MAP_FAILED && output != MAP_FAILED;
  unsigned char* in = static_cast<unsigned char*>(input);
  if (ready && !ended) {
    ready = endsPieceStream(in, lead + span.compressedLength, inputLength, run.page);
  }
  if (ready) {
    // As in inflateMapped: no read-ahead, the pages faulted in at once.
    (void)madvise(output, static_cast<std::size_t>(outputLength), MADV_RANDOM);  // a hint only
    ready = madvise(output, static_cast<std::size_t>(outputLength), MADV_POPULATE_WRITE) == 0 || errno == EINVAL;
  }
  bool intact = false;
  if (ready) {
    unsigned char* into = static_cast<unsigned char*>(output) + outputLead;
    intact = decodePiece(decoder, in + lead, static_cast<std::size_t>(inputLength - lead), into,
                         static_cast<std::size_t>(span.length));
    if (intact) {
      run.crcs[index] = libdeflate_crc32(0, into, static_cast<std::size_t>(span.length));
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

// Decodes pieces in order of their numbers until none is left or one has failed.
void* runPieceThread(void* argument) {
  PieceRun& run = *static_cast<PieceRun*>(argument);
  PieceDecoder decoder;
  if (!openPieceDecoder(run.source->method, decoder)) {
    run.failed = true;
  }
  while (!run.failed) {
    const std::size_t index = run.next.fetch_add(1);
    if (index >= run.pieces->size()) {
      break;
    }
    if (pendingTerminationSignal() != 0 || !decodeMappedPiece(run, index, decoder)) {
      run.failed = true;
    }
  }
  closePieceDecoder(decoder);
  return nullptr;
}

// As many threads as there are pieces and as fit, at half the walk's address space for
// this entry's pieces in flight, so that a reservation fails only when other entries
// are mapped at once too.
unsigned fittingThreads(const PieceRun& run, unsigned threads) {
  const std::vector<EntryPiece>& pieces = *run.pieces;
  if (threads > pieces.size()) {
    threads = static_cast<unsigned>(pieces.size());
  }
  std::uint64_t largest = 2 * run.page;  // what the smallest piece maps
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PieceSpan span = pieceSpan(*run.source, pieces, i);
    const std::uint64_t mapped = span.compressedLength + span.length + 2 * run.page;
    largest = mapped > largest ? mapped : largest;
  }
  const std::uint64_t fitting = WALK_MAPPABLE_BYTES / 2 / largest;
  if (threads > fitting) {
    threads = fitting > 0 ? static_cast<unsigned>(fitting) : 1;
  }
  return threads;
}

// Whether each piece claims no more than its bytes can decode to: the file's blocks are
// allocated for the whole entry before a piece is read, so an index of tiny pieces
// claiming 32 MiB each would otherwise fill the disk (the memory, on a tmpfs) from a few
// bytes.
bool piecesBorneOut(const EntrySource& source, const std::vector<EntryPiece>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PieceSpan span = pieceSpan(source, pieces, i);
    if (span.length > largestDecodedSize(source.method, span.compressedLength)) {
      return false;
    }
  }
  return true;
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

bool decodePieces(const EntrySource& source, const std::vector<EntryPiece>& pieces, int out, unsigned threads,
                  std::atomic<std::uint64_t>* mappable) {
  if (source.archive < 0 || pieces.empty() || mappable == nullptr ||
      (source.method != METHOD_DEFLATED && source.method != METHOD_ZSTD) || !piecesBorneOut(source, pieces) ||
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
  threads = fittingThreads(run, threads);
  std::vector<pthread_t> started;
  for (unsigned i = 1; i < threads; ++i) {
    pthread_t thread;
    if (!startWorkerThread(thread, runPieceThread, &run, PIECE_THREAD_STACK_SIZE)) {
      break;  // fewer threads decode the same pieces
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
    crc = static_cast<std::uint32_t>(
        crc32_combine(crc, run.crcs[i], static_cast<z_off_t>(pieceSpan(source, pieces, i).length)));
  }
  return crc == source.crc;
}
