#include "generator/packing_pipeline.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/messages.h"
#include "common/worker_threads.h"
#include "generator/key_files.h"

namespace {

// Pieces taken on but not yet handed back, at most: many small files may be in flight
// at once, and their slots cost little.
constexpr std::size_t RING_SIZE = 1024;
// What deflate's matches can reach back into: the bytes before a piece, its dictionary.
constexpr std::size_t DEFLATE_WINDOW = 32768;
// The sample from the middle of a large file that must not shrink either before the
// file is stored.
constexpr std::size_t MIDDLE_SAMPLE_SIZE = 256 * 1024;
// A large file is deflated when a sample shrinks by at least this fraction.
constexpr std::size_t WORTHWHILE_SHRINK_DIVISOR = 128;
constexpr std::size_t WORKER_STACK_SIZE = std::size_t{2} << 20;

constexpr signed char VERDICT_UNKNOWN = 0;
constexpr signed char VERDICT_DEFLATE = 1;
constexpr signed char VERDICT_STORE = 2;
constexpr signed char VERDICT_FAILED = 3;  // its first piece could not be read

std::uint64_t pieceSizeOf(const PackingPipeline& pipeline, std::size_t sourceIndex) {
  return pipeline.pieceSizes[sourceIndex];
}

std::uint64_t pieceCount(const PackingPipeline& pipeline, std::size_t sourceIndex) {
  const std::uint64_t size = (*pipeline.sources)[sourceIndex].size;
  const std::uint64_t pieceSize = pieceSizeOf(pipeline, sourceIndex);
  return pieceSize == 0 ? 1 : (size + pieceSize - 1) / pieceSize;
}

std::uint64_t pieceLength(const PackingPipeline& pipeline, std::size_t sourceIndex, std::uint64_t piece) {
  const std::uint64_t size = (*pipeline.sources)[sourceIndex].size;
  const std::uint64_t pieceSize = pieceSizeOf(pipeline, sourceIndex);
  return pieceSize == 0 ? size : std::min(pieceSize, size - piece * pieceSize);
}

// The input compressed with the method chosen, kept when it comes to fewer than `limit`
// bytes: true then (SIZE_MAX: always, but for a failure of the compressor).
bool compressWhole(PackingWorker& worker, const unsigned char* data, std::size_t size, std::size_t limit,
                   std::vector<unsigned char>& out) {
  const CompressionChoice& compression = worker.pipeline->compression;
  switch (compression.method) {
    case PackingMethod::deflate:
      return deflateWhole(worker.tools, data, size, limit, out);
    case PackingMethod::zstd:
      return zstdWhole(worker.zstd, compression.level, data, size, limit, out);
    case PackingMethod::store:
      return false;
  }
  return false;
}

// Reads exactly `length` bytes at `offset`. False, with the fault in `piece`, otherwise.
bool readAt(int fd, unsigned char* buffer, std::uint64_t length, std::uint64_t offset, PackedPiece& piece) {
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t count =
        pread(fd, buffer + done, static_cast<std::size_t>(length - done), static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      piece.fault = PieceFault::read;
      piece.error = errno;
      return false;
    }
    if (count == 0) {
      piece.fault = PieceFault::changed;
      return false;
    }
    done += static_cast<std::uint64_t>(count);
  }
  return true;
}

// The file ends where the walk found its end. False, with the fault in `piece`, otherwise.
bool endsAt(int fd, std::uint64_t size, PackedPiece& piece) {
  unsigned char beyond;
  ssize_t count;
  do {
    count = pread(fd, &beyond, 1, static_cast<off_t>(size));
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    piece.fault = PieceFault::read;
    piece.error = errno;
    return false;
  }
  if (count > 0) {
    piece.fault = PieceFault::changed;
    return false;
  }
  return true;
}

int openSource(const PackingSource& source, PackedPiece& piece) {
  int fd = open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    piece.fault = PieceFault::open;
    piece.error = errno;
  }
  return fd;
}

// The file's first bytes, as read: a secret key is refused under whatever name it lies in
// the payload, since whoever unpacks the package could sign with it.
bool refusesSecretKey(const unsigned char* first, std::size_t size, PackedPiece& piece) {
  if (startsAsSecretKeyFile(first, size)) {
    piece.fault = PieceFault::secretKey;
    return true;
  }
  return false;
}

void closeSource(int fd) {
  (void)close(fd);  // read only: nothing to lose
}

bool shrinksWorthwhile(DeflateTools& tools, const unsigned char* data, std::size_t size) {
  std::vector<unsigned char> scratch;
  return deflateWhole(tools, data, size, size - size / WORTHWHILE_SHRINK_DIVISOR, scratch);
}

