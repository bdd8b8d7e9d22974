#include "generator/key_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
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
// What a key file's text is read into or built in: the longest file, and a NUL.
constexpr std::size_t KEY_FILE_BUFFER_SIZE = KEY_FILE_MAX_SIZE + 1;
static_assert(sizeof SECRET_KEY_FILE_HEADER + HEX_KEY_DIGITS + 1 <= KEY_FILE_MAX_SIZE &&
                  sizeof PUBLIC_KEY_FILE_HEADER + HEX_KEY_DIGITS + 1 <= KEY_FILE_MAX_SIZE,
              "header, line end, digits and line end fit a key file");

// The first word of allocateGuarded's messages, as keygen's and create's begin.
constexpr char KEYGEN_CANNOT[] = "keygen: cannot";
constexpr char CREATE_CANNOT[] = "Cannot";

// Makes the process undumpable, then gives `guarded` `size` zeroed bytes, readable and
// writable (the library is started). 0, or -1 after a message that `cannot` begins.
int allocateGuarded(GuardedBytes& guarded, std::size_t size, const char* cannot) {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    printError("%s make this process undumpable, which keeps the secret key out of core dumps: %s\n", cannot,
               std::strerror(errno));
    return -1;
  }
  void* bytes = sodium_malloc(size);
  // sodium_malloc goes on when the lock is refused; a secret that may be swapped out is
  // not held as promised, so the lock is asked again and its answer counts.
  if (bytes == nullptr || sodium_mlock(bytes, size) != 0) {
    const int error = errno;
    sodium_free(bytes);  // nothing when null
    printError("%s hold the secret key in locked memory: %s; the limit on locked memory (ulimit -l) may be too low\n",
               cannot, std::strerror(error));
    return -1;
  }
  guarded.bytes = static_cast<unsigned char*>(bytes);
  guarded.size = size;
  return 0;
}

// Builds header + "\n" + the 32 bytes in hexadecimal + "\n" in `text`, which holds
// KEY_FILE_BUFFER_SIZE bytes, and returns its length. The digits go straight into
// `text`, so a secret key's digits are nowhere else.
std::size_t keyFileText(const char* header, const unsigned char* bytes, char* text) {
  const std::size_t headerLength = std::strlen(header);
  std::memcpy(text, header, headerLength);
  text[headerLength] = '\n';
  // The buffer fits the digits and the NUL after them: it returns its buffer.
  (void)sodium_bin2hex(text + headerLength + 1, HEX_KEY_DIGITS + 1, bytes, HEX_KEY_DIGITS / 2);
  text[headerLength + 1 + HEX_KEY_DIGITS] = '\n';
  return headerLength + 1 + HEX_KEY_DIGITS + 1;
}

