#include "extract/zstd_data.h"

#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "common/termination.h"
#include "common/whole_io.h"
#include "extract/entry_pieces.h"

namespace {

// Compressed data is read in chunks of this size, and decoded data written so; entries
// up to it, compressed and decoded, are decoded in one call in the thread's buffers.
constexpr std::size_t ZSTD_CHUNK_SIZE = 256 * 1024;

bool ensureDecoder(EntryScratch& scratch) {
  if (scratch.zstd == nullptr) {
    scratch.zstd = ZSTD_createDCtx();
    if (scratch.zstd != nullptr &&
        ZSTD_isError(ZSTD_DCtx_setParameter(scratch.zstd, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT))) {
      ZSTD_freeDCtx(scratch.zstd);
      scratch.zstd = nullptr;
    }
  }
  return scratch.zstd != nullptr;
}

unsigned char* bufferOf(std::vector<unsigned char>& buffer, std::size_t size) {
  if (buffer.size() < size) {
    buffer.resize(size);
  }
  return buffer.data();
}

bool readWhole(const EntrySource& source, unsigned char* bytes, std::size_t count, std::uint64_t at) {
  return awaitFileBytes(source.arrival, at, at + count) &&
         readFullyAt(source.archive, bytes, count, static_cast<off_t>(at));
}

// Small entries: decoded in one call, which must give exactly the recorded size from
// exactly the recorded compressed bytes.
bool decodeBuffered(const EntrySource& source, int out, EntryScratch& scratch) {
  const std::size_t inputSize = static_cast<std::size_t>(source.compressedSize);
  const std::size_t size = static_cast<std::size_t>(source.size);
  unsigned char* input = bufferOf(scratch.input, inputSize);
  // One byte more than recorded: data that decodes to more fails rather than fits.
  unsigned char* output = bufferOf(scratch.output, size + 1);
  if (!readWhole(source, input, inputSize, source.position)) {
    return false;
  }
  const std::size_t produced = ZSTD_decompressDCtx(scratch.zstd, output, size + 1, input, inputSize);
  return !ZSTD_isError(produced) && produced == size && libdeflate_crc32(0, output, size) == source.crc &&
         writeWhole(out, output, size);
}

// A frame's header takes at most this many bytes (ZSTD_FRAMEHEADERSIZE_MAX).
constexpr std::size_t FRAME_HEADER_LIMIT = 18;
// Data decoded in one call into a mapping compresses by no more than this (level 19
// makes text about 4 times smaller): an entry claiming more, whose frame header says the
// same, has its file's blocks allocated only as its data in fact decodes, in chunks.
constexpr std::uint64_t MAPPED_MAX_RATIO = 1024;

// An entry of one frame whose header gives the recorded size: decoded in one call, as a
// piece of one (entry_pieces.h), from a mapping of the archive straight into a mapping
// of the file, saving the copy through the chunk buffer. false: not such an entry, or
// not decoded as recorded (the file may then hold anything).
bool decodeWholeFrame(const EntrySource& source, int out, EntryScratch& scratch) {
  unsigned char header[FRAME_HEADER_LIMIT];
  const std::size_t count =
      source.compressedSize < sizeof header ? static_cast<std::size_t>(source.compressedSize) : sizeof header;
  if (scratch.mappable == nullptr || source.size / MAPPED_MAX_RATIO > source.compressedSize ||
      source.size + source.compressedSize > WALK_MAPPABLE_BYTES / 2 ||
      !readWhole(source, header, count, source.position) || ZSTD_getFrameContentSize(header, count) != source.size) {
    return false;
  }
  const std::vector<EntryPiece> whole(1);  // from 0 in both
  return decodePieces(source, whole, out, 1, scratch.mappable);
}

}  // namespace

void openZstdStream(const EntrySource& source, EntryScratch& scratch, ZstdStream& stream) {
  stream = ZstdStream();
  stream.source = source;
  stream.scratch = &scratch;
}

int readZstdStream(ZstdStream& stream, void* buffer, std::size_t size) {
  const EntrySource& source = stream.source;
  EntryScratch& scratch = *stream.scratch;
  if (!stream.started) {
    if (!ensureDecoder(scratch) || ZSTD_isError(ZSTD_DCtx_reset(scratch.zstd, ZSTD_reset_session_only))) {
      return UNZ_INTERNALERROR;
    }
    (void)bufferOf(scratch.input, ZSTD_CHUNK_SIZE);
    stream.started = true;
  }
  // minizip gives out no more than the recorded size, and stops there.
  const std::uint64_t left = source.size - stream.produced;
  ZSTD_outBuffer output = {buffer, left < size ? static_cast<std::size_t>(left) : size, 0};
  while (output.pos == 0 && output.size > 0) {
    if (stream.inputAt == stream.inputEnd) {
      if (stream.consumed == source.compressedSize) {
        return 0;  // the data ran out before the recorded size: the caller says so
      }
      const std::uint64_t rest = source.compressedSize - stream.consumed;
      const std::size_t count = rest < ZSTD_CHUNK_SIZE ? static_cast<std::size_t>(rest) : ZSTD_CHUNK_SIZE;
      if (!readWhole(source, scratch.input.data(), count, source.position + stream.consumed)) {
        return UNZ_ERRNO;
      }
      stream.consumed += count;
      stream.inputAt = 0;
      stream.inputEnd = count;
    }
    ZSTD_inBuffer input = {scratch.input.data(), stream.inputEnd, stream.inputAt};
    const std::size_t result = ZSTD_decompressStream(scratch.zstd, &output, &input);
    stream.inputAt = input.pos;
    if (ZSTD_isError(result)) {
      return Z_DATA_ERROR;
    }
  }
  stream.crc = static_cast<std::uint32_t>(libdeflate_crc32(stream.crc, buffer, output.pos));
  stream.produced += output.pos;
  return static_cast<int>(output.pos);
}

