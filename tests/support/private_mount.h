#pragma once

#include <functional>
#include <string>

#include "support/process.h"

// For a process of the test's own (a forked child), since the mounts stay with the
// process: a private mount namespace, so that what it mounts next is seen by no one else.
// Empty on success, otherwise why not (for GTEST_SKIP).
std::string enterPrivateMountNamespace();

// A private mount namespace with a tmpfs of `options` ("size=64k", "nr_inodes=3") on
// `dir`: a small disk that fills for real. Empty on success, otherwise why not.
std::string mountPrivateTmpfs(const std::string& dir, const std::string& options);

// Runs `body` in a forked child (support/child_run.h) that has entered a private mount
// namespace, so that everything it mounts goes with it. When no namespace can be had,
// `skipReason` says why (for GTEST_SKIP) and the body has not run; else it is cleared.
ProcessResult runWithPrivateMounts(const std::function<int()>& body, std::string& skipReason);