void packWholeFile(PackingWorker& worker, const PackingSource& source, PackedPiece& piece) {
  int fd = openSource(source, piece);
  if (fd < 0) {
    return;
  }
  std::vector<unsigned char> data(static_cast<std::size_t>(source.size));
  bool read = readAt(fd, data.data(), source.size, 0, piece) && endsAt(fd, source.size, piece);
  closeSource(fd);
  if (!read || refusesSecretKey(data.data(), data.size(), piece)) {
    return;
  }
  piece.inputLength = source.size;
  piece.crc = libdeflate_crc32(0, data.data(), data.size());
  piece.stored = !compressWhole(worker, data.data(), data.size(), data.size(), piece.bytes);
  if (piece.stored) {
    piece.bytes = std::move(data);
  } else if (worker.pipeline->compression.method == PackingMethod::zstd) {
    appendZstdEntryEnd(source.size, piece.bytes);
  }
}

void publishVerdict(PackingPipeline& pipeline, std::size_t sourceIndex, signed char verdict) {
  (void)pthread_mutex_lock(&pipeline.lock);
  pipeline.verdicts[sourceIndex] = verdict;
  (void)pthread_mutex_unlock(&pipeline.lock);
  (void)pthread_cond_broadcast(&pipeline.verdictKnown);
}

// The first piece decides for the whole file: stored when neither it nor the middle of
// the file shrinks worthwhile.
signed char decideFirstPiece(DeflateTools& tools, int fd, const PackingSource& source,
                             const std::vector<unsigned char>& first, PackedPiece& piece) {
  if (shrinksWorthwhile(tools, first.data(), first.size())) {
    return VERDICT_DEFLATE;
  }
  std::uint64_t sampleLength = std::min<std::uint64_t>(MIDDLE_SAMPLE_SIZE, source.size - source.size / 2);
  std::vector<unsigned char> sample(static_cast<std::size_t>(sampleLength));
  if (!readAt(fd, sample.data(), sampleLength, source.size / 2, piece)) {
    return VERDICT_FAILED;
  }
  return shrinksWorthwhile(tools, sample.data(), sample.size()) ? VERDICT_DEFLATE : VERDICT_STORE;
}

// Waits until the file's first piece has decided for the whole file. false: the run
// stops, or that piece failed (and with it the run); the piece is then never handed back.
bool awaitVerdict(PackingPipeline& pipeline, std::size_t sourceIndex, signed char& verdict) {
  (void)pthread_mutex_lock(&pipeline.lock);
  while (!pipeline.stopping && pipeline.verdicts[sourceIndex] == VERDICT_UNKNOWN) {
    (void)pthread_cond_wait(&pipeline.verdictKnown, &pipeline.lock);
  }
  verdict = pipeline.verdicts[sourceIndex];
  const bool stopped = pipeline.stopping;
  (void)pthread_mutex_unlock(&pipeline.lock);
  return !stopped && verdict != VERDICT_FAILED;
}

// The piece's bytes, read, compressed as the verdict says: `data` holds `window` bytes
// of dictionary before the piece's own.
void compressLargePiece(PackingWorker& worker, std::vector<unsigned char>& data, std::size_t window, bool last,
                        std::uint64_t fileSize, signed char verdict, PackedPiece& piece) {
  const PackingPipeline& pipeline = *worker.pipeline;
  const std::size_t length = data.size() - window;
  piece.inputLength = length;
  piece.crc = libdeflate_crc32(0, data.data() + window, length);
  piece.stored = verdict == VERDICT_STORE;
  if (piece.stored) {
    piece.bytes = std::move(data);
    return;
  }
  if (pipeline.compression.method == PackingMethod::zstd) {
    if (!compressWhole(worker, data.data(), data.size(), SIZE_MAX, piece.bytes)) {
      piece.fault = PieceFault::compress;
    } else if (last) {
      appendZstdEntryEnd(fileSize, piece.bytes);
    }
    return;
  }
  int result = deflatePiece(worker.tools, data.data(), window, data.data() + window, length, last, piece.bytes);
  if (result != 0) {
    piece.fault = PieceFault::compress;
    piece.error = result;
  }
}

