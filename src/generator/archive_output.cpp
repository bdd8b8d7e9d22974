#include "generator/archive_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "generator/descriptor_io.h"

namespace {

// Far more than minizip's own 64 KiB blocks and than the entries of a tree of small files.
constexpr std::size_t OUTPUT_BUFFER_SIZE = std::size_t{1} << 20;

ArchiveOutput& outputOf(voidpf opaque) {
  return *static_cast<ArchiveOutput*>(opaque);
}

bool writeAt(ArchiveOutput& output, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
  if (!writeFullyAt(output.fd, bytes, size, static_cast<off_t>(offset))) {
    output.error = errno;
    return false;
  }
  return true;
}

bool flush(ArchiveOutput& output) {
  bool written = output.buffered == 0 || writeAt(output, output.buffer.data(), output.buffered, output.bufferStart);
  output.buffered = 0;
  return written;
}

voidpf ZCALLBACK openOutput(voidpf opaque, const void* /*path*/, int /*mode*/) {
  ArchiveOutput& output = outputOf(opaque);
  if (output.fd < 0) {
    output.error = EBADF;
    return nullptr;
  }
  // The archive is the file's only content, whatever it held before.
  if (ftruncate(output.fd, 0) != 0) {
    output.error = errno;
    return nullptr;
  }
  output.buffer.resize(OUTPUT_BUFFER_SIZE);
  return &output;
}

uLong ZCALLBACK readOutput(voidpf /*opaque*/, voidpf /*stream*/, void* /*bytes*/, uLong /*size*/) {
  return 0;  // the writer never reads what it writes
}

uLong ZCALLBACK writeOutput(voidpf opaque, voidpf /*stream*/, const void* bytes, uLong size) {
  ArchiveOutput& output = outputOf(opaque);
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  // The buffer holds one stretch of the file: a write elsewhere, or one that would
  // overflow it, first sends that stretch to the file.
  bool inside = output.position >= output.bufferStart && output.position <= output.bufferStart + output.buffered &&
                output.position - output.bufferStart + size <= output.buffer.size();
  if (!inside) {
    if (!flush(output)) {
      return 0;
    }
    output.bufferStart = output.position;
  }
  if (size >= output.buffer.size()) {
    if (!writeAt(output, data, size, output.position)) {
      return 0;
    }
  } else {
    std::size_t at = static_cast<std::size_t>(output.position - output.bufferStart);
    std::memcpy(output.buffer.data() + at, data, size);
    output.buffered = at + size > output.buffered ? at + size : output.buffered;
  }
  output.position += size;
  output.end = output.position > output.end ? output.position : output.end;
  return size;
}

ZPOS64_T ZCALLBACK tellOutput(voidpf opaque, voidpf /*stream*/) {
  return outputOf(opaque).position;
}

long ZCALLBACK seekOutput(voidpf opaque, voidpf /*stream*/, ZPOS64_T offset, int origin) {
  ArchiveOutput& output = outputOf(opaque);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      output.position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      output.position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      output.position = output.end + offset;
      return 0;
    default:
      return -1;
  }
}

int ZCALLBACK closeOutput(voidpf opaque, voidpf /*stream*/) {
  ArchiveOutput& output = outputOf(opaque);
  bool written = flush(output);
  output.buffer = std::vector<unsigned char>();
  return written ? 0 : -1;
}

int ZCALLBACK outputError(voidpf opaque, voidpf /*stream*/) {
  return outputOf(opaque).error;
}

}  // namespace

zlib_filefunc64_def archiveOutputFunctions(ArchiveOutput& output) {
  zlib_filefunc64_def functions;
  functions.zopen64_file = openOutput;
  functions.zread_file = readOutput;
  functions.zwrite_file = writeOutput;
  functions.ztell64_file = tellOutput;
  functions.zseek64_file = seekOutput;
  functions.zclose_file = closeOutput;
  functions.zerror_file = outputError;
  functions.opaque = &output;
  return functions;
}
