#include "extract/archive_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "extract/end_record_view.h"

namespace {

// As large as the stdio buffer minizip reads through by default: it reads each record
// in small pieces and seeks between the directory and the local headers.
constexpr std::size_t STREAM_BUFFER_SIZE = 4096;

struct ArchiveStream {
  int descriptor = -1;
  FileArrival* arrival = nullptr;
  std::uint64_t start = 0;  // of the archive in the file; `size` and positions count from it
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::uint64_t bufferAt = 0;
  std::size_t buffered = 0;
  int error = 0;
  unsigned char buffer[STREAM_BUFFER_SIZE];
};

extern "C" voidpf openStream(voidpf opaque, const void*, int) {
  const SharedArchive& archive = *static_cast<const SharedArchive*>(opaque);
  const int descriptor = archive.descriptor;
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0) {
    return nullptr;
  }
  ArchiveStream* stream = new (std::nothrow) ArchiveStream;
  if (stream != nullptr) {
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t start = archive.start < fileSize ? archive.start : fileSize;
    const std::uint64_t length = archive.length < fileSize - start ? archive.length : fileSize - start;
    stream->descriptor = descriptor;
    stream->arrival = archive.arrival;
    stream->start = start;
    stream->size = endRecordViewLength(descriptor, archive.arrival, start, length);
  }
  return stream;
}

// Fills the buffer from `at`: false at the end of the file or on an error.
bool refill(ArchiveStream& stream, std::uint64_t at) {
  const std::uint64_t left = at < stream.size ? stream.size - at : 0;
  const std::size_t wanted = left < sizeof stream.buffer ? static_cast<std::size_t>(left) : sizeof stream.buffer;
  if (wanted == 0) {
    return false;  // the end of the archive
  }
  if (!awaitFileBytes(stream.arrival, stream.start + at, stream.start + at + wanted)) {
    stream.error = EIO;
    return false;
  }
  for (;;) {
    ssize_t done = pread(stream.descriptor, stream.buffer, wanted, static_cast<off_t>(stream.start + at));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done < 0) {
      stream.error = errno;
    }
    stream.bufferAt = at;
    stream.buffered = done > 0 ? static_cast<std::size_t>(done) : 0;
    return done > 0;
  }
}

extern "C" uLong readStream(voidpf, voidpf handle, void* target, uLong size) {
  ArchiveStream& stream = *static_cast<ArchiveStream*>(handle);
  unsigned char* out = static_cast<unsigned char*>(target);
  uLong copied = 0;
  while (copied < size) {
    const std::uint64_t at = stream.position;
    if (at >= stream.bufferAt && at < stream.bufferAt + stream.buffered) {
      std::size_t offset = static_cast<std::size_t>(at - stream.bufferAt);
      std::size_t count = stream.buffered - offset;
      if (count > size - copied) {
        count = size - copied;
      }
      std::memcpy(out + copied, stream.buffer + offset, count);
      copied += count;
      stream.position += count;
      continue;
    }
    if (size - copied >= sizeof stream.buffer) {
      // Large reads (minizip's 16 KiB of entry data) bypass the buffer.
      const std::uint64_t left = at < stream.size ? stream.size - at : 0;
      const std::size_t wanted = left < size - copied ? static_cast<std::size_t>(left) : size - copied;
      if (wanted == 0) {
        break;  // the end of the archive
      }
      if (!awaitFileBytes(stream.arrival, stream.start + at, stream.start + at + wanted)) {
        stream.error = EIO;
        break;
      }
      ssize_t done = pread(stream.descriptor, out + copied, wanted, static_cast<off_t>(stream.start + at));
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done <= 0) {
        stream.error = done < 0 ? errno : 0;
        break;
      }
      copied += static_cast<uLong>(done);
      stream.position += static_cast<std::uint64_t>(done);
      continue;
    }
    if (!refill(stream, at)) {
      break;
    }
  }
  return copied;
}

extern "C" uLong writeStream(voidpf, voidpf, const void*, uLong) {
  return 0;  // the archive is only read
}

extern "C" ZPOS64_T tellStream(voidpf, voidpf handle) {
  return static_cast<ArchiveStream*>(handle)->position;
}

extern "C" long seekStream(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  ArchiveStream& stream = *static_cast<ArchiveStream*>(handle);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = stream.position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    base = stream.size;
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  // minizip hands a relative seek back (over an extra field it read) as the unsigned
  // two's complement of the distance.
  const std::int64_t delta = static_cast<std::int64_t>(offset);
  if (origin == ZLIB_FILEFUNC_SEEK_CUR && delta < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    if (back > base) {
      return -1;
    }
    stream.position = base - back;
    return 0;
  }
  if (offset > UINT64_MAX - base) {
    return -1;
  }
  stream.position = base + offset;
  return 0;
}

extern "C" int closeStream(voidpf, voidpf handle) {
  delete static_cast<ArchiveStream*>(handle);  // the descriptor is the walk's
  return 0;
}

extern "C" int streamError(voidpf, voidpf handle) {
  return static_cast<ArchiveStream*>(handle)->error;
}

}  // namespace

zlib_filefunc64_def sharedArchiveFunctions(const SharedArchive* archive) {
  zlib_filefunc64_def functions;
  functions.zopen64_file = openStream;
  functions.zread_file = readStream;
  functions.zwrite_file = writeStream;
  functions.ztell64_file = tellStream;
  functions.zseek64_file = seekStream;
  functions.zclose_file = closeStream;
  functions.zerror_file = streamError;
  functions.opaque = const_cast<SharedArchive*>(archive);  // minizip's type; only read
  return functions;
}
