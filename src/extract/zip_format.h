#pragma once

#include <cstdint>

// The facts of the ZIP format that the stub's checks and the generator's reading and
// writing of archives share: record signatures, the fixed sizes of the records (without
// the names, extra fields and comments that follow them), and the few field values
// either acts on. Field offsets within a record stay with the code that reads it.

// Each record begins with its four signature bytes, as they stand in the file.
constexpr std::uint64_t SIGNATURE_SIZE = 4;
constexpr char LOCAL_HEADER_SIGNATURE[] = "PK\3\4";
constexpr char CENTRAL_RECORD_SIGNATURE[] = "PK\1\2";
constexpr char END_RECORD_SIGNATURE[] = "PK\5\6";
constexpr char ZIP64_END_RECORD_SIGNATURE[] = "PK\6\6";
constexpr char ZIP64_LOCATOR_SIGNATURE[] = "PK\6\7";
static_assert(sizeof(CENTRAL_RECORD_SIGNATURE) == SIGNATURE_SIZE + 1, "signatures are four bytes");

constexpr std::uint64_t LOCAL_HEADER_SIZE = 30;
constexpr std::uint64_t CENTRAL_RECORD_SIZE = 46;
constexpr std::uint64_t END_RECORD_SIZE = 22;
constexpr std::uint64_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::uint64_t ZIP64_LOCATOR_SIZE = 20;

// The end record's comment length is a 16-bit field.
constexpr std::uint64_t MAX_COMMENT_SIZE = 0xffff;
// How far back from the end of an archive its end record can begin: the record and the
// longest comment.
constexpr std::uint64_t END_RECORD_REACH = END_RECORD_SIZE + MAX_COMMENT_SIZE;
// The end record's 16-bit entry counts: an archive with this many entries or more needs
// the zip64 end records to say how many it holds.
constexpr std::uint64_t CLASSIC_COUNT_LIMIT = 0xffff;
// The value of a 32-bit size or offset field that defers to the entry's zip64 extra field.
constexpr std::uint64_t FIELD_OVERFLOW = 0xffffffff;
constexpr std::uint64_t ZIP64_EXTRA_ID = 1;
// Info-ZIP's Unicode path extra field: a version byte (1), the CRC-32 of the name in the
// header, then the name in UTF-8.
constexpr std::uint64_t UNICODE_PATH_EXTRA_ID = 0x7075;
constexpr unsigned UNICODE_PATH_VERSION = 1;

// General-purpose flag bit 0: the entry's data is encrypted.
constexpr unsigned ENCRYPTED_FLAG = 1;

// Compression methods.
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;
// Stands in for the real method of an AES-encrypted entry.
constexpr std::uint16_t METHOD_AES = 99;

// The upper byte of "version made by" names the host; for these two the upper half of
// the external attributes is a Unix mode word.
constexpr unsigned HOST_UNIX = 3;
constexpr unsigned HOST_DARWIN = 19;
constexpr unsigned UNIX_MODE_SHIFT = 16;
