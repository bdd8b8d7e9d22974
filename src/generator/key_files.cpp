#include "generator/key_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/messages.h"

namespace {

constexpr mode_t SECRET_KEY_MODE = 0600;
constexpr mode_t PUBLIC_KEY_MODE = 0644;
// Whoever else may read the secret key may sign as its owner; whoever else may write it
// may swap it for theirs.
constexpr mode_t SECRET_KEY_FORBIDDEN_BITS = 0077;
constexpr std::size_t HEX_KEY_DIGITS = 64;
// A key file is its header, a line end, 64 digits and a line end; anything longer is
// something else.
constexpr std::size_t KEY_FILE_MAX_SIZE = 256;

// header + "\n" + the 32 bytes in hexadecimal + "\n".
// Built in one buffer reserved to its final size, so that no copy of a secret key's digits
// is left behind in a freed temporary; the caller wipes the one returned.
std::string keyFileText(const char* header, const unsigned char* bytes) {
  char hex[HEX_KEY_DIGITS + 1];
  (void)sodium_bin2hex(hex, sizeof hex, bytes, HEX_KEY_DIGITS / 2);  // the buffer fits: it returns `hex`
  std::string text;
  text.reserve(std::strlen(header) + 1 + HEX_KEY_DIGITS + 1);
  text.append(header).append(1, '\n').append(hex, HEX_KEY_DIGITS).append(1, '\n');
  sodium_memzero(hex, sizeof hex);
  return text;
}

// Writes `text` into the new file `path`. 0, or -1 after the message (the file, if
// made, is removed).
int writeNewFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    printError("keygen: cannot create '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  // The umask may not widen the mode, but it may narrow a public key's: give it back.
  bool written = fchmod(fd, mode) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
  }
  if (!written) {
    printError("keygen: cannot write '%s': %s\n", path.c_str(), std::strerror(error));
    (void)unlink(path.c_str());  // a partial key file is of no use; the message says why
    return -1;
  }
  return 0;
}

// Reads the key file at `path` (at most KEY_FILE_MAX_SIZE bytes) into `text`; with
// `secret`, only when it is closed to group and others and owned by the caller or root.
// Opened without blocking, so that a FIFO or a device is refused by its type instead of
// holding the run; a regular file reads the same either way.
int readKeyFileText(const std::string& path, bool secret, char (&text)[KEY_FILE_MAX_SIZE + 1], std::size_t& length) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    printError("Cannot open key file '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    printError("Key file '%s' is not a regular file\n", path.c_str());
    (void)close(fd);  // read-only
    return -1;
  }
  if (secret && (status.st_mode & SECRET_KEY_FORBIDDEN_BITS) != 0) {
    printError("Secret key file '%s' has mode %04o: others may read or change it; chmod 600 it first\n", path.c_str(),
               static_cast<unsigned>(status.st_mode & 07777));
    (void)close(fd);  // read-only
    return -1;
  }
  // Another user who owns the file may read it whatever its mode, and replace it.
  if (secret && status.st_uid != geteuid() && status.st_uid != 0) {
    printError("Secret key file '%s' is owned by another user (uid %u), who may read or replace it\n", path.c_str(),
               static_cast<unsigned>(status.st_uid));
    (void)close(fd);  // read-only
    return -1;
  }
  length = 0;
  ssize_t count;
  while ((count = read(fd, text + length, sizeof text - 1 - length)) > 0) {
    length += static_cast<std::size_t>(count);
  }
  const int error = errno;
  (void)close(fd);  // read-only
  if (count < 0) {
    printError("Cannot read key file '%s': %s\n", path.c_str(), std::strerror(error));
    return -1;
  }
  text[length] = '\0';
  return 0;
}

