#include "generator/dir_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/messages.h"
#include "common/placeholders.h"
#include "extract/entry_pieces.h"
#include "extract/zip_format.h"
#include "generator/archive_output.h"
#include "generator/packing_pipeline.h"
#include "generator/progress.h"
#include "generator/zip64_end.h"
#include "generator/zstd_entries.h"

namespace {

// What one archive entry is made of.
struct PayloadItem {
  std::string name;        // relative, '/'-separated; directories end in '/'
  std::string sourcePath;  // the file whose bytes are stored; empty for directories
  mode_t mode = 0;         // permission bits and file type
  std::time_t mtime = 0;
  off_t size = 0;
};

// Version made by: Unix in the upper byte, so readers take the upper half of the
// external attributes as a mode word; 2.0 of the format in the lower.
constexpr uLong VERSION_MADE_BY_UNIX = (HOST_UNIX << 8) | 20u;
constexpr uLong MSDOS_DIRECTORY_ATTRIBUTE = 0x10;
// Entries at least this large get zip64 fields: deflate may grow incompressible data a
// little past its input size.
constexpr off_t ZIP64_ENTRY_THRESHOLD = 0xff000000;

std::string resolvedPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::string();
  }
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool isInside(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (root == "/" || path[root.size()] == '/');
}

bool isLeftOut(const struct stat& status, const std::vector<FileIdentity>& leaveOut) {
  for (const FileIdentity& identity : leaveOut) {
    if (identity.device == status.st_dev && identity.inode == status.st_ino) {
      return true;
    }
  }
  return false;
}

// The names of one directory, sorted, each with what fstatat found under it: looked up
// in the directory already open, not along its whole path again.
struct DirectoryListing {
  std::vector<std::string> names;
  std::vector<struct stat> statuses;
  std::vector<int> statErrnos;  // 0, or why that name could not be looked up
};

// Reads `directory` into `listing`. A name that cannot be looked up is no failure here: it
// is reported where the name comes in turn.
//  0: read. -1: the directory cannot be opened or read; one message written.
int readDirectoryListing(const std::string& directory, DirectoryListing& listing) {
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) {
    printError("Cannot read directory '%s': %s\n", directory.c_str(), std::strerror(errno));
    return -1;
  }
  std::vector<std::string>& names = listing.names;
  errno = 0;
  while (dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  int readErrno = errno;
  std::sort(names.begin(), names.end());
  listing.statuses.resize(readErrno == 0 ? names.size() : 0);
  listing.statErrnos.assign(listing.statuses.size(), 0);
  for (std::size_t i = 0; i < listing.statuses.size(); ++i) {
    if (fstatat(dirfd(stream), names[i].c_str(), &listing.statuses[i], AT_SYMLINK_NOFOLLOW) != 0) {
      listing.statErrnos[i] = errno;
    }
  }
  (void)closedir(stream);  // read-only
  if (readErrno != 0) {
    printError("Cannot read directory '%s': %s\n", directory.c_str(), std::strerror(readErrno));
    return -1;
  }
  return 0;
}

// What becomes of one name of the payload directory.
//  STORED: it becomes an entry, described by the item filled in.
//  LEFT_OUT: one of the files the walk passes over, under this name or as a link's target.
//  REFUSED: it cannot be stored as the stub would unpack it; one message written.
enum class ItemOutcome { STORED, LEFT_OUT, REFUSED };

