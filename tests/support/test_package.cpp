/*
 * Assembles packages as byte strings: stub, archive, then a trailer of fixed-size fields that
 * testTrailer lays down in order. writeTestPackage takes a full spec, while packageBytes fills one
 * with the real stub's bytes and goes through the same assembly.
 */
#include "support/test_package.h"

#include "support/files.h"
#include "support/process.h"

std::string TestPackageSpec::defaultStubBytes() {
  std::string bytes = "\x7f" "ELF stand-in for the stub image\n";
  for (int i = 0; i < 64; ++i) {
    bytes += static_cast<char>(i * 37 + 11);
  }
  return bytes;
}

std::string fixedField(const std::string& text, std::size_t size) {
  std::string field = text.substr(0, size);
  // Text of `size` bytes or more fills the field and leaves no NUL at its end.
  field.resize(size, '\0');
  return field;
}

std::string testTrailer(const TestPackageSpec& spec) {
  std::uint32_t length =
      spec.overrideArchiveLength ? spec.archiveLength : static_cast<std::uint32_t>(spec.archiveBytes.size());
  std::string trailer = fixedField(spec.commandTemplate, 256);
  // The length goes out big-endian, each cast keeping the low eight bits: 0x00012345 becomes 00 01
  // 23 45.
  trailer += static_cast<char>(length >> 24);
  trailer += static_cast<char>(length >> 16);
  trailer += static_cast<char>(length >> 8);
  trailer += static_cast<char>(length);
  if (spec.withExtraTool) {
    trailer += fixedField(spec.extraToolPatternField.empty() ? TEST_EXTRA_TOOL_PATTERN : spec.extraToolPatternField, 32);
    trailer += fixedField(spec.extraToolCommand, 256);
  }
  // An empty field selects the standard content, so a test that wants a field of NULs passes a
  // string of one NUL byte.
  trailer += fixedField(spec.versionPatternField.empty() ? TEST_VERSION_PATTERN : spec.versionPatternField, 32);
  trailer += fixedField(spec.layoutVersionField.empty() ? std::string("2.0") : spec.layoutVersionField, 8);
  trailer += spec.trailingBytes;
  return trailer;
}

std::string testPackageBytes(const TestPackageSpec& spec) {
  return spec.stubBytes + spec.archiveBytes + testTrailer(spec);
}

void writeTestPackage(const std::string& path, const TestPackageSpec& spec) {
  writeFile(path, testPackageBytes(spec), 0755);
}

std::string packageBytes(const std::string& archive, const std::string& command, const std::string& extraTool) {
  TestPackageSpec spec;
  spec.stubBytes = readFile(stubUnderTest());
  spec.archiveBytes = archive;
  spec.commandTemplate = command;
  // An empty command leaves out the whole section, its pattern included.
  spec.withExtraTool = !extraTool.empty();
  spec.extraToolCommand = extraTool;
  return testPackageBytes(spec);
}

void writePackage(const std::string& path, const std::string& archive, const std::string& command,
                  const std::string& extraTool) {
  writeFile(path, packageBytes(archive, command, extraTool), 0755);
}
