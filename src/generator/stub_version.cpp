#include "generator/stub_version.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "package/version_line.h"

namespace {

constexpr std::size_t READ_BLOCK_SIZE = 1 << 20;
// Longer than any line the stub's build settings make; a longer text is not the line.
constexpr std::size_t MAX_LINE_LENGTH = 256;

// The length of the line at `text` (up to `available` bytes), or 0 when no printable
// text ends there in a NUL within MAX_LINE_LENGTH.
std::size_t lineLengthAt(const char* text, std::size_t available) {
  for (std::size_t length = 0; length < available && length <= MAX_LINE_LENGTH; ++length) {
    unsigned char byte = static_cast<unsigned char>(text[length]);
    if (byte == '\0') {
      return length;
    }
    if (byte < 0x20 || byte > 0x7e) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

int readStubVersionLine(FILE* package, off_t stubEnd, const char* packagePath, std::string& line) {
  const std::size_t prefixLength = sizeof VERSION_LINE_PREFIX - 1;
  // Each block is read with the bytes a line starting near its end may still need.
  const std::size_t overlap = MAX_LINE_LENGTH + 1;
  std::vector<char> block(READ_BLOCK_SIZE + overlap);
  for (off_t start = 0; start < stubEnd; start += static_cast<off_t>(READ_BLOCK_SIZE)) {
    off_t left = stubEnd - start;
    std::size_t wanted = left < static_cast<off_t>(block.size()) ? static_cast<std::size_t>(left) : block.size();
    errno = 0;
    if (fseeko(package, start, SEEK_SET) != 0 || std::fread(block.data(), 1, wanted, package) != wanted) {
      printError("Cannot read the stub of '%s': %s\n", packagePath,
                 errno != 0 ? std::strerror(errno) : "the file is shorter than it was");
      return -1;
    }
    std::size_t searched = wanted < READ_BLOCK_SIZE ? wanted : READ_BLOCK_SIZE;
    std::size_t offset = 0;
    while (offset < searched) {
      const void* hit = memmem(block.data() + offset, wanted - offset, VERSION_LINE_PREFIX, prefixLength);
      if (hit == nullptr) {
        break;
      }
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - block.data());
      if (at >= searched) {
        break;  // the next block starts there
      }
      std::size_t length = lineLengthAt(block.data() + at, wanted - at);
      if (length > prefixLength) {
        line.assign(block.data() + at, length);
        return 1;
      }
      offset = at + 1;
    }
  }
  return 0;
}