// Writes the `length` bytes of `text` into the new file `path`. 0, or -1 after the
// message (the file, if made, is removed).
int writeNewFile(const std::string& path, const char* text, std::size_t length, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    printError("keygen: cannot create '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  // The umask may not widen the mode, but it may narrow a public key's: give it back.
  bool written = fchmod(fd, mode) == 0 && write(fd, text, length) == static_cast<ssize_t>(length) && fsync(fd) == 0;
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

// `path` with its suffix `from` replaced by `to`, as keygen names a pair's other file;
// "NAME" + `to` when `path` does not end in `from`.
std::string pairedFileName(const std::string& path, const char* from, const char* to) {
  const std::size_t length = std::strlen(from);
  if (path.size() > length && path.compare(path.size() - length, length, from) == 0) {
    return path.substr(0, path.size() - length) + to;
  }
  return std::string("NAME") + to;
}

bool startsWithHeader(const char* text, std::size_t length, const char* header) {
  const std::size_t headerLength = std::strlen(header);
  return length > headerLength && std::memcmp(text, header, headerLength) == 0 && text[headerLength] == '\n';
}

// Refuses the other file of a key pair than the one asked for, before anything else is
// said about it: a public key given for signing needs no chmod, and a secret one given
// as a public key must go no further. 0, or -1 after the message.
int checkPairHalf(const std::string& path, bool secret, char* text, std::size_t length) {
  if (secret && startsWithHeader(text, length, PUBLIC_KEY_FILE_HEADER)) {
    printError("Key file '%s' is a public key file; signing needs the secret key file of its pair, '%s', which "
               "keygen wrote beside it\n",
               path.c_str(), pairedFileName(path, PUBLIC_KEY_SUFFIX, SECRET_KEY_SUFFIX).c_str());
    return -1;
  }
  if (!secret && startsWithHeader(text, length, SECRET_KEY_FILE_HEADER)) {
    sodium_memzero(text, length);  // a secret read where none was meant to be
    printError("Key file '%s' is a secret key file; give the public key file of its pair, '%s', which keygen "
               "wrote beside it, and keep this one to yourself\n",
               path.c_str(), pairedFileName(path, SECRET_KEY_SUFFIX, PUBLIC_KEY_SUFFIX).c_str());
    return -1;
  }
  return 0;
}

// Reads the key file at `path` (at most KEY_FILE_MAX_SIZE bytes) into `text`, which
// holds KEY_FILE_BUFFER_SIZE bytes, and a NUL after them; with `secret`, only when it is
// closed to group and others and owned by the caller or root, which is checked after the
// file was told from the other half of a pair. Opened without blocking, so that a FIFO or
// a device is refused by its type instead of holding the run; a regular file reads the
// same either way.
int readKeyFileText(const std::string& path, bool secret, char* text, std::size_t& length) {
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
  length = 0;
  ssize_t count;
  while ((count = read(fd, text + length, KEY_FILE_BUFFER_SIZE - 1 - length)) > 0) {
    length += static_cast<std::size_t>(count);
  }
  const int error = errno;
  (void)close(fd);  // read-only
  if (count < 0) {
    printError("Cannot read key file '%s': %s\n", path.c_str(), std::strerror(error));
    return -1;
  }
  text[length] = '\0';
  if (checkPairHalf(path, secret, text, length) != 0) {
    return -1;
  }
  if (secret && (status.st_mode & SECRET_KEY_FORBIDDEN_BITS) != 0) {
    printError("Secret key file '%s' has mode %04o: others may read or change it; chmod 600 it first\n", path.c_str(),
               static_cast<unsigned>(status.st_mode & 07777));
    return -1;
  }
  // Another user who owns the file may read it whatever its mode, and replace it.
  if (secret && status.st_uid != geteuid() && status.st_uid != 0) {
    printError("Secret key file '%s' is owned by another user (uid %u), who may read or replace it\n", path.c_str(),
               static_cast<unsigned>(status.st_uid));
    return -1;
  }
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

GuardedBytes::~GuardedBytes() {
  sodium_free(bytes);  // wipes them first; nothing when null
}

void publicKeyOf(const SecretKey& key, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]) {
  std::memcpy(publicKey, key.publicKey, sizeof publicKey);
}

int signWithSecretKey(const SecretKey& key, const unsigned char* message, std::size_t size,
                      unsigned char (&signature)[SIGNATURE_SIZE]) {
  if (sodium_mprotect_readonly(key.secret.bytes) != 0) {
    printError("Cannot sign: the secret key's memory does not open for reading: %s\n", std::strerror(errno));
    return -1;
  }
  (void)crypto_sign_detached(signature, nullptr, message, size, key.secret.bytes);  // always 0
  // Closed again only as a fence against stray reads: the key has done its work.
  (void)sodium_mprotect_noaccess(key.secret.bytes);
  return 0;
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
  GuardedBytes seed, secretText;
  SecretKey secret;
  if (allocateGuarded(seed, crypto_sign_SEEDBYTES, KEYGEN_CANNOT) != 0 ||
      allocateGuarded(secret.secret, SECRET_KEY_SIZE, KEYGEN_CANNOT) != 0 ||
      allocateGuarded(secretText, KEY_FILE_BUFFER_SIZE, KEYGEN_CANNOT) != 0) {
    return -1;
  }
  randombytes_buf(seed.bytes, seed.size);
  (void)crypto_sign_seed_keypair(secret.publicKey, secret.secret.bytes, seed.bytes);  // always 0
  char* text = reinterpret_cast<char*>(secretText.bytes);
  const std::size_t length = keyFileText(SECRET_KEY_FILE_HEADER, seed.bytes, text);
  if (writeNewFile(secretPath, text, length, SECRET_KEY_MODE) != 0) {
    return -1;
  }
  char publicText[KEY_FILE_BUFFER_SIZE];
  const std::size_t publicLength = keyFileText(PUBLIC_KEY_FILE_HEADER, secret.publicKey, publicText);
  if (writeNewFile(publicPath, publicText, publicLength, PUBLIC_KEY_MODE) != 0) {
    (void)unlink(secretPath.c_str());  // half a pair is of no use; the message says why
    return -1;
  }
  unsigned char id[KEY_ID_SIZE];
  keyIdOf(secret.publicKey, id);
  keyId = keyIdText(id);
  return 0;
}

int readPublicKeyFile(const std::string& path, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]) {
  char text[KEY_FILE_BUFFER_SIZE];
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
  // The file is read straight into guarded bytes, and decoded into others.
  GuardedBytes keyText, seed;
  if (allocateGuarded(keyText, KEY_FILE_BUFFER_SIZE, CREATE_CANNOT) != 0 ||
      allocateGuarded(seed, crypto_sign_SEEDBYTES, CREATE_CANNOT) != 0 ||
      allocateGuarded(key.secret, SECRET_KEY_SIZE, CREATE_CANNOT) != 0) {
    return -1;
  }
  char* text = reinterpret_cast<char*>(keyText.bytes);
  std::size_t length = 0;
  if (readKeyFileText(path, true, text, length) != 0 ||
      decodeKeyFile(path, SECRET_KEY_FILE_HEADER, text, length, seed.bytes) != 0) {
    return -1;
  }
  (void)crypto_sign_seed_keypair(key.publicKey, key.secret.bytes, seed.bytes);  // always 0
  if (sodium_mprotect_noaccess(key.secret.bytes) != 0) {
    printError("Cannot read '%s': the secret key's memory does not close to access: %s\n", path.c_str(),
               std::strerror(errno));
    return -1;
  }
  return 0;
}