// Follows the symbolic link `item.sourcePath` to the regular file inside `root` that it
// stands for: `item.sourcePath` becomes that file and `status` its status.
ItemOutcome followLink(const std::string& root, const std::vector<FileIdentity>& leaveOut, PayloadItem& item,
                       struct stat& status) {
  const std::string& path = item.sourcePath;
  std::string target = resolvedPath(path);
  if (target.empty()) {
    printError("Symbolic link '%s' leads nowhere: %s\n", path.c_str(), std::strerror(errno));
    return ItemOutcome::REFUSED;
  }
  if (!isInside(target, root)) {
    printError("Symbolic link '%s' points outside the payload directory, to '%s'\n", path.c_str(), target.c_str());
    return ItemOutcome::REFUSED;
  }
  if (stat(target.c_str(), &status) != 0) {
    printError("Cannot read '%s': %s\n", target.c_str(), std::strerror(errno));
    return ItemOutcome::REFUSED;
  }
  if (isLeftOut(status, leaveOut)) {
    return ItemOutcome::LEFT_OUT;
  }
  if (!S_ISREG(status.st_mode)) {
    printError("Symbolic link '%s' does not point to a regular file; only such links can be stored\n", path.c_str());
    return ItemOutcome::REFUSED;
  }
  item.sourcePath = target;
  return ItemOutcome::STORED;
}

// Describes name `i` of `listing`, read from `directory` (relative name `prefix`), as
// `item`: a directory entry (its name ending in '/', no source) or a regular file's.
ItemOutcome describeItem(const std::string& root, const std::string& directory, const std::string& prefix,
                         const DirectoryListing& listing, std::size_t i, const std::vector<FileIdentity>& leaveOut,
                         PayloadItem& item) {
  const std::string& name = listing.names[i];
  std::string path = directory + "/" + name;
  struct stat status = listing.statuses[i];
  if (listing.statErrnos[i] != 0) {
    printError("Cannot read '%s': %s\n", path.c_str(), std::strerror(listing.statErrnos[i]));
    return ItemOutcome::REFUSED;
  }
  if (isLeftOut(status, leaveOut)) {
    return ItemOutcome::LEFT_OUT;
  }
  // The stub skips an entry whose name holds a backslash (entryNameRefusal).
  if (name.find('\\') != std::string::npos) {
    printError(
        "'%s' has a backslash in its name, which archivers on other systems write between directories; the stub "
        "would skip it: rename it\n",
        path.c_str());
    return ItemOutcome::REFUSED;
  }
  item.name = prefix + name;
  item.sourcePath = path;
  if (S_ISLNK(status.st_mode)) {
    ItemOutcome followed = followLink(root, leaveOut, item, status);
    if (followed != ItemOutcome::STORED) {
      return followed;
    }
  }
  item.mode = status.st_mode;
  item.mtime = status.st_mtime;
  item.size = status.st_size;
  if (S_ISDIR(status.st_mode)) {
    item.name += "/";
    item.sourcePath.clear();
  } else if (!S_ISREG(status.st_mode)) {
    printError("'%s' is neither a regular file nor a directory; it cannot be stored\n", path.c_str());
    return ItemOutcome::REFUSED;
  }
  return ItemOutcome::STORED;
}

// Collects the entries below `directory` (relative name `prefix`).
int collectItems(const std::string& root, const std::string& directory, const std::string& prefix,
                 const std::vector<FileIdentity>& leaveOut, std::vector<PayloadItem>& items) {
  DirectoryListing listing;
  if (readDirectoryListing(directory, listing) != 0) {
    return -1;
  }
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    PayloadItem item;
    switch (describeItem(root, directory, prefix, listing, i, leaveOut, item)) {
      case ItemOutcome::REFUSED:
        return -1;
      case ItemOutcome::LEFT_OUT:
        continue;
      case ItemOutcome::STORED:
        break;
    }
    items.push_back(item);
    if (S_ISDIR(item.mode) && collectItems(root, directory + "/" + listing.names[i], item.name, leaveOut, items) != 0) {
      return -1;
    }
  }
  return 0;
}

