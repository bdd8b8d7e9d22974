#pragma once

// The generator's warnings: what it writes where a package would surprise its maker,
// without refusing to make it.

// Writes "-W- " and the formatted text to standard error, after flushing standard output.
void printWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
