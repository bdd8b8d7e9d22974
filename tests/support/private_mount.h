#pragma once

#include <string>

// For a process of the test's own (a forked child), since the mounts stay with the
// process: a private mount namespace, so that what it mounts next is seen by no one else.
// Empty on success, otherwise why not (for GTEST_SKIP).
std::string enterPrivateMountNamespace();

// A private mount namespace with a tmpfs of `options` ("size=64k", "nr_inodes=3") on
// `dir`: a small disk that fills for real. Empty on success, otherwise why not.
std::string mountPrivateTmpfs(const std::string& dir, const std::string& options);