// The DOS date of the entry, in the range the format can hold. A fixed time is
// recorded as UTC so that the package does not depend on the building machine's time
// zone; a file's own time as local time, which is how extraction reads it back.
tm_zip entryDate(std::time_t when, bool asUtc) {
  struct tm broken;
  std::memset(&broken, 0, sizeof broken);
  bool converted = asUtc ? gmtime_r(&when, &broken) != nullptr : localtime_r(&when, &broken) != nullptr;
  tm_zip date;
  std::memset(&date, 0, sizeof date);
  if (!converted || broken.tm_year + 1900 < 1980) {
    date.tm_year = 1980;
    date.tm_mday = 1;
    return date;
  }
  if (broken.tm_year + 1900 > 2107) {
    date.tm_year = 2107;
    date.tm_mon = 11;
    date.tm_mday = 31;
    date.tm_hour = 23;
    date.tm_min = 59;
    date.tm_sec = 58;
    return date;
  }
  date.tm_sec = static_cast<uInt>(broken.tm_sec > 59 ? 59 : broken.tm_sec);
  date.tm_min = static_cast<uInt>(broken.tm_min);
  date.tm_hour = static_cast<uInt>(broken.tm_hour);
  date.tm_mday = static_cast<uInt>(broken.tm_mday);
  date.tm_mon = static_cast<uInt>(broken.tm_mon);
  date.tm_year = static_cast<uInt>(broken.tm_year + 1900);
  return date;
}

zip_fileinfo entryInfo(const PayloadItem& item, const DirArchiveOptions& options) {
  bool directory = item.sourcePath.empty();
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  info.tmz_date = entryDate(options.fixedTimeGiven ? options.fixedTime : item.mtime, options.fixedTimeGiven);
  mode_t modeWord = (directory ? S_IFDIR : S_IFREG) | (item.mode & 07777);
  info.external_fa = (static_cast<uLong>(modeWord) << UNIX_MODE_SHIFT) | (directory ? MSDOS_DIRECTORY_ATTRIBUTE : 0);
  return info;
}

int addDirectory(zipFile archive, const PayloadItem& item, const DirArchiveOptions& options,
                 const std::string& archivePath) {
  zip_fileinfo info = entryInfo(item, options);
  int result =
      zipOpenNewFileInZip4_64(archive, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, METHOD_STORED, 0, 0,
                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, VERSION_MADE_BY_UNIX, 0, 0);
  if (result != ZIP_OK) {
    printError("Cannot add '%s' to archive '%s' (minizip error %d)\n", item.name.c_str(), archivePath.c_str(), result);
    return -1;
  }
  if ((result = zipCloseFileInZip(archive)) != ZIP_OK) {
    printError("Cannot finish '%s' in archive '%s' (minizip error %d)\n", item.name.c_str(), archivePath.c_str(),
               result);
    return -1;
  }
  return 0;
}

// The message for a piece that could not be packed; false when there was no fault.
bool reportFault(const PackedPiece& piece, const PayloadItem& item) {
  switch (piece.fault) {
    case PieceFault::none:
      return false;
    case PieceFault::open:
      printError("Cannot open '%s': %s\n", item.sourcePath.c_str(), std::strerror(piece.error));
      break;
    case PieceFault::read:
      printError("Cannot read '%s': %s\n", item.sourcePath.c_str(), std::strerror(piece.error));
      break;
    case PieceFault::changed:
      printError("Cannot read '%s' whole: it changed while it was packed\n", item.sourcePath.c_str());
      break;
    case PieceFault::secretKey:
      printError("'%s' is a secret key file: a secret key must never be packed\n", item.sourcePath.c_str());
      break;
    case PieceFault::compress:
      printError("Cannot compress '%s' (zlib error %d)\n", item.sourcePath.c_str(), piece.error);
      break;
  }
  return true;
}

// The length of the file's independent pieces; 0 for one stream. The pipeline packs a
// file up to PACKING_WHOLE_LIMIT whole, in one piece. Zstandard files are frames of their
// own, without an index.
std::uint64_t independentEvery(const DirArchiveOptions& options, std::uint64_t size) {
  return size <= PACKING_WHOLE_LIMIT || options.compression.method != PackingMethod::deflate
             ? 0
             : independentPieceSize(options.pieces, size, PACKING_PIECE_SIZE);
}

