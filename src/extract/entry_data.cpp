#include "extract/entry_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>

#include "common/termination.h"
#include "common/whole_io.h"
#include "extract/entry_pieces.h"
#include "extract/zip_format.h"
#include "extract/zstd_data.h"

namespace {

// Entries up to this size, compressed and inflated, are inflated in buffers of the
// thread's own; stored data goes through the input buffer in chunks of this size. Eight
// threads with two buffers each stay well within the stub's memory bound.
constexpr std::size_t BUFFERED_LIMIT = 256 * 1024;

// Deflate codes at best 258 bytes in two bits, so intact data inflates to no more than
// about 1032 times its size; the slack covers a block header's worth in short streams.
// An entry declaring more is damaged, and the chunked path finds that out at the end of
// its data, having written only what the data holds, where the mapped path would first
// allocate and fault in the whole declared size.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr std::uint64_t DEFLATE_RATIO_SLACK = 1024;

// Zstandard's densest block, a run of one byte, takes 4 bytes (a 3-byte block header and
// the byte) for at most 128 KiB (ZSTD_BLOCKSIZE_MAX); headers only lower the ratio.
constexpr std::uint64_t ZSTD_MAX_RATIO = (std::uint64_t{128} << 10) / 4;

}  // namespace

std::uint64_t largestDecodedSize(unsigned method, std::uint64_t compressedSize) {
  const std::uint64_t ratio = method == METHOD_ZSTD ? ZSTD_MAX_RATIO : DEFLATE_MAX_RATIO;
  if (compressedSize > (UINT64_MAX - DEFLATE_RATIO_SLACK) / ratio) {
    return UINT64_MAX;
  }
  return compressedSize * ratio + DEFLATE_RATIO_SLACK;
}

namespace {

bool readWhole(const EntrySource& source, unsigned char* bytes, std::size_t count, std::uint64_t at) {
  if (!awaitFileBytes(source.arrival, at, at + count)) {
    return false;  // the archive never arrived whole: minizip's stream fails on it too
  }
  // A file shorter than its directory says fails here: minizip reports it.
  return readFullyAt(source.archive, bytes, count, static_cast<off_t>(at));
}

// Grows the buffer to at least `size` bytes: a small entry touches no more memory than it needs.
unsigned char* bufferOf(std::vector<unsigned char>& buffer, std::size_t size) {
  if (buffer.size() < size) {
    buffer.resize(size);
  }
  return buffer.data();
}

bool ensureInflater(EntryScratch& scratch) {
  if (scratch.inflater == nullptr) {
    scratch.inflater = libdeflate_alloc_decompressor();
  }
  return scratch.inflater != nullptr;
}

// Allocates the blocks of a file about to be written in chunks, its size unchanged: ext4
// then allocates once rather than block by block as the writes come, about a tenth of
// their system time. A failure (a full disk, a file system without it) leaves it to the
// writes, which fail where they would have.
void reserveBlocks(int out, std::uint64_t size) {
  if (size > BUFFERED_LIMIT && size <= static_cast<std::uint64_t>(INT64_MAX)) {
    (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));  // only a speed-up
  }
}

bool copyStored(const EntrySource& source, int out, EntryScratch& scratch) {
  if (source.compressedSize != source.size) {
    return false;  // minizip reads the smaller of the two, and the walk then fails the entry
  }
  unsigned char* buffer =
      bufferOf(scratch.input, source.size < BUFFERED_LIMIT ? static_cast<std::size_t>(source.size) : BUFFERED_LIMIT);
  reserveBlocks(out, source.size);
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < source.size;) {
    if (pendingTerminationSignal() != 0) {
      return false;
    }
    const std::size_t count =
        source.size - done < BUFFERED_LIMIT ? static_cast<std::size_t>(source.size - done) : BUFFERED_LIMIT;
    if (!readWhole(source, buffer, count, source.position + done) || !writeWhole(out, buffer, count)) {
      return false;
    }
    crc = libdeflate_crc32(crc, buffer, count);
    done += count;
  }
  return crc == source.crc;
}

