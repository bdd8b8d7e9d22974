#pragma once

#include <cstddef>

// Writes all `count` bytes to `out`, again after an interrupted or short write; false
// when the file takes fewer (a full disk, for one), with errno set.
bool writeWhole(int out, const void* bytes, std::size_t count);