void packLargePiece(PackingWorker& worker, std::size_t sourceIndex, std::uint64_t pieceIndex, PackedPiece& piece) {
  PackingPipeline& pipeline = *worker.pipeline;
  const PackingSource& source = (*pipeline.sources)[sourceIndex];
  std::uint64_t offset = pieceIndex * pieceSizeOf(pipeline, sourceIndex);
  std::uint64_t length = pieceLength(pipeline, sourceIndex, pieceIndex);
  signed char verdict = VERDICT_UNKNOWN;
  if (pieceIndex > 0 && !awaitVerdict(pipeline, sourceIndex, verdict)) {
    return;
  }
  int fd = openSource(source, piece);
  if (fd < 0) {
    if (pieceIndex == 0) {
      publishVerdict(pipeline, sourceIndex, VERDICT_FAILED);
    }
    return;
  }
  // The bytes before the piece are its dictionary when it is deflated, but where the
  // file's independent pieces start; a Zstandard frame stands alone.
  const bool startsAfresh = source.independentEvery != 0 && offset % source.independentEvery == 0;
  const bool deflated = verdict == VERDICT_DEFLATE && pipeline.compression.method == PackingMethod::deflate;
  std::size_t window =
      deflated && !startsAfresh ? static_cast<std::size_t>(std::min<std::uint64_t>(DEFLATE_WINDOW, offset)) : 0;
  std::vector<unsigned char> data(window + static_cast<std::size_t>(length));
  bool last = pieceIndex + 1 == pieceCount(pipeline, sourceIndex);
  bool read =
      readAt(fd, data.data(), window + length, offset - window, piece) && (!last || endsAt(fd, source.size, piece));
  if (read && pieceIndex == 0) {
    verdict = refusesSecretKey(data.data(), data.size(), piece) ? VERDICT_FAILED
              : pipeline.compression.method == PackingMethod::store
                  ? VERDICT_STORE
                  : decideFirstPiece(worker.tools, fd, source, data, piece);
  }
  closeSource(fd);
  if (pieceIndex == 0) {
    publishVerdict(pipeline, sourceIndex, read ? verdict : VERDICT_FAILED);
  }
  if (read && verdict != VERDICT_FAILED) {
    compressLargePiece(worker, data, window, last, source.size, verdict, piece);
  }
}

// Under the lock: the next piece may be taken on, and how many input bytes it brings.
bool canTakeOn(const PackingPipeline& pipeline, std::uint64_t& length) {
  if (pipeline.nextSource >= pipeline.sources->size() ||
      pipeline.piecesTakenOn - pipeline.piecesHandedBack >= pipeline.ring.size()) {
    return false;
  }
  length = pieceLength(pipeline, pipeline.nextSource, pipeline.nextPieceOfSource);
  return pipeline.bytesInFlight == 0 || pipeline.bytesInFlight + length <= pipeline.inFlightLimit;
}

void* runWorker(void* argument) {
  PackingWorker& worker = *static_cast<PackingWorker*>(argument);
  PackingPipeline& pipeline = *worker.pipeline;
  (void)pthread_mutex_lock(&pipeline.lock);
  for (;;) {
    std::uint64_t length = 0;
    ++pipeline.workersWaiting;
    while (!pipeline.stopping && pipeline.nextSource < pipeline.sources->size() && !canTakeOn(pipeline, length)) {
      (void)pthread_cond_wait(&pipeline.workReady, &pipeline.lock);
    }
    --pipeline.workersWaiting;
    if (pipeline.stopping || pipeline.nextSource >= pipeline.sources->size()) {
      break;
    }
    std::uint64_t number = pipeline.piecesTakenOn++;
    std::size_t sourceIndex = pipeline.nextSource;
    std::uint64_t pieceIndex = pipeline.nextPieceOfSource;
    const std::uint64_t pieces = pieceCount(pipeline, sourceIndex);
    if (++pipeline.nextPieceOfSource == pieces) {
      ++pipeline.nextSource;
      pipeline.nextPieceOfSource = 0;
    }
    pipeline.bytesInFlight += length;
    PackingSlot& slot = pipeline.ring[number % pipeline.ring.size()];
    slot.plannedLength = length;
    (void)pthread_mutex_unlock(&pipeline.lock);

    PackedPiece piece;
    piece.lastOfSource = pieceIndex + 1 == pieces;
    if (pieceSizeOf(pipeline, sourceIndex) == 0) {
      packWholeFile(worker, (*pipeline.sources)[sourceIndex], piece);
    } else {
      packLargePiece(worker, sourceIndex, pieceIndex, piece);
    }

    (void)pthread_mutex_lock(&pipeline.lock);
    slot.piece = std::move(piece);
    slot.done = true;
    if (pipeline.writerWaiting && number == pipeline.piecesHandedBack) {
      (void)pthread_cond_signal(&pipeline.pieceDone);  // only the writer waits for pieces
    }
  }
  (void)pthread_mutex_unlock(&pipeline.lock);
  return nullptr;
}

}  // namespace

