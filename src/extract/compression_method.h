#pragma once

#include <cstdint>
#include <string>

// True for the methods the stub unpacks: stored (0) and deflated (8).
bool isUnpackableMethod(std::uint16_t method);

// The method's usual name ("stored", "deflated", "bzip2", "LZMA", ...), or "method N"
// for a number without one.
std::string compressionMethodName(std::uint16_t method);
