#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/entry_data.h"

// The data of Zstandard entries (ZIP method 93), decoded with libzstd straight from the
// archive's descriptor. minizip opens no such entry, not even raw, so these entries have
// a stream of their own that stands in for minizip's: it reads the entry's data from
// where the structure check placed it, gives out at most the recorded size, and makes
// minizip's checks with minizip's codes, so that the walk's messages and partial files
// are those of a deflated entry damaged the same way.

// The largest window a frame may ask for: 32 MiB, which the levels up to 19 never
// exceed. A frame that wants more would take that much memory in each extraction thread
// and is refused as damaged.
constexpr int ZSTD_WINDOW_LOG_LIMIT = 25;

// One Zstandard entry's data as it decodes.
struct ZstdStream {
  EntrySource source;
  EntryScratch* scratch = nullptr;  // lends its decoder and input buffer from the first read on
  bool started = false;
  std::size_t inputAt = 0;     // bytes of the input buffer decoded already
  std::size_t inputEnd = 0;    // bytes of the input buffer read
  std::uint64_t consumed = 0;  // compressed bytes read so far
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
};

// Readies `stream` over `source`; `scratch` lends its decoder and buffers once the first
// read starts, so that whatever used them before (the direct data path) may have left
// them in any state. Prints nothing, and cannot fail.
void openZstdStream(const EntrySource& source, EntryScratch& scratch, ZstdStream& stream);

// Decodes up to `size` more bytes into `buffer`, as unzReadCurrentFile does.
// >0: that many bytes. 0: the entry's data ended: all recorded bytes were given out, or
//     the data ran out before them (the caller compares the count). UNZ_ERRNO: the archive
//     could not be read. Z_DATA_ERROR: the data is no valid Zstandard frame (or wants a
//     larger window than ZSTD_WINDOW_LOG_LIMIT). UNZ_INTERNALERROR: no memory for the
//     decoder. Prints nothing.
int readZstdStream(ZstdStream& stream, void* buffer, std::size_t size);

// The check minizip makes at the close of an entry: UNZ_CRCERROR when every recorded byte
// was given out and their CRC-32 differs from the recorded one, else UNZ_OK.
int closeZstdStream(const ZstdStream& stream);

// The direct data path of a Zstandard entry (see writeEntryDataDirect): true when `out`
// holds exactly the recorded bytes with the recorded CRC-32; false when nothing is
// decided. Prints nothing.
bool writeZstdDataDirect(const EntrySource& source, int out, EntryScratch& scratch);
