#pragma once

#include <cstdint>
#include <string>

// True for the methods the stub unpacks: stored (0), deflated (8) and Zstandard (93).
bool isUnpackableMethod(std::uint16_t method);

// How `create --dir` compresses the payload's files (--method).
enum class PackingMethod {
  deflate,  // what every unzip reads
  zstd,     // smaller packages, slower to make and to unpack; fewer other tools read it
  store     // nothing compressed
};

// The Zstandard levels --method takes, and the one "zstd" alone means: the fastest level
// at which the benchmarks' payloads come to at most 0.8 of their deflated size
// (bench/README.md: 18 makes them 0.2% larger than 19 in 14% less time; 17 misses).
constexpr int ZSTD_MIN_PACKING_LEVEL = 1;
constexpr int ZSTD_MAX_PACKING_LEVEL = 19;
constexpr int ZSTD_DEFAULT_PACKING_LEVEL = 18;

struct CompressionChoice {
  PackingMethod method = PackingMethod::deflate;
  int level = 0;  // the Zstandard level; unused by the other methods
};

// Parses --method's value: "deflate", "store", "zstd" or "zstd:LEVEL".
//  0: `choice` set. -1: none of these; one message written.
int parseCompressionChoice(const std::string& text, CompressionChoice& choice);

// The method's usual name ("stored", "deflated", "bzip2", "LZMA", ...), or "method N"
// for a number without one.
std::string compressionMethodName(std::uint16_t method);
