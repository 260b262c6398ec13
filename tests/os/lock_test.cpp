// Byte-range locks of the platform layer beyond the basics of file_test.cpp:
// ranges of different files never meet, and the blocking wait (FileLockWait)
// waits for another process but refuses at once a range this process holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/os.h"
#include "os_test.h"
#include "support/child.h"

namespace {

class OsLock : public ostest::ScratchDir {};

const uint32_t kHeader = 1000000000u;

TEST_F(OsLock, RangesOfDifferentFilesNeverConflict) {
  OsHandle a = FileCreate("one.dat", 0), b = FileCreate("two.dat", 0);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  EXPECT_NE(FileLock(a, kHeader, 1, 0), 0);
  EXPECT_NE(FileLock(b, kHeader, 1, 0), 0) << "a lock of one file kept another file's byte";
  EXPECT_NE(FileLock(b, kHeader + 1, 1000000000u, 0), 0);
  EXPECT_NE(FileLockWait(a, kHeader + 7, 1), 0);
  // The same file through another handle still conflicts, for the wait too.
  OsHandle a2 = FileOpen("one.dat", FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(a2, kNoFile);
  EXPECT_EQ(FileLock(a2, kHeader, 1, 0), 0);
  EXPECT_EQ(FileLockWait(a2, kHeader, 1), 0);
  EXPECT_EQ(FileError(), 33);
  EXPECT_EQ(FileLockWait(a, kHeader + 7, 1), 0);  // nor on its own handle
  EXPECT_EQ(FileError(), 33);
  EXPECT_NE(FileLock(a, kHeader, 1, 1), 0);
  EXPECT_NE(FileLockWait(a2, kHeader, 1), 0);  // free again: granted at once
  EXPECT_NE(FileLock(a2, kHeader, 1, 1), 0);   // and released like any lock
  EXPECT_NE(FileLock(a, kHeader, 1, 0), 0);
  FileClose(a2);
  FileClose(a);
  FileClose(b);
}

// Child: holds the header byte of XB_LOCK_FILE, writes "held", waits for
// the file "go" to appear, then releases by ending.
TEST(OsLockChild, DISABLED_HoldUntilGo) {
  const char* file = getenv("XB_LOCK_FILE");
  ASSERT_NE(file, nullptr);
  OsHandle h = FileOpen(file, FO_READWRITE | FO_DENYNONE);
  if (h == kNoFile || !FileLock(h, kHeader, 1, 0)) exit(3);
  ostest::WriteWhole("held", "1");
  for (int i = 0; i < 2000 && ostest::ReadWhole("go") == "<missing>"; ++i) xbtest::SleepMs(5);
  exit(0);
}

// Child: waits for the header byte of XB_LOCK_FILE and writes "got" once granted.
TEST(OsLockChild, DISABLED_WaitThenMark) {
  const char* file = getenv("XB_LOCK_FILE");
  ASSERT_NE(file, nullptr);
  OsHandle h = FileOpen(file, FO_READWRITE | FO_DENYNONE);
  if (h == kNoFile) exit(3);
  if (!FileLockWait(h, kHeader, 1)) exit(FileError() & 0xFF);
  ostest::WriteWhole("got", "1");
  exit(0);
}

TEST_F(OsLock, AWaitLastsUntilTheOtherProcessReleases) {
  OsHandle a = FileCreate("w.dat", 0);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(FileLock(a, kHeader, 1, 0), 0);
  xbtest::Child c;
  ASSERT_TRUE(xbtest::ChildStart(&c, "OsLockChild.DISABLED_WaitThenMark", {"XB_LOCK_FILE=w.dat"}));
  xbtest::SleepMs(300);
  EXPECT_EQ(ostest::ReadWhole("got"), "<missing>") << "granted while this process held the lock";
  EXPECT_NE(FileLock(a, kHeader, 1, 1), 0);
  EXPECT_EQ(xbtest::ChildWait(&c), 0);
  EXPECT_EQ(ostest::ReadWhole("got"), "1");
  FileClose(a);

  // The other way round: this process waits while a child holds the byte,
  // and is granted when the child ends (its handle, and so its lock, go).
  ASSERT_TRUE(xbtest::ChildStart(&c, "OsLockChild.DISABLED_HoldUntilGo", {"XB_LOCK_FILE=w.dat"}));
  // "held" can exist before its "1" is written: wait for the text itself.
  for (int i = 0; i < 2000 && ostest::ReadWhole("held") != "1"; ++i) xbtest::SleepMs(5);
  ASSERT_EQ(ostest::ReadWhole("held"), "1");
  OsHandle b = FileOpen("w.dat", FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(b, kNoFile);
  EXPECT_EQ(FileLock(b, kHeader, 1, 0), 0);
  ostest::WriteWhole("go", "1");
  EXPECT_NE(FileLockWait(b, kHeader, 1), 0);
  EXPECT_EQ(xbtest::ChildWait(&c), 0);
  FileClose(b);
}

}  // namespace
