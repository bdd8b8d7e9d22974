/*
 * Feeds the bytes a package signature covers to the chunked digest, as one run made of the package
 * file up to `fileEnd` and the in-memory tail behind it. The digest asks readSignedBytes for a
 * range, which takes the file's part through readFromPackage, where archive bytes are also written
 * out, and the rest from the tail. digestSignedBytes covers the whole run and yields the root;
 * copyCheckedArchive then reads again from the archive's first chunk and compares leaves with
 * those kept from the first pass.
 */
#include "package/signed_bytes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/messages.h"
#include "common/whole_io.h"
#include "package/chunked_digest.h"
#include "package/package_digest.h"

namespace {

// Fewer bytes than asked for, or none, once the file has ended.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t count, off_t position) {
  std::size_t done = 0;
  while (done < count) {
    // pread takes the position with each call, so the descriptor's own offset is neither used nor
    // moved.
    const ssize_t got = pread(fd, buffer + done, count - done, position + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // An error after some bytes comes back as a short count; -1 means that nothing was read.
    if (got <= 0) {
      return got < 0 && done == 0 ? -1 : static_cast<ssize_t>(done);
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// The package's bytes [from, from + count), and the archive's among them passed on.
int readFromPackage(const SignedBytesSource& source, off_t from, unsigned char* buffer, std::size_t count) {
  const ssize_t got = readFully(source.packageFd, buffer, count, from);
  const off_t end = from + static_cast<off_t>(count);
  const bool inArchive = source.archiveFd >= 0 && end > source.archiveStart;
  if (got != static_cast<ssize_t>(count)) {
    // Short within the archive, where copying it would have come up short too.
    const off_t reached = from + (got > 0 ? got : 0);
    if (inArchive && got >= 0 && reached >= source.archiveStart) {
      return -5;
    }
    printError("Failed to read file '%s' for its signature check\n", source.packagePath);
    return -2;
  }
  // writeWhole is given no position, so the archive comes out right only if the ranges are asked
  // for in ascending order.
  if (inArchive) {
    // A range that straddles `archiveStart` is written from there on: with the archive at 700000,
    // the range from 524288 skips 175712 bytes.
    const off_t skipped = from < source.archiveStart ? source.archiveStart - from : 0;
    if (!writeWhole(source.archiveFd, buffer + skipped, count - static_cast<std::size_t>(skipped))) {
      printError("Failed to write on file %s, might be out of space\n", source.archivePath);
      return -4;
    }
  }
  return 0;
}

extern "C" int readSignedBytes(void* context, std::uint64_t from, unsigned char* buffer, std::size_t count) {
  const SignedBytesSource& source = *static_cast<const SignedBytesSource*>(context);
  const std::uint64_t fileEnd = static_cast<std::uint64_t>(source.fileEnd);
  std::size_t fromFile = 0;
  if (from < fileEnd) {
    // With `fileEnd` at 1000000, a request for 476132 bytes from 524288 takes 475712 from the file
    // and the last 420 from the start of the tail.
    fromFile = fileEnd - from < count ? static_cast<std::size_t>(fileEnd - from) : count;
    const int result = readFromPackage(source, static_cast<off_t>(from), buffer, fromFile);
    if (result != 0) {
      return result;
    }
  }
  // The rest lies in the tail: the digest asks for no byte past it.
  if (fromFile < count) {
    const std::uint64_t tailFrom = from + fromFile - fileEnd;
    std::memcpy(buffer + fromFile, source.tailBytes + tailFrom, count - fromFile);
  }
  return 0;
}

std::uint64_t signedLength(const SignedBytesSource& source) {
  return static_cast<std::uint64_t>(source.fileEnd) + source.tailCount;
}

}  // namespace

int digestSignedBytes(const SignedBytesSource& source, unsigned char (&root)[PACKAGE_DIGEST_SIZE]) {
  std::vector<unsigned char> leaves;
  return digestSignedBytes(source, leaves, root);
}

int digestSignedBytes(const SignedBytesSource& source, std::vector<unsigned char>& leaves,
                      unsigned char (&root)[PACKAGE_DIGEST_SIZE]) {
  const std::uint64_t totalLength = signedLength(source);
  // The callback's context is a plain void*, which a const source cannot be passed as; the copy
  // shares its descriptors and pointers.
  SignedBytesSource copy = source;
  const int result = digestChunkLeaves(totalLength, 0, readSignedBytes, &copy,
                                       digestWorkerCount(totalLength, source.digestWorkers), leaves);
  if (result != 0) {
    return result == DIGEST_STOPPED ? -5 : result;
  }
  digestLeaves(leaves.data(), digestChunkCount(totalLength), totalLength, root);
  return 0;
}

int copyCheckedArchive(const SignedBytesSource& source, const std::vector<unsigned char>& checkedLeaves) {
  const std::uint64_t totalLength = signedLength(source);
  // Rounded down, so the chunk the archive starts in is read whole, stub bytes included; its leaf
  // could not be compared otherwise.
  const std::uint64_t firstChunk = static_cast<std::uint64_t>(source.archiveStart) / DIGEST_CHUNK_SIZE;
  SignedBytesSource copy = source;
  std::vector<unsigned char> leaves;
  const int result =
      digestChunkLeaves(totalLength, firstChunk, readSignedBytes, &copy,
                        digestWorkerCount(totalLength - firstChunk * DIGEST_CHUNK_SIZE, source.digestWorkers), leaves);
  if (result != 0) {
    return result == DIGEST_STOPPED ? -5 : result;
  }
  const std::size_t from = static_cast<std::size_t>(firstChunk * PACKAGE_DIGEST_SIZE);
  // The sizes are compared first, so memcmp stays within both vectors. By now the archive's bytes
  // are already written, so a caller must discard the file on a mismatch.
  const bool same = checkedLeaves.size() == leaves.size() &&
                    std::memcmp(leaves.data() + from, checkedLeaves.data() + from, leaves.size() - from) == 0;
  return same ? 0 : ARCHIVE_CHANGED_SINCE_CHECK;
}
