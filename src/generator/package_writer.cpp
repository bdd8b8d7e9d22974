/*
 * Assembles a package from a stub, an archive and a trailer of fixed-width fields, then reads it
 * back to confirm that it says what was meant. One PackageParts is the plan for all of this: a
 * label has to be placed in it before the trailer is built, because the label changes the archive
 * length recorded there. Writing and checking then both work from the same unchanged plan. A
 * separate scan tells whether a file offered as a stub already holds a version section.
 */
#include "generator/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/messages.h"
#include "common/read_file.h"
#include "extract/archive_comment.h"
#include "generator/descriptor_io.h"
#include "generator/progress.h"
#include "package/layout.h"
#include "package/package_layout.h"

namespace {

// 1 MiB, the step both for copying the inputs and for scanning a stub.
constexpr std::size_t COPY_BUFFER_SIZE = 1 << 20;
constexpr mode_t PACKAGE_MODE = 0755;

// Pads with NULs to the field's width: 3 bytes in a field of 8 are followed by 5 NULs. `length`
// must not exceed `fieldSize`, or replace would lengthen the field and shift all that follows it.
void appendField(std::string& trailer, const char* bytes, std::size_t length, std::size_t fieldSize) {
  std::string field(fieldSize, '\0');
  field.replace(0, length, bytes, length);
  trailer += field;
}

// Appends by count, not up to a NUL, so the field keeps its full width however short the pattern
// is.
void appendPatternField(std::string& trailer, const char* reversedPattern) {
  char field[PATTERN_FIELD_SIZE];
  restorePattern(reversedPattern, field);
  trailer.append(field, sizeof field);
}

// Copies the first `size` bytes of the file open as `sourceFd` to `packageFd` from `at`
// on, and moves `at` past them; with `wholeFile` the file must end there.
int copyInto(int packageFd, off_t& at, int sourceFd, const std::string& sourcePath, off_t size, bool wholeFile,
             const std::string& packagePath, std::vector<char>& buffer, Progress* progress) {
  off_t copied = 0;
  for (;;) {
    // One byte more than is left of a whole file shows it grew.
    const off_t left = size - copied + (wholeFile ? 1 : 0);
    const std::size_t wanted =
        left < static_cast<off_t>(buffer.size()) ? static_cast<std::size_t>(left) : buffer.size();
    if (wanted == 0) {
      break;
    }
    // Reads at an explicit offset, so the copy starts at the file's first byte wherever the
    // descriptor's own position stands, and leaves that position alone.
    ssize_t count = pread(sourceFd, buffer.data(), wanted, copied);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      printError("Cannot read '%s': %s\n", sourcePath.c_str(), std::strerror(errno));
      return -1;
    }
    if (count == 0 || copied + count > size) {
      break;
    }
    if (!writeFullyAt(packageFd, buffer.data(), static_cast<std::size_t>(count), at)) {
      printError("Cannot write '%s': %s\n", packagePath.c_str(), std::strerror(errno));
      return -1;
    }
    copied += count;
    at += count;
    advanceProgress(progress, static_cast<std::size_t>(count));
  }
  // Also catches a source that became shorter: if 10 bytes are expected and the file ends after 7,
  // the loop stops with `copied` at 7.
  if (copied != size) {
    printError("Cannot read '%s' whole (it changed or failed while being copied)\n", sourcePath.c_str());
    return -1;
  }
  return 0;
}

// Without an extra-tool section of its own, the stub still probes E - 328, which lies in
// the archive's last bytes: an archive comment can make them read as one.
bool probeFindsExtraToolPattern(int packageFd, off_t versionEnd) {
  off_t probe = versionEnd - static_cast<off_t>(EXTRA_TOOL_PROBE_DISTANCE);
  // One byte longer than what is read and zeroed, so strcmp finds an end even when the archive
  // bytes hold no NUL.
  char field[PATTERN_FIELD_SIZE + 1] = {};
  if (probe <= 0 || !readFullyAt(packageFd, field, PATTERN_FIELD_SIZE, probe)) {
    return false;
  }
  char pattern[PATTERN_FIELD_SIZE];
  restorePattern(EXTRA_TOOL_PATTERN_REVERSED, pattern);
  return std::strcmp(field, pattern) == 0;
}

// The end record's last field and what follows it: the comment length, little-endian,
// and the label.
std::string labelComment(const std::string& label) {
  // A label of 300 bytes (0x012c) gives the bytes 2c 01. The field holds lengths up to 65535, so
  // the label must be no longer than that.
  std::string comment;
  comment += static_cast<char>(label.size() & 0xff);
  comment += static_cast<char>((label.size() >> 8) & 0xff);
  return comment + label;
}