bool inflateBuffered(const EntrySource& source, int out, EntryScratch& scratch) {
  const std::size_t inputSize = static_cast<std::size_t>(source.compressedSize);
  const std::size_t size = static_cast<std::size_t>(source.size);
  unsigned char* input = bufferOf(scratch.input, inputSize);
  unsigned char* output = bufferOf(scratch.output, size);
  std::size_t produced = 0;
  if (!readWhole(source, input, inputSize, source.position) ||
      libdeflate_deflate_decompress_ex(scratch.inflater, input, inputSize, output, size, nullptr, &produced) !=
          LIBDEFLATE_SUCCESS ||
      produced != size || libdeflate_crc32(0, output, size) != source.crc) {
    return false;
  }
  return writeWhole(out, output, size);
}

// Inflates with zlib in chunks, summing the CRC-32 with libdeflate: for data that hardly
// compresses (stored blocks, which zlib copies as they come) and entries too large to
// map, where a mapping of the output would only add the zeroing of its pages.
bool inflateStreamed(const EntrySource& source, int out, EntryScratch& scratch) {
  unsigned char* input = bufferOf(scratch.input, BUFFERED_LIMIT);
  unsigned char* output = bufferOf(scratch.output, BUFFERED_LIMIT);
  z_stream stream = {};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return false;
  }
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  int status = Z_OK;
  bool failed = false;
  while (status != Z_STREAM_END && !failed) {
    if (pendingTerminationSignal() != 0) {
      failed = true;
      break;
    }
    if (stream.avail_in == 0 && consumed < source.compressedSize) {
      const std::size_t count = source.compressedSize - consumed < BUFFERED_LIMIT
                                    ? static_cast<std::size_t>(source.compressedSize - consumed)
                                    : BUFFERED_LIMIT;
      if (!readWhole(source, input, count, source.position + consumed)) {
        failed = true;
        break;
      }
      consumed += count;
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(count);
    }
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(BUFFERED_LIMIT);
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t count = BUFFERED_LIMIT - stream.avail_out;
    // No progress with all input given is a stream that ends too early.
    if ((status != Z_OK && status != Z_STREAM_END) || (count == 0 && status == Z_OK && stream.avail_in == 0 &&
                                                       consumed == source.compressedSize)) {
      failed = true;
      break;
    }
    produced += count;
    if (produced > source.size || !writeWhole(out, output, count)) {
      failed = true;
      break;
    }
    crc = libdeflate_crc32(crc, output, count);
  }
  (void)inflateEnd(&stream);  // frees; it has no verdict to give
  return !failed && produced == source.size && crc == source.crc;
}

// Inflates in one call from a mapping of the archive into a mapping of the output file,
// whose blocks are allocated first: a full disk then fails the allocation, and the
// stores into the mapping cannot fault for want of space.
bool inflateMapped(const EntrySource& source, int out, EntryScratch& scratch) {
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t lead = source.position % page;
  const std::uint64_t inputLength = lead + source.compressedSize;
  const std::uint64_t wanted = inputLength + source.size;
  if (scratch.mappable == nullptr || source.size == 0 || wanted < source.size ||
      !reserveMapping(*scratch.mappable, wanted)) {
    return false;
  }
  bool intact = false;
  void* input = MAP_FAILED;
  void* output = MAP_FAILED;
  if (awaitFileBytes(source.arrival, source.position, source.position + source.compressedSize) &&
      fallocate(out, 0, 0, static_cast<off_t>(source.size)) == 0) {
    input = mmap(nullptr, static_cast<std::size_t>(inputLength), PROT_READ, MAP_SHARED | MAP_POPULATE,
                 source.archive, static_cast<off_t>(source.position - lead));
    output = mmap(nullptr, static_cast<std::size_t>(source.size), PROT_READ | PROT_WRITE, MAP_SHARED, out, 0);
  }
  bool populated = false;
  if (output != MAP_FAILED) {
    // No read-ahead: a write fault would read in large folios, whose buffers ext4 marks
    // dirty again at every page written, which took 5 s of system time per GiB (against
    // 1 s so). The pages are then faulted in at once, with an error rather than a signal
    // should one fail; a kernel without that (before 5.14) faults them one by one into
    // the blocks already allocated.
    (void)madvise(output, static_cast<std::size_t>(source.size), MADV_RANDOM);  // a hint only
    populated = madvise(output, static_cast<std::size_t>(source.size), MADV_POPULATE_WRITE) == 0 || errno == EINVAL;
  }
  if (input != MAP_FAILED && output != MAP_FAILED && populated) {
    std::size_t produced = 0;
    intact = libdeflate_deflate_decompress_ex(scratch.inflater, static_cast<unsigned char*>(input) + lead,
                                              static_cast<std::size_t>(source.compressedSize), output,
                                              static_cast<std::size_t>(source.size), nullptr,
                                              &produced) == LIBDEFLATE_SUCCESS &&
             produced == source.size &&
             libdeflate_crc32(0, output, static_cast<std::size_t>(source.size)) == source.crc;
  }
  if (output != MAP_FAILED) {
    (void)munmap(output, static_cast<std::size_t>(source.size));  // the pages stay in the file
  }
  if (input != MAP_FAILED) {
    (void)munmap(input, static_cast<std::size_t>(inputLength));  // read only
  }
  scratch.mappable->fetch_add(wanted);
  return intact;
}

