/*
 * Decides whether a stub and the chosen signing fit together, by comparing the keys the stub
 * trusts with the key that is to sign. The kind of trust read from the stub is settled first, and
 * only a trusting stub gets past the switch. The checks after it build on each other: the stub
 * must hold a key, a signature must be asked for, and the signer's public key must be among the
 * trusted ones.
 */
#include "generator/release_checks.h"

#include <cstring>

#include "common/messages.h"
#include "generator/stub_trust.h"
#include "generator/warnings.h"

int checkStubTrustsSigner(const std::string& stubPath, bool signGiven, const std::string& keyPath, const SecretKey& key,
                          bool showWarning, bool& warned) {
  // Cleared before the first return, so the caller never sees a value left from an earlier call.
  warned = false;
  StubTrust trust;
  if (readStubFileTrust(stubPath, trust) != 0) {
    return -1;
  }
  const char* stub = stubPath.c_str();
  switch (trust.kind) {
    case StubTrustKind::PLAIN:
      if (signGiven) {
        // Set outside the test of showWarning, so a quiet run still tells its caller; the result
        // stays 0 either way.
        warned = true;
        if (showWarning) {
          printWarning(
              "stub '%s' runs unsigned packages and ignores the signature; only verify --key and stubs "
              "that trust the key (kuv_fwsfx_gen trust) check it\n",
              stub);
        }
      }
      return 0;
    case StubTrustKind::AMBIGUOUS:
      printError(
          "stub '%s' holds %u key tables, and which one it reads cannot be told; give a stub as built or "
          "as kuv_fwsfx_gen trust wrote it\n",
          stub, trust.markers);
      return -1;
    case StubTrustKind::DAMAGED:
      printError(
          "the key table of stub '%s' is damaged, so it would refuse every package; make the stub again "
          "with kuv_fwsfx_gen trust\n",
          stub);
      return -1;
    case StubTrustKind::TRUSTING:
      break;
  }
  if (trust.keys.empty()) {
    printError(
        "stub '%s' trusts no key yet, so it would refuse every package; make a trusting stub with "
        "kuv_fwsfx_gen trust --key NAME.pub -o STUB and give that\n",
        stub);
    return -1;
  }
  const std::string trusted = keyIdList(trust.keys);
  const char* keyWord = trust.keys.size() == 1 ? "key" : "keys";
  if (!signGiven) {
    printError(
        "stub '%s' checks signatures and trusts %s %s: an unsigned package would be refused wherever it "
        "runs; sign it with --sign NAME.key of a trusted key\n",
        stub, keyWord, trusted.c_str());
    return -1;
  }
  TrustedKey signer;
  // The secret key is first used here, behind the return for a run without signing.
  publicKeyOf(key, signer.publicKey);
  for (const TrustedKey& known : trust.keys) {
    // The whole public key has to match, not just the id that the messages print.
    if (std::memcmp(known.publicKey, signer.publicKey, sizeof signer.publicKey) == 0) {
      return 0;
    }
  }
  printError(
      "stub '%s' trusts %s %s only, and '%s' is key %s: the package would be refused wherever it runs; "
      "sign with the secret key of a trusted key, or make the stub trust this one (kuv_fwsfx_gen trust)\n",
      stub, keyWord, trusted.c_str(), keyPath.c_str(), keyIdOfKey(signer).c_str());
  return -1;
}
