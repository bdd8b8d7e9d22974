#include "extract/compression_method.h"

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
  return method == METHOD_STORED || method == METHOD_DEFLATED;
}

std::string compressionMethodName(std::uint16_t method) {
  for (const MethodName& known : METHOD_NAMES) {
    if (known.method == method) {
      return known.name;
    }
  }
  return "method " + std::to_string(method);
}