// A deflated entry of one stream, the way its sizes suit best.
bool inflateDirect(const EntrySource& source, int out, EntryScratch& scratch) {
  if (!ensureInflater(scratch)) {
    return false;
  }
  if (source.size <= BUFFERED_LIMIT && source.compressedSize <= BUFFERED_LIMIT) {
    return inflateBuffered(source, out, scratch);
  }
  // Data that compressed by less than a tenth is mostly stored blocks; and an address
  // space of 32 bits holds no mapping of 2 GiB or more.
  const bool hardlyCompresses = source.compressedSize / 9 >= source.size / 10;
  if (hardlyCompresses || source.size > largestDecodedSize(METHOD_DEFLATED, source.compressedSize) || source.size > SIZE_MAX / 2 ||
      source.compressedSize > SIZE_MAX / 2) {
    // Only for sizes the archive's own bytes bear out: no reservation for a size a damaged
    // entry claims.
    if (hardlyCompresses) {
      reserveBlocks(out, source.size);
    }
    return inflateStreamed(source, out, scratch);
  }
  // Without room to map, in chunks; damaged data fails both, and minizip's stream decides.
  return inflateMapped(source, out, scratch) || inflateStreamed(source, out, scratch);
}

}  // namespace

bool reserveMapping(std::atomic<std::uint64_t>& mappable, std::uint64_t bytes) {
  std::uint64_t left = mappable.load();
  do {
    if (left < bytes) {
      return false;
    }
  } while (!mappable.compare_exchange_weak(left, left - bytes));
  return true;
}

void releaseEntryScratch(EntryScratch& scratch) {
  libdeflate_free_decompressor(scratch.inflater);
  scratch.inflater = nullptr;
  ZSTD_freeDCtx(scratch.zstd);
  scratch.zstd = nullptr;
  std::vector<unsigned char>().swap(scratch.input);
  std::vector<unsigned char>().swap(scratch.output);
}

bool writeEntryDataDirect(const EntrySource& source, int out, EntryScratch& scratch) {
  if (source.archive < 0) {
    return false;
  }
  if (source.method == METHOD_STORED) {
    return copyStored(source, out, scratch);
  }
  if ((source.method != METHOD_DEFLATED && source.method != METHOD_ZSTD) || pendingTerminationSignal() != 0) {
    return false;
  }
  // Pieces that do not decode as the index says leave the entry to the ways below,
  // which read it as the one stream it is for every reader.
  if (source.pieces != nullptr && !source.pieces->empty()) {
    if (decodePieces(source, *source.pieces, out, source.pieceThreads, scratch.mappable)) {
      return true;
    }
    if (ftruncate(out, 0) != 0 || pendingTerminationSignal() != 0) {
      return false;
    }
  }
  return source.method == METHOD_ZSTD ? writeZstdDataDirect(source, out, scratch) : inflateDirect(source, out, scratch);
}
