// Helpers of the platform-layer tests: a scratch directory per test (the
// test runs inside it), the path of this test binary, and running this test
// binary again as a second process for one named child case.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/os.h"

namespace ostest {

// Makes a fresh scratch directory inside the binary's scratch folder, changes
// into it, and on teardown changes back and removes it with everything in it
// (a failed test's stays with the binary's folder).
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_, home_;
};

std::string ExePath();

// Writes a whole file (test setup, through the C library).
void WriteWhole(const std::string& name, const std::string& bytes);
// Reads a whole file; "<missing>" when it cannot be opened.
std::string ReadWhole(const std::string& name);

// Runs this test binary with --gtest_filter=<test> (disabled tests included) and the given environment
// variables (NAME=value), in the current directory, through xbtest::ChildRun; returns its exit code
// (-1 when it cannot be started, -2 when it had not ended after a minute and was killed).
int RunChild(const std::string& test, const std::vector<std::string>& env);

}  // namespace ostest