int closeZstdStream(const ZstdStream& stream) {
  return stream.produced == stream.source.size && stream.crc != stream.source.crc ? UNZ_CRCERROR : UNZ_OK;
}

bool writeZstdDataDirect(const EntrySource& source, int out, EntryScratch& scratch) {
  if (!ensureDecoder(scratch)) {
    return false;
  }
  if (source.size <= ZSTD_CHUNK_SIZE && source.compressedSize <= ZSTD_CHUNK_SIZE) {
    return decodeBuffered(source, out, scratch);
  }
  if (decodeWholeFrame(source, out, scratch)) {
    return true;
  }
  // What one call did not decide, the chunks decode anew.
  if (ftruncate(out, 0) != 0 || pendingTerminationSignal() != 0) {
    return false;
  }
  ZstdStream stream;
  openZstdStream(source, scratch, stream);
  unsigned char* output = bufferOf(scratch.output, ZSTD_CHUNK_SIZE);
  for (;;) {
    if (pendingTerminationSignal() != 0) {
      return false;
    }
    const int count = readZstdStream(stream, output, ZSTD_CHUNK_SIZE);
    if (count < 0) {
      return false;
    }
    if (count == 0) {
      break;
    }
    if (!writeWhole(out, output, static_cast<std::size_t>(count))) {
      return false;
    }
  }
  return stream.produced == source.size && stream.crc == source.crc;
}

// libzstd also decodes the frame formats of its releases before 1.0 (0.5 to 0.7, of
// 2016), in 96 KB of code that every package would carry, for frames no ZIP writer makes:
// method 93 came to the ZIP format years after them. These definitions stand in for
// that code when the stub is linked against the static library, which then leaves it
// out: a frame of those formats fails as a damaged one. The library calls them only
// after it has recognised such a frame's magic number.
extern "C" {

namespace {

// Any of libzstd's error codes: ZSTD_isError holds for it.
constexpr std::size_t LEGACY_REFUSED = static_cast<std::size_t>(-1);

}  // namespace

#define SFX_REFUSE_ZSTD_LEGACY(version)                                                                               \
  std::size_t ZSTDv##version##_getFrameParams(void*, const void*, std::size_t) {                                      \
    return LEGACY_REFUSED;                                                                                            \
  }                                                                                                                   \
  void* ZSTDv##version##_createDCtx() {                                                                               \
    return nullptr;                                                                                                   \
  }                                                                                                                   \
  std::size_t ZSTDv##version##_freeDCtx(void*) {                                                                      \
    return 0;                                                                                                         \
  }                                                                                                                   \
  std::size_t ZSTDv##version##_decompress_usingDict(void*, void*, std::size_t, const void*, std::size_t, const void*, \
                                                    std::size_t) {                                                    \
    return LEGACY_REFUSED;                                                                                            \
  }                                                                                                                   \
  void ZSTDv##version##_findFrameSizeInfoLegacy(const void*, std::size_t, std::size_t* compressedSize,                \
                                                unsigned long long* decompressedBound) {                              \
    *compressedSize = LEGACY_REFUSED;                                                                                 \
    *decompressedBound = ZSTD_CONTENTSIZE_ERROR;                                                                      \
  }                                                                                                                   \
  void* ZBUFFv##version##_createDCtx() {                                                                              \
    return nullptr;                                                                                                   \
  }                                                                                                                   \
  std::size_t ZBUFFv##version##_freeDCtx(void*) {                                                                     \
    return 0;                                                                                                         \
  }                                                                                                                   \
  std::size_t ZBUFFv##version##_decompressInitDictionary(void*, const void*, std::size_t) {                           \
    return LEGACY_REFUSED;                                                                                            \
  }                                                                                                                   \
  std::size_t ZBUFFv##version##_decompressContinue(void*, void*, std::size_t*, const void*, std::size_t*) {           \
    return LEGACY_REFUSED;                                                                                            \
  }

SFX_REFUSE_ZSTD_LEGACY(05)
SFX_REFUSE_ZSTD_LEGACY(06)
SFX_REFUSE_ZSTD_LEGACY(07)

#undef SFX_REFUSE_ZSTD_LEGACY

}  // extern "C"