// The extra field the local header of a file in `every`-long independent pieces holds in
// place of its index, which is known only once the file is written: a blank of the
// index's length. Empty for a file in one stream (`every` 0).
std::vector<unsigned char> blankIndexField(std::uint64_t every, std::uint64_t size) {
  std::vector<unsigned char> blank;
  if (every != 0) {
    std::vector<EntryPiece> pieces(static_cast<std::size_t>((size + every - 1) / every));
    appendPieceIndexField(pieces, 0, 0, blank);
  }
  return blank;
}

// Opens the entry of `item`, its pieces `stored` or deflated, with `localExtra` in its
// local header. 0: open. -1: one message written.
int openFileEntry(zipFile archive, const PayloadItem& item, const DirArchiveOptions& options, bool stored,
                  const std::vector<unsigned char>& localExtra, const std::string& archivePath) {
  zip_fileinfo info = entryInfo(item, options);
  int method = stored ? METHOD_STORED : METHOD_DEFLATED;
  int level = stored ? 0 : Z_DEFAULT_COMPRESSION;
  int zip64 = item.size >= ZIP64_ENTRY_THRESHOLD ? 1 : 0;
  // Raw: minizip writes the bytes as they come and takes the size and CRC-32 given at
  // the close.
  int result = zipOpenNewFileInZip4_64(archive, item.name.c_str(), &info, nullptr, 0,
                                       localExtra.empty() ? nullptr : localExtra.data(),
                                       static_cast<uInt>(localExtra.size()), nullptr, method, level, 1, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, VERSION_MADE_BY_UNIX, 0, zip64);
  if (result != ZIP_OK) {
    printError("Cannot add '%s' to archive '%s' (minizip error %d)\n", item.name.c_str(), archivePath.c_str(), result);
    return -1;
  }
  return 0;
}

// What the pieces of one file written so far add up to.
struct WrittenPieces {
  std::uint64_t size = 0;            // input bytes
  std::uint64_t compressedSize = 0;  // bytes in the archive
  uLong crc = 0;                     // of the input bytes
  std::vector<EntryPiece> pieces;    // where each independent piece starts; empty for one stream
};

// Writes `piece`, the file's first, and the pieces after it from `pipeline` into the
// open entry, up to the file's last, counting them in `written` and in the progress.
// 0: all written. -1: one message written (the entry is closed then, unfinished).
int writeFilePieces(zipFile archive, const PayloadItem& item, const DirArchiveOptions& options,
                    PackingPipeline& pipeline, const std::string& archivePath, std::uint64_t every, PackedPiece& piece,
                    WrittenPieces& written) {
  for (;;) {
    if (every != 0 && written.size % every == 0) {
      written.pieces.push_back({written.compressedSize, written.size});
    }
    written.compressedSize += piece.bytes.size();
    int result = ZIP_OK;
    if (!piece.bytes.empty() && (result = zipWriteInFileInZip(archive, piece.bytes.data(),
                                                              static_cast<unsigned>(piece.bytes.size()))) != ZIP_OK) {
      printError("Cannot write '%s' into archive '%s' (minizip error %d)\n", item.name.c_str(), archivePath.c_str(),
                 result);
      (void)zipCloseFileInZip(archive);  // the archive is discarded anyway
      return -1;
    }
    advanceProgress(options.progress, piece.inputLength);
    written.crc =
        written.size == 0 ? piece.crc : crc32_combine(written.crc, piece.crc, static_cast<z_off_t>(piece.inputLength));
    written.size += piece.inputLength;
    if (piece.lastOfSource) {
      return 0;
    }
    takePiece(pipeline, piece);
    if (reportFault(piece, item)) {
      (void)zipCloseFileInZip(archive);  // the archive is discarded anyway
      return -1;
    }
  }
}

