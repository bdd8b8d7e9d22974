#pragma once

#include <cstdint>
#include <string>

// A package written byte by byte by the tests, independent of the product's own code, with
// knobs for the faults a reader must survive. Every field left at its default is written
// the way a generator writes it.
struct TestPackageSpec {
  std::string stubBytes = defaultStubBytes();
  std::string archiveBytes;                // the archive region, exactly as given
  std::string commandTemplate = "./tool %argv%";  // cut or NUL-padded to 256
  bool withExtraTool = false;
  std::string extraToolCommand;            // cut or NUL-padded to 256
  // Raw bytes of the three fixed fields, NUL-padded or cut to their sizes; empty means the
  // right content.
  std::string versionPatternField;         // 32 bytes, default "KUVO_VERSION_PATT:"
  std::string layoutVersionField;          // 8 bytes, default "2.0"
  std::string extraToolPatternField;       // 32 bytes, default "KUVO_EXTRA_TOOL_PATT:"
  bool overrideArchiveLength = false;
  std::uint32_t archiveLength = 0;         // written instead of the archive's size when overridden
  std::string trailingBytes;               // after the version section

  static std::string defaultStubBytes();
};

constexpr char TEST_VERSION_PATTERN[] = "KUVO_VERSION_PATT:";
constexpr char TEST_EXTRA_TOOL_PATTERN[] = "KUVO_EXTRA_TOOL_PATT:";

// `text` NUL-padded to `size` bytes, or its first `size` bytes.
std::string fixedField(const std::string& text, std::size_t size);
// The trailer alone: command section, length field, optional extra-tool section, version
// section, trailing bytes.
std::string testTrailer(const TestPackageSpec& spec);
// The whole package: stub bytes, archive bytes, trailer.
std::string testPackageBytes(const TestPackageSpec& spec);
// Writes the package to `path`, mode 0755 (fails the test on error).
void writeTestPackage(const std::string& path, const TestPackageSpec& spec);

// A package of the stub under test: its bytes, then `archive` (any bytes at all; a careful
// generator would refuse most of them) and a trailer holding `command` and, when not
// empty, one extra-tool command.
std::string packageBytes(const std::string& archive, const std::string& command, const std::string& extraTool = "");
// Writes that package to `path`, mode 0755 (fails the test on error).
void writePackage(const std::string& path, const std::string& archive, const std::string& command,
                  const std::string& extraTool = "");
