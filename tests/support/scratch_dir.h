#pragma once

#include <gtest/gtest.h>

#include <string>

// A test with a directory of its own: made with mkdtemp under /tmp in SetUp (umask set to
// 022 first, since mkdir obeys it), removed when the test passes, kept for inspection
// when it fails.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // scratch + "/" + relative
  std::string path(const std::string& relative) const;

  std::string scratch;
  std::string realScratch;  // scratch with its links resolved, as the stub's realpath sees it
};

// Makes a fresh directory "/tmp/sfx-test-XXXXXX"; empty on failure.
std::string makeScratchDir();
// Removes a tree in process, links not followed.
void removeScratchTree(const std::string& path);