std::uint64_t packingPieceSize(PackingMethod method, std::uint64_t size) {
  if (method != PackingMethod::zstd) {
    return size <= PACKING_WHOLE_LIMIT ? 0 : PACKING_PIECE_SIZE;
  }
  if (size <= ZSTD_WHOLE_LIMIT) {
    return 0;
  }
  const std::uint64_t wanted = (size / ZSTD_FRAMES_WANTED + ZSTD_FRAME_STEP - 1) / ZSTD_FRAME_STEP * ZSTD_FRAME_STEP;
  return std::min(std::max(wanted, ZSTD_FRAME_STEP), ZSTD_PACKING_PIECE_SIZE);
}

unsigned defaultPackingThreads() {
  return std::min(usableCpus(), MAX_PACKING_THREADS);
}

int startPacking(PackingPipeline& pipeline, const std::vector<PackingSource>& sources, unsigned threads,
                 const CompressionChoice& compression) {
  pipeline.sources = &sources;
  pipeline.compression = compression;
  pipeline.pieceSizes.clear();
  for (const PackingSource& source : sources) {
    pipeline.pieceSizes.push_back(packingPieceSize(compression.method, source.size));
  }
  pipeline.ring.resize(RING_SIZE);
  pipeline.verdicts.assign(sources.size(), VERDICT_UNKNOWN);
  threads = std::max(1u, std::min(threads, MAX_PACKING_THREADS));
  // Two pieces in flight per thread at least, so that every thread has one to work on
  // while the writer waits for the oldest.
  const std::uint64_t largest =
      compression.method == PackingMethod::zstd ? ZSTD_PACKING_PIECE_SIZE : PACKING_PIECE_SIZE;
  pipeline.inFlightLimit = std::max(PACKING_IN_FLIGHT_LIMIT, std::uint64_t{2} * threads * largest);
  pipeline.workers.resize(threads);
  for (PackingWorker& worker : pipeline.workers) {
    worker.pipeline = &pipeline;
    if (openDeflateTools(worker.tools) != 0) {
      return -1;
    }
  }
  // The workers start with the signals blocked, so that a signal always lands on the
  // main thread, never on one of them while the main thread holds its own off.
  int result = 0;
  for (PackingWorker& worker : pipeline.workers) {
    if (!startWorkerThread(worker.thread, runWorker, &worker, WORKER_STACK_SIZE)) {
      result = errno;
      break;
    }
    worker.running = true;
  }
  // Fewer threads than asked for pack the same bytes, only slower.
  if (!pipeline.workers.front().running) {
    printError("Cannot start the threads that compress the payload: %s\n", std::strerror(result));
    return -1;
  }
  return 0;
}

void takePiece(PackingPipeline& pipeline, PackedPiece& piece) {
  (void)pthread_mutex_lock(&pipeline.lock);
  PackingSlot& slot = pipeline.ring[pipeline.piecesHandedBack % pipeline.ring.size()];
  pipeline.writerWaiting = true;
  while (!slot.done) {
    (void)pthread_cond_wait(&pipeline.pieceDone, &pipeline.lock);
  }
  pipeline.writerWaiting = false;
  piece = std::move(slot.piece);
  slot.piece = PackedPiece();
  slot.done = false;
  pipeline.bytesInFlight -= slot.plannedLength;
  ++pipeline.piecesHandedBack;
  // Waiting workers are woken together once half the room is free again, not one by one
  // for every piece: each wake-up costs more than packing a small file.
  bool roomAgain = pipeline.piecesTakenOn - pipeline.piecesHandedBack <= pipeline.ring.size() / 2 &&
                   pipeline.bytesInFlight <= pipeline.inFlightLimit / 2;
  const bool wake = pipeline.workersWaiting > 0 && roomAgain;
  (void)pthread_mutex_unlock(&pipeline.lock);
  if (wake) {
    (void)pthread_cond_broadcast(&pipeline.workReady);
  }
}

void stopPacking(PackingPipeline& pipeline) {
  (void)pthread_mutex_lock(&pipeline.lock);
  pipeline.stopping = true;
  (void)pthread_mutex_unlock(&pipeline.lock);
  (void)pthread_cond_broadcast(&pipeline.workReady);
  (void)pthread_cond_broadcast(&pipeline.verdictKnown);
  for (PackingWorker& worker : pipeline.workers) {
    if (worker.running) {
      (void)pthread_join(worker.thread, nullptr);  // joinable, started here: cannot fail
      worker.running = false;
    }
    closeDeflateTools(worker.tools);
    closeZstdContext(worker.zstd);
  }
}
