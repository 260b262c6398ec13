// The error device: the test hook takes every write; in window mode the log
// "Error.txt" beside this executable is created anew by the first write of a
// run and appended to by the later ones, byte for byte; every write but a
// lone CR LF shows a message box; ErrorDeviceReset starts a new log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "builtins/settings.h"
#include "errors/err_helpers.h"
#include "errors/errors.h"
#include "os/os.h"

namespace {

std::string LogPath() {
  char buf[1024];
  uint32_t n = OsModulePath(OsModuleSelf(), buf, sizeof buf);
  std::string p(buf, n);
  size_t cut = p.find_last_of("\\/");
  return (cut == std::string::npos ? std::string() : p.substr(0, cut + 1)) + "Error.txt";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Window mode without the harness hook, restored afterwards.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prevHook_ = g_errorDeviceHook;
    prevMode_ = g_windowMode;
    g_errorDeviceHook = nullptr;
    g_windowMode = true;
    path_ = LogPath();
    ErrorDeviceReset();
  }
  void TearDown() override {
    g_errorDeviceHook = prevHook_;
    g_windowMode = prevMode_;
    ErrorDeviceReset();
    std::remove(path_.c_str());
  }
  std::string path_;

 private:
  ErrorDeviceHook prevHook_;
  bool prevMode_;
};

TEST_F(DeviceTest, FirstWriteTruncatesLaterWritesAppend) {
  WriteFile(path_, "the log of an earlier run");
  const std::string binary("Divisi\xF3n\0por\xFF", 13);
  ErrorDeviceWrite(binary.data(), uint32_t(binary.size()));
  EXPECT_EQ(ReadFile(path_), binary);
  ErrorDeviceWriteZ("\r\n");
  ErrorDeviceWriteZ("- Llamado desde MAIN(5)  ");
  ErrorDeviceWrite("", 0);
  EXPECT_EQ(ReadFile(path_), binary + "\r\n- Llamado desde MAIN(5)  ");
  // A new run truncates again.
  ErrorDeviceReset();
  ErrorDeviceWriteZ("second run");
  EXPECT_EQ(ReadFile(path_), "second run");
}

TEST_F(DeviceTest, LaterWritesOfTheRunAppendToWhatIsThere) {
  ErrorDeviceWriteZ("one");
  // Someone else adds to the file between two writes: the next write goes
  // after it, not over it.
  {
    std::ofstream f(path_, std::ios::binary | std::ios::app);
    f << "+x";
  }
  ErrorDeviceWriteZ("two");
  EXPECT_EQ(ReadFile(path_), "one+xtwo");
}

TEST_F(DeviceTest, TheHookTakesEveryWrite) {
  WriteFile(path_, "untouched");
  {
    errtest::DeviceRecorder rec;
    ErrorDeviceWriteZ("a");
    ErrorDeviceWrite("\r\n", 2);
    ErrorDeviceWrite("b\0c", 3);
    std::vector<std::string> want = {"a", "\r\n", std::string("b\0c", 3)};
    EXPECT_EQ(rec.pieces, want);
  }
  EXPECT_EQ(ReadFile(path_), "untouched");
}

#ifndef _WIN32
// The POSIX message box shows on standard output; a lone CR LF shows none.
TEST_F(DeviceTest, MessageBoxForEveryWriteButALoneLineEnd) {
  testing::internal::CaptureStdout();
  ErrorDeviceWriteZ("first");
  ErrorDeviceWriteZ("\r\n");
  ErrorDeviceWriteZ("\r\nsecond");
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, "[Error]\nfirst\n<Aceptar>\n[Error]\n\nsecond\n<Aceptar>\n");
  EXPECT_EQ(ReadFile(path_), "first\r\n\r\nsecond");
}
#endif

}  // namespace