// The comment length field: two bytes.
constexpr off_t COMMENT_LENGTH_SIZE = 2;

}  // namespace

// Changes `parts` only after both checks have passed, so a failure leaves the plan as it was. Call
// it once at most: it searches the first `archiveSize` bytes of the descriptor, and afterwards
// that field holds the packed size instead.
int placeLabel(PackageParts& parts, const std::string& label) {
  ArchiveComment comment;
  if (readArchiveComment(parts.archiveFd, 0, static_cast<std::uint64_t>(parts.archiveSize), comment) != 0) {
    printError("Cannot put the label into '%s': no end record found to hold it\n", parts.archivePath.c_str());
    return -1;
  }
  const off_t labelAt = static_cast<off_t>(comment.lengthFieldAt);
  // With the length field at 1000 and a label of 5 bytes, the packed archive has 1000 + 2 + 5 =
  // 1007 bytes. Any earlier comment is left out of the sum because it is not copied.
  const off_t packed = labelAt + COMMENT_LENGTH_SIZE + static_cast<off_t>(label.size());
  if (packed > static_cast<off_t>(UINT32_MAX)) {
    printError("With the label the archive '%s' is %lld bytes; a package holds archives below 4 GiB only\n",
               parts.archivePath.c_str(), static_cast<long long>(packed));
    return -1;
  }
  parts.labelGiven = true;
  parts.label = label;
  parts.labelAt = labelAt;
  parts.archiveSize = packed;
  return 0;
}

// The order and widths are the format: readers find sections by their distance from the end, so a
// field added, moved or resized here must change in the reader too.
std::string buildTrailer(const PackageParts& parts) {
  std::string trailer;
  appendField(trailer, parts.commandTemplate.data(), parts.commandTemplate.size(), COMMAND_FIELD_SIZE);
  unsigned char length[ARCHIVE_LENGTH_FIELD_SIZE];
  // The cast keeps 32 bits, so `archiveSize` must already be known to fit.
  encodeArchiveLength(static_cast<std::uint32_t>(parts.archiveSize), length);
  trailer.append(reinterpret_cast<const char*>(length), sizeof length);
  if (parts.extraToolGiven) {
    appendPatternField(trailer, EXTRA_TOOL_PATTERN_REVERSED);
    appendField(trailer, parts.extraToolCommand.data(), parts.extraToolCommand.size(), COMMAND_FIELD_SIZE);
  }
  appendPatternField(trailer, VERSION_PATTERN_REVERSED);
  // Leaves out the literal's own NUL; the padding supplies the zeros.
  appendField(trailer, LAYOUT_VERSION, sizeof LAYOUT_VERSION - 1, LAYOUT_VERSION_FIELD_SIZE);
  return trailer;
}

