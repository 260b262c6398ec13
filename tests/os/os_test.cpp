// Helpers of the platform-layer tests (see os_test.h).
#include "os_test.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "support/child.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace ostest {

void ScratchDir::SetUp() {
  home_ = fs::current_path().string();
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Below the binary's scratch folder (the current one when the test starts).
  fs::path p = fs::current_path() /
               ("xbrt-os-" + std::string(info->name()) + "-" + std::to_string(rd() % 1000000));
  fs::remove_all(p);
  fs::create_directories(p);
  dir_ = p.string();
  fs::current_path(p);
}

void ScratchDir::TearDown() {
  fs::current_path(home_);
  // A failed test's files stay for inspection, with the binary's folder.
  if (HasFailure()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ExePath() { return xbtest::SelfPath(); }

void WriteWhole(const std::string& name, const std::string& bytes) {
  FILE* f = fopen(name.c_str(), "wb");
  // A failed ASSERT returns from the function, which works only because it returns void.
  ASSERT_NE(f, nullptr) << name;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string ReadWhole(const std::string& name) { return xbtest::FileBytes(name, "<missing>"); }

// A child case that has not ended after a minute is killed (-2).
constexpr int kChildTimeoutMs = 60000;

int RunChild(const std::string& test, const std::vector<std::string>& env) {
  return xbtest::ChildRun(test, env, kChildTimeoutMs);
}

}  // namespace ostest
