// Modules and their paths, local time, sleeping, standard handles, and the
// last-chance fault handler (run in child processes: the fault ends them).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "os/os.h"
#include "os_test.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

TEST(OsModule, ExecutablePathIsTheTestBinary) {
  std::string path = ostest::ExePath();
#ifdef _WIN32
  EXPECT_EQ(BaseName(path), "test_os.exe") << path;
  EXPECT_EQ(path[1], ':') << path;
#else
  EXPECT_EQ(BaseName(path), "test_os") << path;
  EXPECT_EQ(path[0], '/') << path;
#endif
  // The run-time linked into this executable lives in the executable.
  char self[1024];
  uint32_t n = OsModulePath(OsModuleSelf(), self, sizeof self);
  EXPECT_EQ(std::string(self, n), path);
  n = OsModulePath(nullptr, self, sizeof self);
  EXPECT_EQ(std::string(self, n), path);
}

TEST(OsModule, ShortBufferIsCutAndEnded) {
  std::string path = ostest::ExePath();
  char buf[6];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(OsModulePath(OsModuleExe(), buf, 6), 6u);
  EXPECT_EQ(std::string(buf), path.substr(0, 5));
}

namespace {

// Day of the week of a Gregorian date, 0 = Sunday.
int Weekday(int y, int m, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

}  // namespace

TEST(OsTime, LocalTimeAgreesWithTheCLibrary) {
  // time() may read a coarse clock that lags the precise one by a tick, so
  // the local time read between two calls is allowed a second either side.
  time_t before = time(nullptr);
  OsTime t;
  OsLocalTime(&t);
  time_t after = time(nullptr);
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  time_t got = mktime(&tm);
  EXPECT_GE(got, before - 1);
  EXPECT_LE(got, after + 1);
  EXPECT_EQ(tm.tm_mday, t.day) << "a field out of its range";
  EXPECT_EQ(tm.tm_hour, t.hour);
  EXPECT_EQ(tm.tm_min, t.minute);
  EXPECT_EQ(tm.tm_sec, t.second);
  EXPECT_LT(t.millis, 1000);
  EXPECT_EQ(t.dayOfWeek, Weekday(t.year, t.month, t.day));
}

TEST(OsTime, SleepWaitsAtLeastRoughlyTheTime) {
  auto start = std::chrono::steady_clock::now();
  OsSleep(60);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 50);
  EXPECT_LT(ms, 5000);
  OsSleep(0);  // gives up the rest of the slice, returns
}

TEST(OsStdHandle, OutputHandleTakesFileWrites) {
  OsHandle out = OsStdHandle(1);
  ASSERT_NE(out, kNoFile);
  fflush(stdout);
  EXPECT_EQ(FileWrite(out, "std handle write\n", 17), 17);
  EXPECT_EQ(OsStdHandle(3), kNoFile);
}

TEST(OsExitDeathTest, ExitFlushesBufferedOutputAndEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static char buf[256];
        setvbuf(stderr, buf, _IOFBF, sizeof buf);
        fprintf(stderr, "still buffered");
        OsExitProcess(3);
      },
      ::testing::ExitedWithCode(3), "still buffered");
}

// ---- fault handler ------------------------------------------------------------

namespace {

void ReportFault(uint32_t code) {
  // No allocation here: format by hand and write straight to the error handle.
  char msg[] = "fault 00000000\n";
  for (int i = 0; i < 8; ++i) msg[6 + i] = "0123456789ABCDEF"[(code >> (28 - 4 * i)) & 0xF];
#ifdef _WIN32
  DWORD n;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg, sizeof msg - 1, &n, nullptr);
#else
  ssize_t r = write(2, msg, sizeof msg - 1);
  (void)r;
#endif
}

volatile int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;

// The faults must reach the processor: the sanitizer build would report them first.
__attribute__((no_sanitize("undefined"))) void AccessViolation() { *g_nowhere = 1; }

__attribute__((no_sanitize("undefined"))) int DivideByZero() { return 7 / g_zero; }

#ifdef _WIN32
const auto kAccessViolationEnd = ::testing::ExitedWithCode(int(0xC0000005u));
const auto kDivideEnd = ::testing::ExitedWithCode(int(0xC0000094u));
#else
const auto kAccessViolationEnd = ::testing::KilledBySignal(SIGSEGV);
const auto kDivideEnd = ::testing::KilledBySignal(SIGFPE);
#endif

}  // namespace

TEST(OsFaultDeathTest, AccessViolationReachesTheCallbackThenEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OsInstallFaultHandler(ReportFault);
        AccessViolation();
      },
      kAccessViolationEnd, "fault C0000005");
}

TEST(OsFaultDeathTest, IntegerDivisionByZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OsInstallFaultHandler(ReportFault);
        printf("%d\n", DivideByZero());
      },
      kDivideEnd, "fault C0000094");
}

#ifndef _WIN32
namespace {
int Recurse(int n) {
  volatile char pad[4096];
  pad[0] = char(n);
  return n ? Recurse(n + 1) + pad[0] : 0;
}
}  // namespace

TEST(OsFaultDeathTest, StackOverflowStillReachesTheCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OsInstallFaultHandler(ReportFault);
        printf("%d\n", Recurse(1));
      },
      kAccessViolationEnd, "fault C0000005");
}
#endif