int writePackageFile(const PackageParts& parts, int packageFd, const std::string& packagePath, Progress* progress) {
  // Set through the descriptor, where the process's umask does not apply.
  if (fchmod(packageFd, PACKAGE_MODE) != 0) {
    printError("Cannot make '%s' executable: %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  const int stubFd = open(parts.stubPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (stubFd < 0) {
    printError("Cannot open '%s': %s\n", parts.stubPath.c_str(), std::strerror(errno));
    return -1;
  }
  std::vector<char> buffer(COPY_BUFFER_SIZE);
  std::string trailer = buildTrailer(parts);
  // Put before the trailer, these bytes land right behind the archive bytes cut off at `labelAt`.
  // They belong to the archive and are counted in its recorded length.
  if (parts.labelGiven) {
    trailer.insert(0, labelComment(parts.label));
  }
  off_t at = 0;
  // `at` runs on from one copy to the next, so the archive starts where the stub ended. With a
  // label the archive is copied only up to its comment length field, and the bytes beyond that are
  // expected, hence no whole-file check.
  bool written =
      copyInto(packageFd, at, stubFd, parts.stubPath, parts.stubSize, true, packagePath, buffer, progress) == 0 &&
      copyInto(packageFd, at, parts.archiveFd, parts.archivePath, parts.labelGiven ? parts.labelAt : parts.archiveSize,
               !parts.labelGiven, packagePath, buffer, progress) == 0;
  (void)close(stubFd);  // only read
  // A failed sync is a lost write.
  if (written && (!writeFullyAt(packageFd, trailer.data(), trailer.size(), at) || fsync(packageFd) != 0)) {
    // Reached only when both copies succeeded; a failed copy has printed its own message, so there
    // is still just one.
    printError("Cannot write '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    written = false;
  }
  return written ? 0 : -1;
}

int checkPackageReadsBack(const PackageParts& parts, int packageFd, const std::string& packagePath) {
  ReadFile package = readerOfDescriptor(packageFd);
  if (!package) {
    printError("Cannot read back '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  // With an extra tool the pattern belongs there, so the probe is made only without one. The sum
  // is where the version section ends when no extra-tool section lies in between.
  if (!parts.extraToolGiven &&
      probeFindsExtraToolPattern(packageFd,
                                 parts.stubSize + parts.archiveSize + static_cast<off_t>(COMMAND_SECTION_DISTANCE))) {
    printError(
        "The archive's last bytes would read as an extra-tool section (an archive comment holding the "
        "extra-tool pattern); the stub would misread the package\n");
    return -1;
  }
  PackageLayout layout;
  if (readPackageLayout(package.get(), packagePath.c_str(), layout) != 0) {
    printError("The stub could not read the package back\n");
    return -1;
  }
  ArchiveComment comment;
  // Needs the layout read above, as the comment is looked up within the archive's range as the
  // reader found it, not as `parts` has it.
  if (parts.labelGiven && (readArchiveComment(packageFd, static_cast<std::uint64_t>(layout.archiveStart),
                                              layout.archiveLength, comment) != 0 ||
                           comment.text != parts.label)) {
    printError("The stub would not read the package back as written: label\n");
    return -1;
  }
  // Stays empty without an extra tool, so the comparison below also refuses a command that was not
  // asked for.
  std::vector<std::string> expectedTools;
  if (parts.extraToolGiven) {
    expectedTools.push_back(parts.extraToolCommand);
  }
  // The first difference found is the one reported.
  const char* mismatch = nullptr;
  if (layout.extraToolBytes != (parts.extraToolGiven ? static_cast<off_t>(EXTRA_TOOL_SECTION_SIZE) : 0)) {
    mismatch = "extra-tool section";
  } else if (layout.trailingBytes != 0 || layout.archiveStart != parts.stubSize) {
    mismatch = "the version section is not where it was written";
  } else if (layout.archiveLength != static_cast<std::uint32_t>(parts.archiveSize)) {
    mismatch = "archive length";
  } else if (layout.commandTemplate != parts.commandTemplate) {
    mismatch = "command template";
  } else if (layout.extraToolCommands != expectedTools) {
    mismatch = "extra-tool command";
  }
  if (mismatch != nullptr) {
    printError("The stub would not read the package back as written: %s\n", mismatch);
    return -1;
  }
  return 0;
}

int stubHoldsVersionSection(const std::string& stubPath, bool& holds) {
  // Cleared first, so a failure does not leave an old true behind.
  holds = false;
  ReadFile stub(std::fopen(stubPath.c_str(), "rb"));
  if (!stub) {
    printError("Cannot open stub '%s': %s\n", stubPath.c_str(), std::strerror(errno));
    return -1;
  }
  char pattern[PATTERN_FIELD_SIZE];
  restorePattern(VERSION_PATTERN_REVERSED, pattern);
  const std::size_t needle = VERSION_PATTERN_LENGTH + 1;  // the pattern and its NUL
  // Room for a full block behind the tail kept from the one before.
  std::vector<char> buffer(COPY_BUFFER_SIZE + needle);
  std::size_t kept = 0;
  for (;;) {
    std::size_t count = std::fread(buffer.data() + kept, 1, COPY_BUFFER_SIZE, stub.get());
    std::size_t filled = kept + count;
    if (memmem(buffer.data(), filled, pattern, needle) != nullptr) {
      holds = true;
      return 0;
    }
    // A short read means the end or an error; ferror tells them apart after the loop.
    if (count < COPY_BUFFER_SIZE) {
      break;
    }
    // Keep the tail, so a match across two blocks is found.
    kept = needle - 1;
    // With a needle of 9 bytes, 8 are kept: a pattern with 3 bytes at the end of one block and 6
    // in the next is then found whole. Only a full block gets here, so `filled` is at least
    // `kept`.
    std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
  }
  if (std::ferror(stub.get())) {
    printError("Cannot read stub '%s'\n", stubPath.c_str());
    return -1;
  }
  return 0;
}
