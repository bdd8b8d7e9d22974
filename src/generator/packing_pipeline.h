#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/compression_method.h"
#include "generator/payload_deflate.h"
#include "generator/payload_zstd.h"

// The files of a payload read and compressed on several threads, handed back in order:
// every piece of the first file, then of the next. What each piece holds depends on the
// file's bytes alone, never on the number of threads or on their timing, so the archive
// written from them is the same for any number of threads.
//
// Deflate: a file of up to PACKING_WHOLE_LIMIT bytes is one piece, compressed whole and
// stored when that does not make it smaller; a larger one is cut into pieces of
// PACKING_PIECE_SIZE that join into one deflate stream. Zstandard: a file of up to
// ZSTD_WHOLE_LIMIT bytes is one frame; a larger one is cut into frames of a sixteenth of
// its size (rounded up to ZSTD_FRAME_STEP, at most ZSTD_PACKING_PIECE_SIZE), so that a
// file of a few MiB keeps several threads busy and a large one gets long frames: frames
// share no history, so shorter ones come out larger (bench/README.md: at level 19 on the
// first 64 MiB of a tar of /usr/bin, 2 MiB frames came to 0.83 of gzip -6, 8 MiB ones
// to 0.79; on 5 MiB of text, 512 KiB frames to 0.769 of deflate, whole files to 0.758).
// The piece lengths depend on the file's size alone, never on the threads. A large file
// is stored whole instead when neither its first piece nor a sample from its middle
// shrinks by a 128th: data that does not compress there (images packed or encrypted
// already) is not worth a pass of the compressor.
// Memory stays bounded whatever the files' sizes: pieces are taken on only while the
// ones not yet handed back hold at most the run's in-flight bound of input: two of the
// method's longest pieces per thread, and no less than PACKING_IN_FLIGHT_LIMIT.

constexpr std::uint64_t PACKING_WHOLE_LIMIT = std::uint64_t{4} << 20;
constexpr std::uint64_t PACKING_PIECE_SIZE = std::uint64_t{1} << 20;
constexpr std::uint64_t ZSTD_WHOLE_LIMIT = std::uint64_t{1} << 20;
constexpr std::uint64_t ZSTD_FRAME_STEP = std::uint64_t{512} << 10;
constexpr std::uint64_t ZSTD_FRAMES_WANTED = 16;
constexpr std::uint64_t ZSTD_PACKING_PIECE_SIZE = std::uint64_t{8} << 20;
constexpr std::uint64_t PACKING_IN_FLIGHT_LIMIT = std::uint64_t{64} << 20;
constexpr unsigned MAX_PACKING_THREADS = 64;
static_assert(PACKING_WHOLE_LIMIT <= PACKING_IN_FLIGHT_LIMIT / 2, "a whole file fits beside another in flight");
static_assert(ZSTD_PACKING_PIECE_SIZE <= PACKING_IN_FLIGHT_LIMIT / 4, "several frames are compressed at once");
static_assert(ZSTD_WHOLE_LIMIT <= ZSTD_FRAME_STEP * ZSTD_FRAMES_WANTED, "frames are never cut below the step");

// A file to pack, with the size it had when the payload was walked.
struct PackingSource {
  std::string path;
  std::uint64_t size = 0;
  // A multiple of PACKING_PIECE_SIZE: the pieces starting at multiples of it start the
  // stream afresh, with no window behind them, so that each run of pieces between two
  // of them decodes on its own. 0: one stream throughout.
  std::uint64_t independentEvery = 0;
};

enum class PieceFault {
  none,
  open,       // the file could not be opened; `error` says why
  read,       // reading failed; `error` says why
  changed,    // the file is no longer the size it had
  secretKey,  // the file starts as a secret key file does: it must never be packed
  compress    // the compressor failed (a message was written)
};

// One piece as it goes into the archive.
struct PackedPiece {
  PieceFault fault = PieceFault::none;
  int error = 0;
  bool stored = false;        // the file is stored, not compressed: the same for all its pieces
  bool lastOfSource = false;  // the file's last piece
  std::uint32_t crc = 0;      // CRC-32 of the piece's own input bytes
  std::uint64_t inputLength = 0;
  std::vector<unsigned char> bytes;
};

struct PackingSlot {
  bool done = false;
  std::uint64_t plannedLength = 0;
  PackedPiece piece;
};

struct PackingPipeline;

// One worker thread and its own compressors.
struct PackingWorker {
  PackingPipeline* pipeline = nullptr;
  DeflateTools tools;
  ZSTD_CCtx_s* zstd = nullptr;  // made for the first file compressed with it
  pthread_t thread = {};
  bool running = false;
};

// The shared state of one run; fields below the lock are guarded by it.
struct PackingPipeline {
  const std::vector<PackingSource>* sources = nullptr;
  CompressionChoice compression;
  std::vector<std::uint64_t> pieceSizes;  // per source: packingPieceSize
  std::uint64_t inFlightLimit = PACKING_IN_FLIGHT_LIMIT;
  std::vector<PackingWorker> workers;  // sized once, before the first thread starts
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // A piece can be taken on, or the run stops; a slot was filled; a large file's
  // store-or-deflate is decided.
  pthread_cond_t workReady = PTHREAD_COND_INITIALIZER;
  pthread_cond_t pieceDone = PTHREAD_COND_INITIALIZER;
  pthread_cond_t verdictKnown = PTHREAD_COND_INITIALIZER;
  std::vector<PackingSlot> ring;      // piece number n lives in ring[n % ring.size()]
  std::vector<signed char> verdicts;  // per source, for large files
  std::size_t nextSource = 0;         // the next piece to take on: its file and its place
  std::uint64_t nextPieceOfSource = 0;
  std::uint64_t piecesTakenOn = 0;
  std::uint64_t piecesHandedBack = 0;
  std::uint64_t bytesInFlight = 0;
  unsigned workersWaiting = 0;  // for a piece to take on
  bool writerWaiting = false;   // for the piece it takes next
  bool stopping = false;
};

// The length of the pieces a file of `size` bytes is packed in with `method` (see above):
// 0 when it is packed whole, in one piece.
std::uint64_t packingPieceSize(PackingMethod method, std::uint64_t size);

// The number of threads when none is asked for: the CPUs this process may run on.
unsigned defaultPackingThreads();

// Starts `threads` workers (at most MAX_PACKING_THREADS; fewer when the system refuses
// more) over `sources`, which must outlive the run, compressing as `compression` says.
//  0: running.
// -1: the compressors could not be set up or no thread started; one message written.
// Call stopPacking after either.
int startPacking(PackingPipeline& pipeline, const std::vector<PackingSource>& sources, unsigned threads,
                 const CompressionChoice& compression);

// Waits for the next piece in order and moves it into `piece`. Call it only while pieces
// remain: the sum over the sources of their pieces, up to and including a faulty one.
void takePiece(PackingPipeline& pipeline, PackedPiece& piece);

// Stops the workers, whatever is left undone, and waits for them to end.
void stopPacking(PackingPipeline& pipeline);
