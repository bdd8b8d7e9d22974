/*
 * Gives minizip read access to one byte range of a file, with positions counted from the start of
 * that range. Opening cuts the range to the file's size, then to the end of its end record, and
 * keeps it beside a stdio stream in a heap object that becomes minizip's handle. Reading, telling
 * and seeking store no position of their own: they work from the stream's, less the range's start.
 * Closing releases both the stream and the object.
 */
#include "extract/archive_window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "extract/end_record_view.h"

namespace {

struct WindowStream {
  FILE* file;
  ArchiveWindow range;
};

voidpf ZCALLBACK openWindow(voidpf opaque, const void* filename, int mode) {
  // Only ever read: a mode that would create or modify the file is refused here, so
  // nothing that inspects a package can write to it.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ ||
      (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0 || filename == nullptr) {
    return nullptr;
  }
  FILE* file = std::fopen(static_cast<const char*>(filename), "rb");
  if (file == nullptr) {
    return nullptr;
  }
  // The cuts below are made on a copy, so the caller's window, or the shared WHOLE_FILE, keeps its
  // values.
  ArchiveWindow range = *static_cast<const ArchiveWindow*>(opaque);
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || range.start < 0 || range.start > info.st_size ||
      fseeko(file, range.start, SEEK_SET) != 0) {
    (void)std::fclose(file);  // read-only: nothing lost
    return nullptr;
  }
  // The start was checked against the file's size above, so the difference cannot be negative. In
  // a file of 1000 bytes, a start of 400 and a length of 700 leave 600.
  range.length = std::min(range.length, info.st_size - range.start);
  range.length = static_cast<off_t>(endRecordViewLength(fileno(file), nullptr, static_cast<std::uint64_t>(range.start),
                                                        static_cast<std::uint64_t>(range.length)));
  // A failed allocation must come back as nullptr: an exception would have to pass through
  // minizip's C code.
  WindowStream* stream = new (std::nothrow) WindowStream{file, range};
  if (stream == nullptr) {
    (void)std::fclose(file);  // read-only: nothing lost
  }
  return stream;
}

uLong ZCALLBACK readWindow(voidpf, voidpf streamHandle, void* buffer, uLong size) {
  WindowStream& stream = *static_cast<WindowStream*>(streamHandle);
  // A failed ftello gives -1, which makes the position negative, so nothing is read.
  off_t position = ftello(stream.file) - stream.range.start;
  if (position < 0 || position >= stream.range.length) {
    return 0;
  }
  off_t left = stream.range.length - position;
  // Compared in 64 bits before narrowing, since uLong may be smaller than off_t. At position 90 of
  // a 100-byte window, a request for 16 bytes reads 10.
  uLong count = static_cast<std::uint64_t>(left) < size ? static_cast<uLong>(left) : size;
  return static_cast<uLong>(std::fread(buffer, 1, count, stream.file));
}

uLong ZCALLBACK writeWindow(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T ZCALLBACK tellWindow(voidpf, voidpf streamHandle) {
  WindowStream& stream = *static_cast<WindowStream*>(streamHandle);
  off_t position = ftello(stream.file);
  // Also catches ftello's own -1, as the start is never negative.
  if (position < stream.range.start) {
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(position - stream.range.start);
}

long ZCALLBACK seekWindow(voidpf, voidpf streamHandle, ZPOS64_T offset, int origin) {
  WindowStream& stream = *static_cast<WindowStream*>(streamHandle);
  // minizip hands relative offsets over as unsigned two's complement values.
  std::int64_t delta = static_cast<std::int64_t>(offset);
  std::int64_t target = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      target = delta;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target = (ftello(stream.file) - stream.range.start) + delta;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      target = stream.range.length + delta;
      break;
    default:
      return -1;
  }
  // The end itself is a valid target, so a seek to the end followed by a tell yields the window's
  // length. From the end of a 100-byte window, a delta of -4 gives 96, while 1 is refused.
  if (target < 0 || target > stream.range.length) {
    return -1;
  }
  return fseeko(stream.file, stream.range.start + target, SEEK_SET) == 0 ? 0 : -1;
}

int ZCALLBACK closeWindow(voidpf, voidpf streamHandle) {
  WindowStream* stream = static_cast<WindowStream*>(streamHandle);
  int result = std::fclose(stream->file);
  delete stream;
  return result;
}

// Lets minizip tell a short read at the window's end from a failed one: reaching the end does not
// set ferror.
int ZCALLBACK errorWindow(voidpf, voidpf streamHandle) {
  return std::ferror(static_cast<WindowStream*>(streamHandle)->file);
}

// Every byte of the file from its first on.
const ArchiveWindow WHOLE_FILE = {0, std::numeric_limits<off_t>::max()};

}  // namespace

unzFile openArchiveWindow(const std::string& path, const ArchiveWindow& window) {
  zlib_filefunc64_def functions;
  functions.zopen64_file = openWindow;
  functions.zread_file = readWindow;
  functions.zwrite_file = writeWindow;
  functions.ztell64_file = tellWindow;
  functions.zseek64_file = seekWindow;
  functions.zclose_file = closeWindow;
  functions.zerror_file = errorWindow;
  // minizip keeps this pointer for the handle's whole life; the caller owns the window.
  functions.opaque = const_cast<ArchiveWindow*>(&window);
  return unzOpen2_64(path.c_str(), &functions);
}

unzFile openArchiveFile(const std::string& path) {
  return openArchiveWindow(path, WHOLE_FILE);
}
