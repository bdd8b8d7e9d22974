/*
 * Judges a stub image by searching its bytes for the key table's marker: no marker, several, or
 * one whose table is then read and checked. readStubFileTrust measures a whole file and passes it
 * to readStubTrust, which does the search and fills a StubTrust. The search runs to the end of the
 * range even after a hit, because a second marker changes the verdict. keyIdList and
 * stubTrustSummary only turn the finished result into text.
 */
#include "generator/stub_trust.h"

#include <cerrno>
#include <cstring>

#include "common/messages.h"
#include "common/read_file.h"

namespace {

// Read in blocks; consecutive blocks overlap by the marker's length less one, so a
// marker across a block boundary is seen once.
constexpr std::size_t SEARCH_BLOCK_SIZE = 256 * 1024;
static_assert(SEARCH_BLOCK_SIZE > KEY_TABLE_SIZE, "a block holds a whole table");

// A short read is a failure here, so callers may use all `size` bytes after 0.
int readAt(FILE* file, off_t offset, unsigned char* bytes, std::size_t size, const char* path) {
  if (fseeko(file, offset, SEEK_SET) != 0 || std::fread(bytes, 1, size, file) != size) {
    printError("Cannot read stub '%s': %s\n", path, std::ferror(file) ? std::strerror(errno) : "it ends early");
    return -1;
  }
  return 0;
}

}  // namespace

int readStubTrust(FILE* file, off_t stubEnd, const char* path, StubTrust& trust) {
  // Clears what an earlier call left, so PLAIN, no keys and no markers are the starting point.
  trust = StubTrust();
  unsigned char marker[KEY_TABLE_MARKER_SIZE];
  for (std::size_t i = 0; i < sizeof marker; ++i) {
    marker[i] = keyTableMarkerByte(i);
  }
  std::vector<unsigned char> block(SEARCH_BLOCK_SIZE);
  const std::size_t overlap = KEY_TABLE_MARKER_SIZE - 1;
  off_t firstMarker = -1;
  for (off_t start = 0; start < stubEnd;) {
    const std::size_t size = static_cast<std::size_t>(
        stubEnd - start < static_cast<off_t>(SEARCH_BLOCK_SIZE) ? stubEnd - start : SEARCH_BLOCK_SIZE);
    if (readAt(file, start, block.data(), size, path) != 0) {
      return -1;
    }
    for (std::size_t at = 0; at + KEY_TABLE_MARKER_SIZE <= size;) {
      const void* found = memmem(block.data() + at, size - at, marker, sizeof marker);
      if (found == nullptr) {
        break;
      }
      const std::size_t position = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block.data());
      if (trust.markers++ == 0) {
        firstMarker = start + static_cast<off_t>(position);
      }
      // Moves on by one byte, not by the marker's length, so that overlapping occurrences are
      // counted too.
      at = position + 1;
    }
    if (start + static_cast<off_t>(size) >= stubEnd) {
      break;
    }
    // Only a full block with more bytes after it gets here, so the step is a whole block less the
    // overlap and the loop moves forward.
    start += static_cast<off_t>(size - overlap);
  }
  if (trust.markers == 0) {
    return 0;
  }
  if (trust.markers > 1) {
    trust.kind = StubTrustKind::AMBIGUOUS;
    return 0;
  }
  trust.tableOffset = firstMarker;
  // Assumed until proven otherwise: the exit for a cut-off table and a failed check below both
  // leave this kind standing.
  trust.kind = StubTrustKind::DAMAGED;
  if (firstMarker + static_cast<off_t>(KEY_TABLE_SIZE) > stubEnd) {
    return 0;  // cut off: no sound table
  }
  // The file's bytes are read straight into the struct, so its layout must match the table in the
  // stub exactly.
  KeyTableImage table;
  if (readAt(file, firstMarker, reinterpret_cast<unsigned char*>(&table), sizeof table, path) != 0) {
    return -1;
  }
  TrustedKeys keys;
  // The keys and their count are used only for a GOOD table; a damaged one leaves `trust.keys`
  // empty.
  if (keysOfTable(table, keys) == KeyTableState::GOOD) {
    trust.kind = StubTrustKind::TRUSTING;
    trust.keys.assign(keys.keys, keys.keys + keys.count);
  }
  return 0;
}

// An empty file comes out as PLAIN, since the search loop never runs.
int readStubFileTrust(const std::string& path, StubTrust& trust) {
  ReadFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    printError("Cannot read stub '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  if (fseeko(file.get(), 0, SEEK_END) != 0) {
    printError("Cannot read stub '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  const off_t size = ftello(file.get());
  return readStubTrust(file.get(), size, path.c_str(), trust);
}

std::string keyIdOfKey(const TrustedKey& key) {
  unsigned char id[KEY_ID_SIZE];
  keyIdOf(key.publicKey, id);
  return keyIdText(id);
}

std::string keyIdList(const std::vector<TrustedKey>& keys) {
  std::string list;
  for (const TrustedKey& key : keys) {
    list += (list.empty() ? "" : ", ") + keyIdOfKey(key);
  }
  return list;
}

std::string stubTrustSummary(const StubTrust& trust) {
  switch (trust.kind) {
    case StubTrustKind::PLAIN:
      return "runs unsigned packages";  // fixed wording: release checks look for it
    case StubTrustKind::TRUSTING:
      if (trust.keys.empty()) {
        return "checks signatures, trusts no key yet: it runs no package";
      }
      // Fixed wording: release checks look for it.
      return std::string("checks signatures, trusts key") + (trust.keys.size() == 1 ? " " : "s ") +
             keyIdList(trust.keys);
    case StubTrustKind::DAMAGED:
      return "checks signatures, but its key table is damaged: it runs no package";
    case StubTrustKind::AMBIGUOUS:
      return "holds " + std::to_string(trust.markers) + " key tables: not a stub this generator knows";
  }
  // Each kind returns above; this serves only a value outside the enum.
  return "runs unsigned packages";
}
