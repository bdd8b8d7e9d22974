#pragma once

#include <cstddef>
#include <string>

#include "package/signature_block.h"

// The two files of a key pair, written by `kuv_fwsfx_gen keygen -o NAME`:
//   NAME.pub  "kuv_fwsfx public key (Ed25519)", a line end, the 32-byte public key as 64
//             lower-case hexadecimal digits and a line end; mode 0644
//   NAME.key  "kuv_fwsfx secret key (Ed25519 seed)", a line end, the 32-byte seed the
//             key pair is derived from as 64 hexadecimal digits and a line end; mode 0600
constexpr char PUBLIC_KEY_FILE_HEADER[] = "kuv_fwsfx public key (Ed25519)";
constexpr char SECRET_KEY_FILE_HEADER[] = "kuv_fwsfx secret key (Ed25519 seed)";
constexpr char PUBLIC_KEY_SUFFIX[] = ".pub";
constexpr char SECRET_KEY_SUFFIX[] = ".key";

// True when `bytes` start with a secret key file's header line: such a file must never be
// packed, whatever its name.
bool startsAsSecretKeyFile(const unsigned char* bytes, std::size_t size);

// A secret key in memory: the seed followed by the public key, as the library signs
// with it. Wiped when it goes out of scope.
struct SecretKey {
  unsigned char bytes[SECRET_KEY_SIZE] = {};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();
};

// The public half of `key`.
void publicKeyOf(const SecretKey& key, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]);

// Makes a new key pair and writes NAME.key and NAME.pub, neither of which may exist:
// nothing is overwritten, and no link is followed. `keyId` gets the key identifier.
//  0: both written. -1: one message written; neither file is left behind.
int writeKeyPair(const std::string& name, std::string& keyId);

// Reads a public key file. 0: `publicKey` set. -1: one message naming `path` written.
int readPublicKeyFile(const std::string& path, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]);

// Reads a secret key file, which must be a regular file that neither its group nor
// others may read or write. Its contents are never written anywhere.
//  0: `key` set. -1: one message naming `path` written.
int readSecretKeyFile(const std::string& path, SecretKey& key);
