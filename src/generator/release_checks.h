#pragma once

#include <string>

#include "generator/key_files.h"

// Refuses a package that no machine could run for its signature, from what the stub's
// image says it trusts (generator/stub_trust.h): a trusting stub and no --sign, or a key
// it does not trust, or a stub that trusts no key yet or whose table cannot be read.
// A stub that runs unsigned packages with --sign gets a warning instead: it ignores the
// signature, which only verify --key and a trusting stub check; `showWarning` false
// keeps it unwritten (-q), and `warned` tells the caller, for --strict.
// `key` is read only when `signGiven`.
//  0: fine. -1: one message written.
int checkStubTrustsSigner(const std::string& stubPath, bool signGiven, const std::string& keyPath, const SecretKey& key,
                          bool showWarning, bool& warned);