// Writes the pieces of one file, compressed already, as its entry, record `ordinal` of
// the central directory; a file in independent pieces adds the index to `fills`, its
// field left blank in the record until the archive is closed. A Zstandard entry goes
// through minizip as a deflated one (zstd_entries.h): `marks` gets its place in `output`.
int addFile(zipFile archive, const PayloadItem& item, std::uint64_t ordinal, const DirArchiveOptions& options,
            PackingPipeline& pipeline, const std::string& archivePath, std::vector<PieceIndexFill>& fills,
            const ArchiveOutput& output, std::vector<ZstdEntryMark>& marks) {
  PackedPiece piece;
  takePiece(pipeline, piece);
  if (reportFault(piece, item)) {
    return -1;
  }
  const std::uint64_t every = piece.stored ? 0 : independentEvery(options, static_cast<std::uint64_t>(item.size));
  if (!piece.stored && options.compression.method == PackingMethod::zstd) {
    marks.push_back({ordinal, output.position});
  }
  WrittenPieces written;
  if (openFileEntry(archive, item, options, piece.stored, blankIndexField(every, static_cast<std::uint64_t>(item.size)),
                    archivePath) != 0 ||
      writeFilePieces(archive, item, options, pipeline, archivePath, every, piece, written) != 0) {
    return -1;
  }
  int result = zipCloseFileInZipRaw64(archive, written.size, written.crc);
  if (result != ZIP_OK) {
    printError("Cannot finish '%s' in archive '%s' (minizip error %d)\n", item.name.c_str(), archivePath.c_str(),
               result);
    return -1;
  }
  if (every != 0) {
    PieceIndexFill fill;
    fill.ordinal = ordinal;
    appendPieceIndexField(written.pieces, written.compressedSize, written.size, fill.field);
    fills.push_back(std::move(fill));
  }
  return 0;
}

int addItems(zipFile archive, const std::vector<PayloadItem>& items, const DirArchiveOptions& options,
             const std::string& archivePath, std::vector<PieceIndexFill>& fills, const ArchiveOutput& output,
             std::vector<ZstdEntryMark>& marks) {
  std::vector<PackingSource> sources;
  for (const PayloadItem& item : items) {
    if (!item.sourcePath.empty()) {
      const std::uint64_t size = static_cast<std::uint64_t>(item.size);
      sources.push_back({item.sourcePath, size, independentEvery(options, size)});
    }
  }
  PackingPipeline pipeline;
  unsigned threads = options.threads > 0 ? options.threads : defaultPackingThreads();
  int result = startPacking(pipeline, sources, threads, options.compression);
  for (std::size_t i = 0; result == 0 && i < items.size(); ++i) {
    const PayloadItem& item = items[i];
    result = item.sourcePath.empty() ? addDirectory(archive, item, options, archivePath)
                                     : addFile(archive, item, i, options, pipeline, archivePath, fills, output, marks);
  }
  stopPacking(pipeline);
  return result;
}