// Decodes "HEADER\n<64 digits>\n" into 32 bytes. 0, or -1 after a message that says
// what the file should hold but quotes nothing of it.
int decodeKeyFile(const std::string& path, const char* header, const char* text, std::size_t length,
                  unsigned char* bytes) {
  const std::size_t headerLength = std::strlen(header);
  const std::size_t expected = headerLength + 1 + HEX_KEY_DIGITS + 1;
  std::size_t decoded = 0;
  if (length != expected || std::memcmp(text, header, headerLength) != 0 || text[headerLength] != '\n' ||
      text[expected - 1] != '\n' ||
      sodium_hex2bin(bytes, HEX_KEY_DIGITS / 2, text + headerLength + 1, HEX_KEY_DIGITS, nullptr, &decoded, nullptr) !=
          0 ||
      decoded != HEX_KEY_DIGITS / 2) {
    printError("'%s' is not a key file of this kind: it should hold the line '%s' and then the key as %zu "
               "hexadecimal digits\n",
               path.c_str(), header, HEX_KEY_DIGITS);
    return -1;
  }
  return 0;
}

}  // namespace

bool startsAsSecretKeyFile(const unsigned char* bytes, std::size_t size) {
  const std::size_t headerLength = sizeof SECRET_KEY_FILE_HEADER - 1;
  return size > headerLength && std::memcmp(bytes, SECRET_KEY_FILE_HEADER, headerLength) == 0 &&
         bytes[headerLength] == '\n';
}

SecretKey::~SecretKey() { sodium_memzero(bytes, sizeof bytes); }

void publicKeyOf(const SecretKey& key, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]) {
  (void)crypto_sign_ed25519_sk_to_pk(publicKey, key.bytes);  // a copy: always 0
}

int writeKeyPair(const std::string& name, std::string& keyId) {
  const std::string secretPath = name + SECRET_KEY_SUFFIX;
  const std::string publicPath = name + PUBLIC_KEY_SUFFIX;
  struct stat status;
  for (const std::string* path : {&secretPath, &publicPath}) {
    if (lstat(path->c_str(), &status) == 0) {
      printError("keygen: '%s' already exists; a key pair is never overwritten\n", path->c_str());
      return -1;
    }
  }
  if (sodium_init() < 0) {
    printError("keygen: the cryptography library does not start\n");
    return -1;
  }
  unsigned char seed[crypto_sign_SEEDBYTES];
  randombytes_buf(seed, sizeof seed);
  SecretKey secret;
  unsigned char publicKey[PUBLIC_KEY_SIZE];
  (void)crypto_sign_seed_keypair(publicKey, secret.bytes, seed);  // always 0
  std::string secretText = keyFileText(SECRET_KEY_FILE_HEADER, seed);
  sodium_memzero(seed, sizeof seed);
  int result = writeNewFile(secretPath, secretText, SECRET_KEY_MODE);
  sodium_memzero(&secretText[0], secretText.size());
  if (result != 0) {
    return -1;
  }
  if (writeNewFile(publicPath, keyFileText(PUBLIC_KEY_FILE_HEADER, publicKey), PUBLIC_KEY_MODE) != 0) {
    (void)unlink(secretPath.c_str());  // half a pair is of no use; the message says why
    return -1;
  }
  unsigned char id[KEY_ID_SIZE];
  keyIdOf(publicKey, id);
  keyId = keyIdText(id);
  return 0;
}

int readPublicKeyFile(const std::string& path, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]) {
  char text[KEY_FILE_MAX_SIZE + 1];
  std::size_t length = 0;
  if (readKeyFileText(path, false, text, length) != 0) {
    return -1;
  }
  return decodeKeyFile(path, PUBLIC_KEY_FILE_HEADER, text, length, publicKey);
}

int readSecretKeyFile(const std::string& path, SecretKey& key) {
  if (sodium_init() < 0) {
    printError("Cannot read '%s': the cryptography library does not start\n", path.c_str());
    return -1;
  }
  char text[KEY_FILE_MAX_SIZE + 1];
  std::size_t length = 0;
  int result = readKeyFileText(path, true, text, length);
  unsigned char seed[crypto_sign_SEEDBYTES];
  if (result == 0) {
    result = decodeKeyFile(path, SECRET_KEY_FILE_HEADER, text, length, seed);
  }
  sodium_memzero(text, sizeof text);
  if (result == 0) {
    unsigned char publicKey[PUBLIC_KEY_SIZE];
    (void)crypto_sign_seed_keypair(publicKey, key.bytes, seed);  // always 0
  }
  sodium_memzero(seed, sizeof seed);
  return result;
}
