// Helpers of the platform-layer tests (see os_test.h).
#include "os_test.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace ostest {

void ScratchDir::SetUp() {
  home_ = fs::current_path().string();
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test name plus a random number from 0 to 999999 makes it unlikely that runs at the same
  // time share a directory.
  fs::path p = fs::temp_directory_path() /
               ("xbrt-os-" + std::string(info->name()) + "-" + std::to_string(rd() % 1000000));
  fs::remove_all(p);
  fs::create_directories(p);
  dir_ = p.string();
  fs::current_path(p);
}

void ScratchDir::TearDown() {
  // Leave the directory first: Windows will not delete a process's current directory.
  fs::current_path(home_);
  std::error_code ec;
  // With an error code passed in, a failed removal does not throw out of the teardown.
  fs::remove_all(dir_, ec);
}

std::string ExePath() {
  char buf[1024];
  uint32_t n = OsModulePath(OsModuleExe(), buf, sizeof buf);
  return std::string(buf, n);
}

void WriteWhole(const std::string& name, const std::string& bytes) {
  FILE* f = fopen(name.c_str(), "wb");
  // A failed ASSERT returns from the function, which works only because it returns void.
  ASSERT_NE(f, nullptr) << name;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string ReadWhole(const std::string& name) {
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

int RunChild(const std::string& test, const std::vector<std::string>& env) {
  std::string exe = ExePath();
  std::string filter = "--gtest_filter=" + test, disabled = "--gtest_also_run_disabled_tests";
#ifdef _WIN32
  // The child gets a null environment block below, so it inherits these variables from this
  // process.
  for (const std::string& e : env) _putenv(e.c_str());
  std::string cmd = "\"" + exe + "\" " + filter + " " + disabled;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Keeping the text up to and including '=' removes the variable: "A=1" becomes "A=".
  for (const std::string& e : env) _putenv((e.substr(0, e.find('=') + 1)).c_str());
  return int(code);
#else
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (const std::string& e : env) all.push_back(e);
  std::vector<char*> envp;
  // Take the pointers only once the list is complete, since growing it could move the strings.
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, so SIGSEGV (11) gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

}  // namespace ostest
