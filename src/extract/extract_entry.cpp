#include "extract/extract_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <zlib.h>

#include "common/little_endian.h"
#include "common/termination.h"
#include "common/visible_text.h"
#include "common/whole_io.h"
#include "extract/entry_name.h"
#include "extract/entry_pieces.h"
#include "extract/entry_reader.h"
#include "extract/zip_format.h"

namespace {

// Names no longer than this are read in one call into a buffer on the stack; longer ones
// are read again into a buffer sized from the recorded name length.
constexpr std::size_t SHORT_NAME_SIZE = 256;
// Extra fields up to this size are read in the same call; most records carry a few dozen bytes.
constexpr std::size_t SHORT_EXTRA_SIZE = 256;

// Inflated data goes out in chunks of this size, one write each. 8 KiB was about 15%
// slower on large entries; 64 KiB beat 256 KiB and 1 MiB, which cost more system time
// and fall out of the cache before the CRC pass reads them (figures in bench/README.md).
#ifndef SFX_EXTRACT_COPY_BUFFER_SIZE
#define SFX_EXTRACT_COPY_BUFFER_SIZE (64 * 1024)  // the benchmark builds other sizes to compare
#endif
constexpr std::size_t COPY_BUFFER_SIZE = SFX_EXTRACT_COPY_BUFFER_SIZE;

// Only '/' separates: a name holding a backslash is refused before any path is made.
// Index of the base name: just after the last '/', or 0.
std::size_t baseNameStart(const std::string& name) {
  std::size_t at = name.rfind('/');
  return at == std::string::npos ? 0 : at + 1;
}

// True after the line that says why the entry named `name` is skipped; false when it is
// not.
bool skipsRefusedName(const std::string& name, EntryLog& log) {
  switch (entryNameRefusal(name)) {
    case EntryNameRefusal::NONE:
      return false;
    case EntryNameRefusal::LEAVES_EXTRACTION_DIR:
      logLine(log, "skipping %s: the path leads outside the extraction directory\n", visibleText(name).c_str());
      log.problem = "unsafe name; the stub skips it";
      return true;
    case EntryNameRefusal::HOLDS_BACKSLASH:
      logLine(log, "skipping %s: the name holds a backslash, which other systems write between directories\n",
              visibleText(name).c_str());
      log.problem = "a backslash in its name; the stub skips it";
      return true;
  }
  return false;
}

// `pattern` filled with one number.
std::string problemText(const char* pattern, long long value) {
  char text[128];
  (void)std::snprintf(text, sizeof text, pattern, value);  // every pattern fits
  return text;
}
std::string problemText(const char* pattern, unsigned long long first, unsigned long long second) {
  char text[128];
  (void)std::snprintf(text, sizeof text, pattern, first, second);  // every pattern fits
  return text;
}

// Closes the entry's data after a failure that is reported already.
void abandonEntryData(EntryReader& reader) {
  (void)closeEntryReader(reader);  // the entry has failed; its CRC verdict adds nothing
}

// Opens as fopen "wb" would (created with `context.newFileMode`, an existing file
// truncated), on a bare descriptor: chunks are written whole, one write each, and the
// date and mode are set through it, so no stdio buffer and no second path lookup per
// entry. Opened for reading too where it can be, for the direct data path's mapping.
// -1 with errno set on failure; `existed` tells whether the file was there before.
int openOutputFile(const std::string& name, const EntryContext& context, bool& existed) {
  const int create = O_CREAT | O_EXCL | O_CLOEXEC;
  const int dir = context.extractionDir;
  int out = openat(dir, name.c_str(), O_RDWR | create, context.newFileMode);
  existed = out < 0 && errno == EEXIST;
  if (existed && !context.newFilesOnly) {
    out = openat(dir, name.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (out < 0 && errno == EACCES) {
      out = openat(dir, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // one we may write but not read
    }
  }
  return out;
}

int createOutputFile(const std::string& name, const EntryContext& context, EntryLog& log, bool& existed) {
  int out = openOutputFile(name, context, existed);
  std::size_t base = baseNameStart(name);
  if (out < 0 && !existed && base > 0) {
    (void)makeEntryDirPath(context.extractionDir, name.substr(0, base - 1), log);  // the second open tells
    out = openOutputFile(name, context, existed);
  }
  if (out >= 0 && !existed) {
    log.createdFile = true;
  }
  return out;
}

// Streams the open entry into `out` (nowhere when -1). 0, or the failure's code after its message.
int copyEntryData(EntryReader& reader, int out, const unz_file_info64& info, std::uint64_t& written, EntryLog& log) {
  std::size_t bufferSize = COPY_BUFFER_SIZE;
  if (info.uncompressed_size < bufferSize) {
    bufferSize = static_cast<std::size_t>(info.uncompressed_size) + 1;
  }
  char* buffer = static_cast<char*>(malloc(bufferSize));
  if (buffer == nullptr) {
    logLine(log, "Error allocating memory\n");
    return UNZ_INTERNALERROR;
  }
  int result = 0;
  for (;;) {
    // A run asked to end stops mid-entry; the caller sees the signal, so no message.
    if (pendingTerminationSignal() != 0) {
      result = UNZ_ERRNO;
      break;
    }
    int count = readEntryReader(reader, buffer, static_cast<unsigned>(bufferSize));
    if (count < 0) {
      logLine(log, "error %d with zipfile in unzReadCurrentFile\n", count);
      log.problem = problemText("reading or inflating fails (error %lld)", count);
      logLine(log, "error in entry %s: %s\n", visibleText(log.name).c_str(), log.problem.c_str());
      result = count;
      break;
    }
    if (count == 0) {
      break;
    }
    // The check mode reads the data to its end and writes it nowhere.
    if (out >= 0 && !writeWhole(out, buffer, static_cast<std::size_t>(count))) {
      log.problem = "its file cannot be written";
      logLine(log, "error in writing extracted file\n");
      result = UNZ_ERRNO;
      break;
    }
    written += static_cast<std::uint64_t>(count);
  }
  free(buffer);
  return result;
}

// The line of an entry that cannot be opened, in the shape minizip's own refusals print
// in, and the one that names it.
int refuseEntryData(int code, const std::string& problem, EntryLog& log) {
  logLine(log, "error %d with zipfile in unzOpenCurrentFilePassword\n", code);
  logLine(log, "error in entry %s: %s\n", visibleText(log.name).c_str(), problem.c_str());
  log.problem = problem;
  return code;
}

// An entry whose file is complete but whose data is not what was recorded: the file is
// removed, so that no damaged file stays looking whole among the good ones (with its
// recorded date, after --sfx-extract-only). Returns `code`.
int failDamagedFile(const std::string& problem, int code, const EntryContext& context, EntryLog& log) {
  log.problem = problem;
  if (context.check != nullptr) {
    return code;
  }
  // Only a file of this run's making is there to remove: the extraction directory held
  // nothing of anyone else's.
  const bool removed = unlinkat(context.extractionDir, log.name.c_str(), 0) == 0;
  if (removed) {
    log.createdFile = false;
  }
  logLine(log, "error in entry %s: %s%s\n", visibleText(log.name).c_str(), problem.c_str(),
          removed ? "; its file is removed" : "");
  return code;
}

}  // namespace

namespace {

// The UTF-8 name of the Unicode path field in `extra`, when it vouches for the header's
// `rawName`; empty otherwise.
std::string unicodePathName(const unsigned char* extra, std::size_t extraSize, const char* rawName,
                            std::size_t rawSize) {
  constexpr std::size_t HEADER = 4;
  constexpr std::size_t LEAD = 5;  // the version byte and the name's CRC-32
  for (std::size_t at = 0; at + HEADER <= extraSize;) {
    const std::size_t id = readLittleEndian(extra + at, 2);
    const std::size_t size = readLittleEndian(extra + at + 2, 2);
    at += HEADER;
    if (size > extraSize - at) {
      return std::string();
    }
    const unsigned char* field = extra + at;
    if (id == UNICODE_PATH_EXTRA_ID && size > LEAD && field[0] == UNICODE_PATH_VERSION &&
        readLittleEndian(field + 1, 4) ==
            crc32(0L, reinterpret_cast<const Bytef*>(rawName), static_cast<uInt>(rawSize))) {
      std::string name(reinterpret_cast<const char*>(field + LEAD), size - LEAD);
      return name.find('\0') == std::string::npos ? name : std::string();
    }
    at += size;
  }
  return std::string();
}

// The entry's piece index, when its central record holds a well-formed one; `pieces`
// stays empty otherwise, and for entries the direct data path does not take. The record's
// extra fields are read here at the record's place: minizip's own reading of them ends
// in a seek back by a negative offset held in an unsigned long, which fails in a 32-bit
// process.
void readEntryPieces(unzFile archive, const unz_file_info64& info, const EntryContext& context,
                     std::vector<EntryPiece>& pieces) {
  constexpr std::size_t SMALLEST_INDEX_FIELD = EXTRA_FIELD_HEADER_SIZE + PIECE_INDEX_HEAD_SIZE + 2 * PIECE_RECORD_SIZE;
  constexpr std::size_t NAME_LENGTH_AT = 28;
  constexpr std::size_t EXTRA_LENGTH_AT = 30;
  if (context.scratch == nullptr || context.archive < 0 || (info.compression_method != METHOD_DEFLATED && info.compression_method != METHOD_ZSTD) ||
      info.size_file_extra < SMALLEST_INDEX_FIELD) {
    return;
  }
  const std::uint64_t record = unzGetOffset64(archive);
  unsigned char fixed[CENTRAL_RECORD_SIZE];
  std::vector<unsigned char> extra(info.size_file_extra);
  const std::uint64_t extraAt = record + CENTRAL_RECORD_SIZE + info.size_filename;
  if (!awaitFileBytes(context.arrival, record, extraAt + extra.size()) ||
      !readFullyAt(context.archive, fixed, sizeof fixed, static_cast<off_t>(record)) ||
      std::memcmp(fixed, CENTRAL_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0 ||
      readLittleEndian(fixed + NAME_LENGTH_AT, 2) != info.size_filename ||
      readLittleEndian(fixed + EXTRA_LENGTH_AT, 2) != info.size_file_extra ||
      !readFullyAt(context.archive, extra.data(), extra.size(), static_cast<off_t>(extraAt))) {
    return;
  }
  (void)readPieceIndex(extra.data(), extra.size(), info.compressed_size, info.uncompressed_size,
                       pieces);  // none found: the entry is one piece
}

}  // namespace

int readEntryRecord(unzFile archive, unz_file_info64& info, std::string& name) {
  char shortName[SHORT_NAME_SIZE];
  unsigned char shortExtra[SHORT_EXTRA_SIZE];
  int result = unzGetCurrentFileInfo64(archive, &info, shortName, sizeof(shortName), shortExtra, sizeof(shortExtra),
                                       nullptr, 0);
  if (result != UNZ_OK) {
    return result;
  }
  const char* rawName = shortName;
  const unsigned char* extra = shortExtra;
  std::string wholeName;
  std::vector<unsigned char> wholeExtra;
  if (info.size_filename >= sizeof(shortName) || info.size_file_extra > sizeof(shortExtra)) {
    wholeName.assign(info.size_filename + 1, '\0');
    wholeExtra.resize(info.size_file_extra + 1);
    result = unzGetCurrentFileInfo64(archive, &info, &wholeName[0], wholeName.size(), wholeExtra.data(),
                                     wholeExtra.size(), nullptr, 0);
    if (result != UNZ_OK) {
      return result;
    }
    rawName = wholeName.c_str();
    extra = wholeExtra.data();
  }
  name = unicodePathName(extra, static_cast<std::size_t>(info.size_file_extra), rawName,
                         static_cast<std::size_t>(info.size_filename));
  if (name.empty()) {
    // minizip terminated it (the buffer was larger than the name); a NUL inside ends it.
    name.assign(rawName, strnlen(rawName, static_cast<std::size_t>(info.size_filename)));
  }
  return UNZ_OK;
}

int makeEntryDir(int dir, const std::string& path) {
  return mkdirat(dir, path.c_str(), ENTRY_DIR_MODE);
}

namespace {

int makeLoggedEntryDir(int dir, const std::string& path, EntryLog& log) {
  const int made = makeEntryDir(dir, path);
  if (made == 0) {
    logCreatedDir(log, path);
  }
  return made;
}

}  // namespace

int makeEntryDirPath(int dir, const std::string& path, EntryLog& log) {
  if (path.empty()) {
    return 0;
  }
  std::string copy = path;
  if (copy.back() == '/') {
    copy.pop_back();
  }
  if (makeLoggedEntryDir(dir, copy, log) == 0) {
    return 1;
  }
  // A leading separator is no split point: there is no empty directory to create.
  for (std::size_t at = 1; at <= copy.size(); ++at) {
    if (at < copy.size() && copy[at] != '/') {
      continue;
    }
    std::string prefix = copy.substr(0, at);
    if (makeLoggedEntryDir(dir, prefix, log) != 0 && errno == ENOENT) {
      logLine(log, "couldn't create directory %s\n", visibleText(prefix).c_str());
      return 0;
    }
  }
  return 1;
}

namespace {

// The entry's recorded date and time, read as local time of this machine.
time_t entryTime(const tm_unz& date) {
  struct tm local = {};
  local.tm_sec = static_cast<int>(date.tm_sec);
  local.tm_min = static_cast<int>(date.tm_min);
  local.tm_hour = static_cast<int>(date.tm_hour);
  local.tm_mday = static_cast<int>(date.tm_mday);
  local.tm_mon = static_cast<int>(date.tm_mon);
  int year = static_cast<int>(date.tm_year);
  local.tm_year = year > 1900 ? year - 1900 : year;
  local.tm_isdst = -1;  // mktime decides whether daylight saving time applied then
  return mktime(&local);
}

}  // namespace

void applyEntryTime(int file, const tm_unz& date) {
  const time_t when = entryTime(date);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  (void)futimens(file, times);  // a date that cannot be set leaves the file intact
}

namespace {

// A directory entry: its directory made, or judged in the check mode. A directory entry
// may come before the entries of its parents; its directory is still wanted, empty ones
// included. 0, or UNZ_ERRNO after its lines.
int extractDirectoryEntry(const std::string& name, const EntryContext& context, EntryLog& log) {
  if (context.check != nullptr) {
    log.problem = checkEntryPath(context.check->tree, name, EntryKind::DIRECTORY);
    return log.problem.empty() ? 0 : UNZ_ERRNO;
  }
  bool reported = false;
  int why = 0;
  const int dir = context.extractionDir;
  if (makeLoggedEntryDir(dir, name, log) != 0) {
    why = errno;
    if (why == ENOENT) {
      reported = makeEntryDirPath(dir, name, log) == 0;  // 0 only after its own message
      why = errno;
    }
  }
  // An existing directory is fine; anything else leaves the payload without it. (The
  // structure check refuses an empty name, which would be the extraction directory.)
  struct stat made = {};
  const bool found = fstatat(dir, name.c_str(), &made, 0) == 0;
  if (found && S_ISDIR(made.st_mode)) {
    return 0;
  }
  log.problem = std::string("its directory cannot be made: ") +
                (found ? "an earlier entry wrote a file there" : std::strerror(why));
  if (!reported) {
    logLine(log, "couldn't create directory %s\n", visibleText(name).c_str());
  }
  logLine(log, "error in entry %s: %s\n", visibleText(name).c_str(), log.problem.c_str());
  return UNZ_ERRNO;
}

// Refused before any data is read, in the shape of minizip's own refusals: no password
// is ever given, so minizip would inflate encrypted bytes as they stand, and it hands
// out other methods' data raw, without a CRC check. The generator's list and verify
// name the reason. UNZ_OK when the data may be read, else UNZ_BADZIPFILE after its lines.
int refuseUnreadableData(const unz_file_info64& info, EntryLog& log) {
  if (log.encrypted) {
    return refuseEntryData(UNZ_BADZIPFILE, "encrypted; the stub supplies no password", log);
  }
  if (!isReadableMethod(info.compression_method)) {
    return refuseEntryData(
        UNZ_BADZIPFILE,
        problemText("compressed with method %lld; the stub unpacks only stored, deflated and Zstandard entries",
                    static_cast<long long>(info.compression_method)),
        log);
  }
  return UNZ_OK;
}

// The open entry's output file, in `out`; in the check mode its path judged instead, and
// `out` stays -1. UNZ_OK; else the entry's result after its lines (ENTRY_FILE_EXISTS
// without any), the reader closed.
int openEntryOutput(const std::string& name, const unz_file_info64& info, EntryReader& reader,
                    const EntryContext& context, EntryLog& log, int& out) {
  out = -1;
  if (context.check != nullptr) {
    const std::uint32_t attributes = static_cast<std::uint32_t>(info.external_fa);
    log.problem = checkEntryPath(context.check->tree, name,
                                 writtenFileKind(static_cast<unsigned>(info.version), attributes));
    if (!log.problem.empty()) {
      abandonEntryData(reader);
      return UNZ_ERRNO;
    }
    return UNZ_OK;
  }
  bool existed = false;
  out = createOutputFile(name, context, log, existed);
  if (out >= 0) {
    return UNZ_OK;
  }
  if (existed && context.newFilesOnly) {
    abandonEntryData(reader);
    return ENTRY_FILE_EXISTS;
  }
  log.problem = std::string("its file cannot be made: ") + std::strerror(errno);
  logLine(log, "error opening %s\n", visibleText(name).c_str());
  logLine(log, "error in entry %s: %s\n", visibleText(name).c_str(), log.problem.c_str());
  const int closed = closeEntryReader(reader);
  if (closed != UNZ_OK) {
    logLine(log, "error %d with zipfile in unzCloseCurrentFile\n", closed);
    return closed;
  }
  return UNZ_ERRNO;
}

// What the direct data path made of an entry.
enum class DirectData {
  WRITTEN,  // every byte is in the file, checked
  LEFT,     // undecided: the file is empty again, for minizip's stream to write anew
  FAILED,   // the file could not be emptied again; logged, the file closed
};

// The direct data path, for an entry written to a file when the walk has its buffers.
DirectData writeDirectData(const EntryReader& reader, int out, const unz_file_info64& info,
                           const std::vector<EntryPiece>& pieces, const EntryContext& context, EntryLog& log) {
  if (context.scratch == nullptr || out < 0) {
    return DirectData::LEFT;
  }
  EntrySource source;
  source.archive = context.archive;
  source.arrival = context.arrival;
  source.position = entryReaderDataPosition(reader);
  source.compressedSize = info.compressed_size;
  source.size = info.uncompressed_size;
  source.crc = static_cast<std::uint32_t>(info.crc);
  source.method = static_cast<unsigned>(info.compression_method);
  source.pieces = &pieces;
  source.pieceThreads = context.pieceThreads;
  if (writeEntryDataDirect(source, out, *context.scratch)) {
    return DirectData::WRITTEN;
  }
  if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0) {
    logLine(log, "error in writing extracted file\n");
    log.problem = "its file cannot be written";
    (void)close(out);  // the entry has failed already
    return DirectData::FAILED;
  }
  return DirectData::LEFT;
}

// The entry's data into `out`, or read to its end in the check mode. What the direct
// path leaves undecided, minizip's stream writes anew: its messages and partial files are
// the walk's. UNZ_OK with `written` counted; else the failure's code after its lines,
// `out` closed (the partial file stays as it is) and the reader abandoned.
int writeEntryData(EntryReader& reader, int out, const unz_file_info64& info, const std::vector<EntryPiece>& pieces,
                   const EntryContext& context, std::uint64_t& written, EntryLog& log) {
  switch (writeDirectData(reader, out, info, pieces, context, log)) {
    case DirectData::WRITTEN:
      written = info.uncompressed_size;
      return UNZ_OK;
    case DirectData::FAILED:
      abandonEntryData(reader);
      return UNZ_ERRNO;
    case DirectData::LEFT:
      break;
  }
  const int result = copyEntryData(reader, out, info, written, log);
  if (result != 0) {
    if (out >= 0) {
      (void)close(out);  // the entry has failed already; the partial file stays as it is
    }
    abandonEntryData(reader);
  }
  return result;
}

// Date and mode go through the descriptor once every byte is written, so no later write
// can move the date. fchmod sets the bits exactly: recorded ones whatever the umask, the
// others with it already taken off. Neither can fail on the file this process has open
// but for a read-only file system, which the command would find anyway. UNZ_OK, or
// UNZ_ERRNO after its line when the close fails, the reader abandoned.
int closeOutputFile(EntryReader& reader, int out, const unz_file_info64& info, const EntryContext& context,
                    EntryLog& log) {
  if (out < 0) {
    return UNZ_OK;
  }
  applyEntryTime(out, info.tmu_date);
  (void)fchmod(out, unpackedFileMode(static_cast<unsigned>(info.version), static_cast<std::uint32_t>(info.external_fa),
                                     context.newFileMode));
  if (close(out) != 0) {
    logLine(log, "error in writing extracted file\n");
    log.problem = "its file cannot be written";
    abandonEntryData(reader);
    return UNZ_ERRNO;
  }
  return UNZ_OK;
}

// The entry's end once its data is written: the file closed, the CRC-32 and the length
// checked. 0, or the failure's code after its lines.
int finishEntryFile(EntryReader& reader, int out, const unz_file_info64& info, std::uint64_t written,
                    const EntryContext& context, EntryLog& log) {
  int result = closeOutputFile(reader, out, info, context, log);
  if (result != UNZ_OK) {
    return result;
  }
  result = closeEntryReader(reader);
  if (result != UNZ_OK) {
    logLine(log, "error %d with zipfile in unzCloseCurrentFile\n", result);
    return failDamagedFile(result == UNZ_CRCERROR ? "CRC-32 mismatch: its data is damaged"
                                                  : problemText("closing it fails (minizip error %lld)", result),
                           result, context, log);
  }
  // minizip checks the CRC only when all recorded bytes arrived; a deflate stream that ends
  // early passes its close.
  if (written != info.uncompressed_size) {
    logLine(log, "error %s ends after %llu of %llu bytes\n", visibleText(log.name).c_str(),
            static_cast<unsigned long long>(written), static_cast<unsigned long long>(info.uncompressed_size));
    return failDamagedFile(problemText("%llu bytes inflated, %llu recorded", static_cast<unsigned long long>(written),
                                       static_cast<unsigned long long>(info.uncompressed_size)),
                           UNZ_BADZIPFILE, context, log);
  }
  if (recordsSymbolicLink(static_cast<unsigned>(info.version), static_cast<std::uint32_t>(info.external_fa))) {
    log.problem = "a symbolic link; the stub writes a regular file holding its target instead";
  }
  return 0;
}

// A file entry whose data may be read: opened, written and finished.
int extractFileEntry(unzFile archive, const ArchiveDirectory& directory, std::uint64_t index,
                     const unz_file_info64& info, const EntryContext& context, EntryLog& log) {
  std::vector<EntryPiece> pieces;
  readEntryPieces(archive, info, context, pieces);
  // The reader makes sure the data is read from where the structure check vouched for.
  EntryReader reader;
  const ArchiveFile file = {context.archive, context.arrival, context.archiveStart};
  int result = openEntryReader(archive, info, directory, index, file, context.scratch, reader);
  if (result != UNZ_OK) {
    return refuseEntryData(result,
                           reader.misplaced ? std::string("its data is read from elsewhere than its record places it")
                                            : problemText("its data cannot be opened (minizip error %lld)", result),
                           log);
  }
  int out = -1;
  result = openEntryOutput(log.name, info, reader, context, log, out);
  if (result != UNZ_OK) {
    return result;
  }
  std::uint64_t written = 0;
  result = writeEntryData(reader, out, info, pieces, context, written, log);
  if (result != UNZ_OK) {
    return result;
  }
  return finishEntryFile(reader, out, info, written, context, log);
}

}  // namespace

int extractCurrentEntry(unzFile archive, const ArchiveDirectory& directory, std::uint64_t index,
                        const EntryContext& context, EntryLog& log) {
  unz_file_info64 info = {};
  std::string name;
  int result = readEntryRecord(archive, info, name);
  if (result != UNZ_OK) {
    logLine(log, "error %d with zipfile in unzGetCurrentFileInfo\n", result);
    log.problem = problemText("its record cannot be read (minizip error %lld)", result);
    return result;
  }
  log.name = name;
  log.encrypted = (info.flag & ENCRYPTED_FLAG) != 0;
  log.method = static_cast<std::uint16_t>(info.compression_method);
  log.size = info.uncompressed_size;
  if (skipsRefusedName(name, log)) {
    return 0;
  }
  log.directoryEntry = recordsDirectory(name, static_cast<unsigned>(info.version),
                                        static_cast<std::uint32_t>(info.external_fa), info.uncompressed_size);
  if (log.directoryEntry) {
    return extractDirectoryEntry(name, context, log);
  }
  result = refuseUnreadableData(info, log);
  if (result != UNZ_OK) {
    return result;
  }
  return extractFileEntry(archive, directory, index, info, context, log);
}
