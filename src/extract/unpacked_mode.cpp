/*
 * Decides from an entry's recorded attributes whether it is a directory or link and which
 * permissions its file gets. The other tests go through recordsUnixMode first, since the upper
 * attribute bits count as a mode only for certain hosts.
 */
#include "extract/unpacked_mode.h"

#include <sys/stat.h>

#include "extract/zip_format.h"

namespace {

std::uint32_t modeWord(std::uint32_t externalAttributes) {
  return externalAttributes >> UNIX_MODE_SHIFT;
}

}  // namespace

bool recordsUnixMode(unsigned versionMadeBy, std::uint32_t externalAttributes) {
  // The low byte is dropped: 0x031e gives 3, HOST_UNIX.
  const unsigned host = versionMadeBy >> 8;
  return (host == HOST_UNIX || host == HOST_DARWIN) && modeWord(externalAttributes) != 0;
}

bool recordsSymbolicLink(unsigned versionMadeBy, std::uint32_t externalAttributes) {
  return recordsUnixMode(versionMadeBy, externalAttributes) && (modeWord(externalAttributes) & S_IFMT) == S_IFLNK;
}

bool recordsDirectory(const std::string& name, unsigned versionMadeBy, std::uint32_t externalAttributes,
                      std::uint64_t size) {
  if (name.empty() || name.back() == '/') {
    return true;
  }
  if (size != 0) {
    return false;
  }
  if (recordsUnixMode(versionMadeBy, externalAttributes)) {
    return (modeWord(externalAttributes) & S_IFMT) == S_IFDIR;
  }
  return (externalAttributes & DOS_DIRECTORY_ATTRIBUTE) != 0;
}

mode_t unpackedFileMode(unsigned versionMadeBy, std::uint32_t externalAttributes, mode_t newFileMode) {
  const std::uint32_t word = modeWord(externalAttributes);
  const std::uint32_t type = word & S_IFMT;
  if (!recordsUnixMode(versionMadeBy, externalAttributes) || (type != 0 && type != S_IFREG)) {
    // With a umask of 077, newFileMode is 0600, and 0644 & 0600 leaves 0600.
    return UNRECORDED_FILE_MODE & newFileMode;
  }
  // A recorded 0104755 becomes 0755.
  return static_cast<mode_t>(word & ENTRY_MODE_MASK);
}
