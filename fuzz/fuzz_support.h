#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Helpers for the fuzz targets. Every failure here is a finding or a broken harness, so
// each one reports and aborts: libFuzzer then keeps the input that caused it.

// Prints the formatted message to standard error and aborts.
[[noreturn]] void fuzzFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A fresh directory under $TMPDIR (or /tmp) named after `name`; aborts on failure.
std::string makeFuzzScratchDir(const char* name);

// Writes the bytes to `path`, replacing the file; aborts on failure.
void writeFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string readFuzzFile(const std::string& path);

// mkdir 0755; aborts unless the directory exists afterwards.
void makeFuzzDir(const std::string& path);

// Names in a directory, sorted, without "." and ".."; aborts when it cannot be read.
std::vector<std::string> fuzzDirNames(const std::string& path);