// The payload directory's real path, which every link inside it must lead below.
//  0: `root` set. -1: not a directory, or unreadable; one message written.
int resolvePayloadRoot(const std::string& payloadDir, std::string& root) {
  struct stat status;
  if (stat(payloadDir.c_str(), &status) != 0) {
    printError("Cannot read payload directory '%s': %s\n", payloadDir.c_str(), std::strerror(errno));
    return -1;
  }
  if (!S_ISDIR(status.st_mode)) {
    printError("Payload '%s' is not a directory\n", payloadDir.c_str());
    return -1;
  }
  root = resolvedPath(payloadDir);
  if (root.empty()) {
    printError("Cannot resolve payload directory '%s': %s\n", payloadDir.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

// Adds the --ca-bundle file to `items` as the top-level CA_BUNDLE_FILE_NAME.
//  0: added. -1: the payload holds that name already, or the file is no regular file; one
//  message written.
int addCaBundleItem(const std::string& caBundle, std::vector<PayloadItem>& items) {
  for (const PayloadItem& item : items) {
    if (item.name == CA_BUNDLE_FILE_NAME || item.name == std::string(CA_BUNDLE_FILE_NAME) + "/") {
      printError("The payload already holds '%s'; --ca-bundle would add it twice\n", CA_BUNDLE_FILE_NAME);
      return -1;
    }
  }
  struct stat status;
  if (stat(caBundle.c_str(), &status) != 0) {
    printError("Cannot read certificate bundle '%s': %s\n", caBundle.c_str(), std::strerror(errno));
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    printError("Certificate bundle '%s' is not a regular file\n", caBundle.c_str());
    return -1;
  }
  PayloadItem bundle;
  bundle.name = CA_BUNDLE_FILE_NAME;
  bundle.sourcePath = caBundle;
  bundle.mode = status.st_mode;
  bundle.mtime = status.st_mtime;
  bundle.size = status.st_size;
  items.push_back(bundle);
  return 0;
}

// Everything the archive will hold, sorted by name: the payload's entries and the
// --ca-bundle file. 0: at least one item. -1: one message written.
int collectPayload(const DirArchiveOptions& options, std::vector<PayloadItem>& items) {
  std::string root;
  if (resolvePayloadRoot(options.payloadDir, root) != 0 || collectItems(root, root, "", options.leaveOut, items) != 0 ||
      (!options.caBundle.empty() && addCaBundleItem(options.caBundle, items) != 0)) {
    return -1;
  }
  // An archive without entries is one the stub's ZIP reader cannot even open.
  if (items.empty()) {
    printError("Payload directory '%s' is empty: a package needs at least the program it runs\n",
               options.payloadDir.c_str());
    return -1;
  }
  // One order for every run, whatever order the directories were read in.
  std::sort(items.begin(), items.end(), [](const PayloadItem& a, const PayloadItem& b) { return a.name < b.name; });
  return 0;
}

// The bytes of the files among `items`, which the packing's progress counts.
std::uint64_t payloadBytes(const std::vector<PayloadItem>& items) {
  std::uint64_t bytes = 0;
  for (const PayloadItem& item : items) {
    if (!item.sourcePath.empty()) {
      bytes += static_cast<std::uint64_t>(item.size);
    }
  }
  return bytes;
}

}  // namespace

int readSourceDateEpoch(DirArchiveOptions& options) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long seconds = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 ||
      seconds > static_cast<unsigned long long>(INT64_MAX)) {
    printError("SOURCE_DATE_EPOCH must be a number of seconds, not '%s'\n", text);
    return -1;
  }
  options.fixedTimeGiven = true;
  options.fixedTime = static_cast<std::time_t>(seconds);
  return 0;
}

int writeDirectoryArchive(const DirArchiveOptions& options, int archiveFd, const std::string& archivePath) {
  std::vector<PayloadItem> items;
  if (collectPayload(options, items) != 0) {
    return -1;
  }
  ArchiveOutput output;
  output.fd = archiveFd;
  zlib_filefunc64_def functions = archiveOutputFunctions(output);
  zipFile archive = zipOpen2_64(archivePath.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (archive == nullptr) {
    printError("Cannot create archive '%s'\n", archivePath.c_str());
    return -1;
  }
  startProgress(options.progress, "packing " + options.payloadDir, payloadBytes(items));
  std::vector<PieceIndexFill> fills;
  std::vector<ZstdEntryMark> marks;
  if (addItems(archive, items, options, archivePath, fills, output, marks) != 0) {
    (void)zipClose(archive, nullptr);  // the archive is discarded anyway
    return -1;
  }
  finishProgress(options.progress);
  // minizip writes the central directory where the last entry ends.
  const std::uint64_t directoryStart = output.position;
  int result = zipClose(archive, nullptr);
  if (result != ZIP_OK) {
    printError("Cannot finish archive '%s' (minizip error %d)\n", archivePath.c_str(), result);
    return -1;
  }
  if (fillPieceIndexes(archiveFd, archivePath, directoryStart, fills) != 0 ||
      markZstdEntries(archiveFd, archivePath, marks) != 0) {
    return -1;
  }
  return addZip64EndRecords(archiveFd, archivePath, items.size());
}
