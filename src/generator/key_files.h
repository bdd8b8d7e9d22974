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

// Bytes of a secret in pages of their own from the cryptography library's guarded
// allocation: locked into memory, so never written to swap, left out of core dumps, and
// fenced by pages that no access may touch. Wiped and freed at the end of the scope.
struct GuardedBytes {
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
  GuardedBytes() = default;
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes();
};

// A secret key in memory: the seed followed by the public key, as the library signs
// with it, in guarded bytes that are closed to every access but while they are made and
// while they sign; and the public half, which is no secret.
struct SecretKey {
  GuardedBytes secret;
  unsigned char publicKey[PUBLIC_KEY_SIZE] = {};
};

// The public half of `key`.
void publicKeyOf(const SecretKey& key, unsigned char (&publicKey)[PUBLIC_KEY_SIZE]);

// The Ed25519 signature by `key`, which readSecretKeyFile set, of `message`.
//  0: `signature` set. -1: the key's pages could not be opened for reading; one message
//  written.
int signWithSecretKey(const SecretKey& key, const unsigned char* message, std::size_t size,
                      unsigned char (&signature)[SIGNATURE_SIZE]);

// Both operations that handle a secret key's bytes first make the process undumpable:
// it leaves no core file, and its memory is closed to its user's other processes (ptrace,
// /proc/PID/mem). It stays so until it exits, since the library's work on the key may
// leave traces on the stack that no wipe of ours reaches. The seed, the key and the key
// file's text are held in guarded bytes only; that takes a few pages of locked memory,
// well below the usual limit (RLIMIT_MEMLOCK), and fails with a message when refused.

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
