/*
 * Hashes a file with libsodium's streaming SHA-256, one 1 MiB block at a time, so memory use does
 * not grow with the file.
 */
#include "generator/file_digest.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "common/read_file.h"

namespace {

constexpr std::size_t READ_BLOCK_SIZE = 1 << 20;

}  // namespace

int sha256OfFile(const std::string& path, std::string& hex) {
  // sodium_init returns 1 when the library was started before, so only a negative result is a
  // failure.
  if (sodium_init() < 0) {
    printError("Cannot compute the SHA-256 of '%s': the hash library does not start\n", path.c_str());
    return -1;
  }
  ReadFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    printError("Cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  crypto_hash_sha256_state state;
  (void)crypto_hash_sha256_init(&state);  // always 0
  std::vector<unsigned char> block(READ_BLOCK_SIZE);
  std::size_t count;
  while ((count = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    (void)crypto_hash_sha256_update(&state, block.data(), count);  // always 0
  }
  // fread returns 0 both at the end and on an error; without this test a half-read file would
  // yield a digest.
  if (std::ferror(file.get())) {
    printError("Cannot read '%s' whole: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  (void)crypto_hash_sha256_final(&state, digest);  // always 0
  char text[2 * crypto_hash_sha256_BYTES + 1];
  (void)sodium_bin2hex(text, sizeof text, digest, sizeof digest);  // the buffer fits: it returns `text`
  // Set only here, so a failed call leaves the caller's string as it was.
  hex = text;
  return 0;
}
