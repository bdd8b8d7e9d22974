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
    stream->descriptor = descriptor;
    stream->arrival = archive.arrival;
    stream->size = endRecordViewLength(descriptor, archive.arrival, 0, static_cast<std::uint64_t>(info.st_size));
  }
  return stream;
}

// Fills the buffer from `at`: false at the end of the file or on an error.
bool refill(ArchiveStream& stream, std::uint64_t at) {
  if (!awaitFileBytes(stream.arrival, at, at + sizeof stream.buffer)) {
    stream.error = EIO;
    return false;
  }
  for (;;) {
    ssize_t done = pread(stream.descriptor, stream.buffer, sizeof stream.buffer, static_cast<off_t>(at));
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
      if (!awaitFileBytes(stream.arrival, at, at + (size - copied))) {
        stream.error = EIO;
        break;
      }
      ssize_t done = pread(stream.descriptor, out + copied, size - copied, static_cast<off_t>(at));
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
