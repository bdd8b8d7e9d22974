#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package/trusted_key_table.h"

// What a stub image says about the packages it runs, read from its bytes without
// running it: whether it carries a key table (package/trusted_key_table.h), and which
// keys the table holds.
enum class StubTrustKind {
  PLAIN,      // no key table: it runs unsigned packages, and ignores a signature
  TRUSTING,   // exactly one sound table: it runs packages signed by `keys` only (none
              // for the template stub, which then runs no package at all)
  DAMAGED,    // one table, whose count or checksum is wrong: it refuses every package
  AMBIGUOUS,  // the marker more than once: nobody can tell which bytes the stub reads
};

struct StubTrust {
  StubTrustKind kind = StubTrustKind::PLAIN;
  std::vector<TrustedKey> keys;
  off_t tableOffset = 0;  // TRUSTING and DAMAGED: where the table begins in the file
  unsigned markers = 0;   // how often the marker occurs
};

// Reads the first `stubEnd` bytes of `file` (a bare stub, or the stub part of a package).
//  0: `trust` set. -1: reading failed; one message naming `path` written.
int readStubTrust(FILE* file, off_t stubEnd, const char* path, StubTrust& trust);

// The same for the whole file at `path`. 0, or -1 after one message.
int readStubFileTrust(const std::string& path, StubTrust& trust);

// The key identifiers of `keys` as messages and `info` show them: "id1, id2".
std::string keyIdList(const std::vector<TrustedKey>& keys);

// The identifier of one public key.
std::string keyIdOfKey(const TrustedKey& key);

// How `info` describes the stub: "checks signatures, trusts keys X, Y", "runs unsigned
// packages", and the words for an empty, a damaged and an ambiguous table.
std::string stubTrustSummary(const StubTrust& trust);
