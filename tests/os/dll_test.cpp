// DLLs: the probe DLL beside this binary found by its bare name from another
// directory (the executable's directory comes first), a copy found in the
// current directory, ".dll" added to a name without an extension, the
// stdcall function found under its decorated name, and the DLL's own code
// finding the DLL's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/os.h"
#include "os_test.h"

#ifdef _WIN32
#define TEST_STDCALL __stdcall
#else
#define TEST_STDCALL __attribute__((stdcall))
#endif

namespace fs = std::filesystem;

namespace {

using ProbeFn = int32_t(TEST_STDCALL*)(int32_t);
using PathFn = uint32_t (*)(char*, uint32_t);

std::string ExeDir() {
  std::string exe = ostest::ExePath();
  return exe.substr(0, exe.find_last_of("/\\") + 1);
}

// Loads name, checks the probe function through its decorated name and the
// DLL's own path; returns that path.
std::string CheckProbe(const char* name) {
  OsModule m = OsLoadLibrary(name);
  EXPECT_NE(m, nullptr) << name;
  if (!m) return {};
  auto probe = reinterpret_cast<ProbeFn>(OsGetProcAddress(m, "_Probe@4"));
  EXPECT_NE(probe, nullptr);
  if (probe) {
    EXPECT_EQ(probe(14), 43);
  }
  auto path = reinterpret_cast<PathFn>(OsGetProcAddress(m, "ProbeModulePath"));
  EXPECT_NE(path, nullptr);
  std::string where;
  if (path) {
    char buf[1024];
    uint32_t n = path(buf, sizeof buf);
    where.assign(buf, n);
  }
  EXPECT_EQ(OsGetProcAddress(m, "_Missing@4"), nullptr);
  EXPECT_EQ(OsGetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_NE(OsFreeLibrary(m), 0);
  return where;
}

class OsDll : public ostest::ScratchDir {};

}  // namespace

TEST_F(OsDll, BareNameIsFoundInTheExecutablesDirectory) {
  // The scratch directory is current and holds no DLL.
  std::string where = CheckProbe("OsProbe.dll");
  EXPECT_EQ(fs::path(where), fs::path(ExeDir() + "OsProbe.dll"));
  where = CheckProbe("OsProbe");  // ".dll" is added
  EXPECT_EQ(fs::path(where), fs::path(ExeDir() + "OsProbe.dll"));
}

TEST_F(OsDll, BareNameIsFoundInTheCurrentDirectory) {
  fs::copy_file(ExeDir() + "OsProbe.dll", "OsProbeCopy.dll");
  std::string where = CheckProbe("OsProbeCopy.dll");
  EXPECT_EQ(fs::path(where), fs::current_path() / "OsProbeCopy.dll");
}

TEST_F(OsDll, NameWithADirectoryIsUsedAsItIs) {
  fs::create_directory("sub");
  fs::copy_file(ExeDir() + "OsProbe.dll", "sub/InSub.dll");
  EXPECT_EQ(OsLoadLibrary("InSub.dll"), nullptr);  // not in the search
  std::string where = CheckProbe("sub\\InSub.dll");
  EXPECT_EQ(fs::path(where), fs::current_path() / "sub" / "InSub.dll");
  EXPECT_EQ(OsLoadLibrary("sub\\Missing.dll"), nullptr);
  EXPECT_EQ(OsLoadLibrary(nullptr), nullptr);
  EXPECT_EQ(OsFreeLibrary(nullptr), 0);
}
