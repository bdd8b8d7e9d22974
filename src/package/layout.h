#pragma once

#include <cstddef>
#include <cstdint>

// Byte layout of a package: stub image, ZIP archive, then the trailer, read from the end.
//
//   command section       256  template text, NUL-padded
//   archive length field    4  L, big-endian
//   extra-tool section    288  optional: pattern field (32) + command field (256)
//   version section        40  pattern field (32) + layout version field (8)
//
// The stub and the generator both take every size and distance from here.

constexpr std::size_t PATTERN_FIELD_SIZE = 32;
constexpr std::size_t LAYOUT_VERSION_FIELD_SIZE = 8;
constexpr std::size_t VERSION_SECTION_SIZE = PATTERN_FIELD_SIZE + LAYOUT_VERSION_FIELD_SIZE;
constexpr std::size_t COMMAND_FIELD_SIZE = 256;
constexpr std::size_t ARCHIVE_LENGTH_FIELD_SIZE = 4;
constexpr std::size_t EXTRA_TOOL_SECTION_SIZE = PATTERN_FIELD_SIZE + COMMAND_FIELD_SIZE;
constexpr std::size_t MAX_EXTRA_TOOL_SECTIONS = 1;
// Distance from the end of the version section back to the command section when no
// extra-tool section is present, and back to where an extra-tool section would start.
constexpr std::size_t COMMAND_SECTION_DISTANCE =
    COMMAND_FIELD_SIZE + ARCHIVE_LENGTH_FIELD_SIZE + VERSION_SECTION_SIZE;
constexpr std::size_t EXTRA_TOOL_PROBE_DISTANCE = EXTRA_TOOL_SECTION_SIZE + VERSION_SECTION_SIZE;

static_assert(VERSION_SECTION_SIZE == 40, "version section");
static_assert(EXTRA_TOOL_SECTION_SIZE == 288, "extra-tool section");
static_assert(COMMAND_SECTION_DISTANCE == 300, "300 = 256 + 4 + 40");
static_assert(EXTRA_TOOL_PROBE_DISTANCE == 328, "328 = 288 + 40");

constexpr char LAYOUT_VERSION[] = "2.0";
static_assert(sizeof(LAYOUT_VERSION) <= LAYOUT_VERSION_FIELD_SIZE, "layout version fits its field");

// The two patterns, stored reversed so that the stub's own image never holds them in
// forward order (the version search scans the stub image too). Defined in layout.cpp.
extern const char VERSION_PATTERN_REVERSED[];     // "KUVO_VERSION_PATT:" reversed, 18 characters
extern const char EXTRA_TOOL_PATTERN_REVERSED[];  // "KUVO_EXTRA_TOOL_PATT:" reversed, 21 characters
constexpr std::size_t VERSION_PATTERN_LENGTH = 18;
constexpr std::size_t EXTRA_TOOL_PATTERN_LENGTH = 21;
static_assert(EXTRA_TOOL_PATTERN_LENGTH < PATTERN_FIELD_SIZE, "pattern and its NUL fit the field");

// Reverses the first `length` characters of `buffer` in place.
void reverseInPlace(char* buffer, std::size_t length);

// Fills the 32-byte `field` with zeros, copies the reversed pattern in and reverses it
// back in place, so the field holds the pattern text followed by NUL bytes.
void restorePattern(const char* reversedPattern, char (&field)[PATTERN_FIELD_SIZE]);

// The archive length field: L as an unsigned 32-bit integer, most significant byte first.
std::uint32_t decodeArchiveLength(const unsigned char (&field)[ARCHIVE_LENGTH_FIELD_SIZE]);
void encodeArchiveLength(std::uint32_t length, unsigned char (&field)[ARCHIVE_LENGTH_FIELD_SIZE]);
