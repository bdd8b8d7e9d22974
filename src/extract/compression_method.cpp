/*
 * Translates compression methods between the command line's words, the numbers in an archive's
 * records and the names shown to users. Naming and unpacking are separate questions: the table may
 * name a method that isUnpackableMethod, which asks the entry reader, turns down.
 */
#include "extract/compression_method.h"

#include "common/messages.h"
#include "extract/entry_reader.h"
#include "extract/zip_format.h"

namespace {

struct MethodName {
  std::uint16_t method;
  const char* name;
};

// The numbers the ZIP format assigns; archivers in use write these.
const MethodName METHOD_NAMES[] = {
    {0, "stored"}, {1, "shrunk"},     {6, "imploded"}, {8, "deflated"}, {9, "deflate64"},      {12, "bzip2"},
    {14, "LZMA"},  {93, "Zstandard"}, {95, "xz"},      {98, "PPMd"},    {99, "AES-encrypted"},
};

}  // namespace

bool isUnpackableMethod(std::uint16_t method) {
  return isReadableMethod(method);
}

int parseCompressionChoice(const std::string& text, CompressionChoice& choice) {
  // Neither word touches `choice.level`, which these methods do not use.
  if (text == "deflate" || text == "store") {
    choice.method = text == "deflate" ? PackingMethod::deflate : PackingMethod::store;
    return 0;
  }
  const std::string zstd = "zstd";
  if (text == zstd) {
    choice.method = PackingMethod::zstd;
    choice.level = ZSTD_DEFAULT_PACKING_LEVEL;
    return 0;
  }
  // Requires one or two characters after the colon, which also keeps the sum below from
  // overflowing. "zstd:" and "zstd:100" fall through to the error, while "zstd:07" is level 7.
  if (text.compare(0, zstd.size() + 1, zstd + ":") == 0 && text.size() > zstd.size() + 1 &&
      text.size() <= zstd.size() + 3) {
    int level = 0;
    bool digits = true;
    for (std::size_t at = zstd.size() + 1; digits && at < text.size(); ++at) {
      digits = text[at] >= '0' && text[at] <= '9';
      // A character that is no digit still enters the sum, but `digits` is then false, so the loop
      // ends and the level is dropped.
      level = level * 10 + (text[at] - '0');
    }
    if (digits && level >= ZSTD_MIN_PACKING_LEVEL && level <= ZSTD_MAX_PACKING_LEVEL) {
      choice.method = PackingMethod::zstd;
      choice.level = level;
      return 0;
    }
  }
  printError("create: --method takes deflate, zstd, zstd:LEVEL (%d to %d) or store, not '%s'\n", ZSTD_MIN_PACKING_LEVEL,
             ZSTD_MAX_PACKING_LEVEL, text.c_str());
  return -1;
}

std::string compressionMethodName(std::uint16_t method) {
  for (const MethodName& known : METHOD_NAMES) {
    if (known.method == method) {
      return known.name;
    }
  }
  return "method " + std::to_string(method);
}
