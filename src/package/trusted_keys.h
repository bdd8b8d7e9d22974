#pragma once

#include <cstddef>

#include "package/signature_block.h"

// One public key a stub trusts, as its build embedded it.
struct TrustedKey {
  unsigned char publicKey[PUBLIC_KEY_SIZE];
};

// The keys a stub accepts signatures of: several during a key rotation, when packages
// signed by the old key and by its successor must both run.
struct TrustedKeys {
  const TrustedKey* keys = nullptr;
  std::size_t count = 0;
};
