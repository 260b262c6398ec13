// File primitives: creating, opening with each access and sharing, reading,
// writing, seeking, truncating with an empty write, byte-range locks between
// handles and between processes, the status words, deleting and renaming.
// Every case runs in a scratch directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/os.h"
#include "os_test.h"

namespace {

class OsFile : public ostest::ScratchDir {};

uint32_t SizeOf(OsHandle h) {
  uint32_t here = FileSeek(h, 0, 1);
  uint32_t size = FileSeek(h, 0, 2);
  FileSeek(h, int32_t(here), 0);
  return size;
}

std::string ReadAll(OsHandle h) {
  FileSeek(h, 0, 0);
  std::string s;
  char buf[100];
  uint16_t n;
  while ((n = FileRead(h, buf, sizeof buf)) != 0 && n != 0xFFFF) s.append(buf, n);
  return s;
}

}  // namespace

TEST_F(OsFile, CreateMakesAnEmptyFileAndTruncatesAnExistingOne) {
  ostest::WriteWhole("t.dat", "old contents");
  OsHandle h = FileCreate("t.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(SizeOf(h), 0u);
  EXPECT_EQ(FileWrite(h, "new", 3), 3);
  EXPECT_EQ(ReadAll(h), "new");  // created for reading and writing
  EXPECT_NE(FileClose(h), 0);
  EXPECT_EQ(ostest::ReadWhole("t.dat"), "new");
  h = FileCreate("fresh.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(SizeOf(h), 0u);
  FileClose(h);
  EXPECT_EQ(ostest::ReadWhole("fresh.dat"), "");
}

TEST_F(OsFile, OpenModesGiveTheirAccess) {
  struct AccessCase {
    uint32_t mode;
    bool read, write;
  };
  const AccessCase cases[] = {
      {0, true, false},
      {FO_WRITE, false, true},
      {FO_READWRITE, true, true},
      {FO_READWRITE | FO_WRITE, true, true},
      {FO_DENYNONE, true, false},
      {FO_EXCLUSIVE | FO_READWRITE, true, true},
      {FO_DENYREAD | FO_WRITE, false, true},
      {0x10C0, true, false},  // a shared table opened read-only
      {0x10C2, true, true},   // a shared table
      {0x1892, true, true},   // a memo file opened exclusively
  };
  ostest::WriteWhole("m.dat", "0123456789");
  for (const AccessCase& c : cases) {
    SCOPED_TRACE("mode 0x" + std::to_string(c.mode));
    OsHandle h = FileOpen("m.dat", c.mode);
    ASSERT_NE(h, kNoFile) << FileError();
    EXPECT_EQ(SizeOf(h), 10u);  // opened, not truncated nor moved to the end
    char b[4] = {};
    uint16_t got = FileRead(h, b, 2);
    if (c.read) {
      EXPECT_EQ(got, 2);
      EXPECT_EQ(std::string(b, 2), "01");
    } else {
      EXPECT_EQ(got, 0xFFFF);
      EXPECT_EQ(FileError(), 5);
    }
    FileSeek(h, 5, 0);
    uint16_t put = FileWrite(h, "x", 1);
    if (c.write) {
      EXPECT_EQ(put, 1);
    } else {
      EXPECT_EQ(put, 0xFFFF);
      EXPECT_EQ(FileError(), 5);
    }
    EXPECT_NE(FileClose(h), 0);
    ostest::WriteWhole("m.dat", "0123456789");
  }
}

TEST_F(OsFile, WriteSeekRead) {
  OsHandle h = FileCreate("w.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(FileSeek(h, 0, 1), 10u);
  EXPECT_EQ(FileSeek(h, 3, 0), 3u);
  char b[8] = {};
  EXPECT_EQ(FileRead(h, b, 4), 4);
  EXPECT_EQ(std::string(b, 4), "3456");
  EXPECT_EQ(FileSeek(h, -2, 1), 5u);
  EXPECT_EQ(FileSeek(h, -2, 2), 8u);
  EXPECT_EQ(FileRead(h, b, 8), 2);  // short at the end
  EXPECT_EQ(std::string(b, 2), "89");
  EXPECT_EQ(FileRead(h, b, 8), 0);  // nothing more, no error
  EXPECT_EQ(g_osLastError, 0);
  // Beyond the end: a later write fills the gap with zeros.
  EXPECT_EQ(FileSeek(h, 20, 0), 20u);
  EXPECT_EQ(FileWrite(h, "z", 1), 1);
  EXPECT_EQ(SizeOf(h), 21u);
  // Failures leave the position alone.
  EXPECT_EQ(FileSeek(h, -1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FileError(), 131);  // negative seek
  EXPECT_EQ(FileSeek(h, 0, 3), 0xFFFFFFFFu);
  EXPECT_EQ(FileError(), 87);  // no such method
  EXPECT_EQ(FileSeek(h, 0, 1), 21u);
  FileClose(h);
  EXPECT_EQ(ostest::ReadWhole("w.dat"), std::string("0123456789") + std::string(10, '\0') + "z");
}

TEST_F(OsFile, LargeTransfersWith32BitCounts) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  OsHandle h = FileCreate("big.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileWrite32(h, data.data(), uint32_t(data.size())), int32_t(data.size()));
  EXPECT_EQ(FileSeek(h, 0, 0), 0u);
  std::string back(data.size() + 10, '\0');
  EXPECT_EQ(FileRead32(h, back.data(), uint32_t(back.size())), int32_t(data.size()));
  back.resize(data.size());
  EXPECT_EQ(back, data);
  FileClose(h);
}

TEST_F(OsFile, EmptyWriteTruncatesAtThePosition) {
  OsHandle h = FileCreate("z.dat", 0);
  ASSERT_NE(h, kNoFile);
  FileWrite(h, "0123456789", 10);
  FileSeek(h, 4, 0);
  EXPECT_EQ(FileWrite(h, "ignored", 0), 0);
  EXPECT_EQ(SizeOf(h), 4u);
  EXPECT_EQ(FileSeek(h, 0, 1), 4u);
  FileSeek(h, 8, 0);  // beyond the end: the file grows to the position
  EXPECT_EQ(FileWrite32(h, nullptr, 0), 0);
  EXPECT_EQ(SizeOf(h), 8u);
  FileClose(h);
  EXPECT_EQ(ostest::ReadWhole("z.dat"), std::string("0123") + std::string(4, '\0'));

  // A handle that may not write cannot truncate.
  h = FileOpen("z.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileWrite(h, "", 0), 0xFFFF);
  EXPECT_NE(FileError(), 0);
  EXPECT_EQ(FileWrite32(h, "", 0), -1);
  FileClose(h);
  EXPECT_EQ(ostest::ReadWhole("z.dat").size(), 8u);
}

TEST_F(OsFile, SharingBetweenHandles) {
  struct ShareCase {
    uint32_t first, second;
    bool secondOpens;
  };
  const ShareCase cases[] = {
      {0, 0, true},
      {FO_READWRITE, FO_READWRITE, true},
      {FO_DENYNONE | FO_READWRITE, FO_DENYNONE, true},
      {FO_EXCLUSIVE | FO_READWRITE, 0, false},
      {FO_EXCLUSIVE, FO_WRITE, false},
      {FO_DENYREAD, 0, false},
      {FO_DENYREAD, FO_WRITE, true},  // writing is still shared
      {FO_DENYREAD | FO_READWRITE, FO_WRITE, true},
      {FO_READWRITE, FO_EXCLUSIVE, false},  // the first one already writes
      {0, FO_EXCLUSIVE, false},
      {0, FO_DENYREAD | FO_WRITE, false},  // the first one already reads
      {FO_WRITE, FO_DENYREAD | FO_WRITE, true},
      {0x1092, 0x10C2, false},  // a table open "exclusively" keeps shared readers out
      {0x10C2, 0x10C2, true},
  };
  ostest::WriteWhole("s.dat", "shared");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE("modes 0x" + std::to_string(c.first) + " then 0x" + std::to_string(c.second));
    OsHandle a = FileOpen("s.dat", c.first);
    ASSERT_NE(a, kNoFile);
    OsHandle b = FileOpen("s.dat", c.second);
    if (c.secondOpens) {
      EXPECT_NE(b, kNoFile);
      FileClose(b);
    } else {
      EXPECT_EQ(b, kNoFile);
      EXPECT_EQ(FileError(), 32);  // sharing violation
    }
    FileClose(a);
    b = FileOpen("s.dat", c.second);  // alone it always opens
    EXPECT_NE(b, kNoFile);
    FileClose(b);
  }
  // Creating needs read and write shared, and leaves the file alone when refused.
  OsHandle a = FileOpen("s.dat", FO_EXCLUSIVE);
  ASSERT_NE(a, kNoFile);
  EXPECT_EQ(FileCreate("s.dat", 0), kNoFile);
  EXPECT_EQ(FileError(), 32);
  FileClose(a);
  EXPECT_EQ(ostest::ReadWhole("s.dat"), "shared");
}

TEST_F(OsFile, OpenFailuresCarryTheirCodes) {
  struct FailCase {
    const char* name;
    uint16_t code;
  };
  const FailCase cases[] = {
      {"missing.dat", 2},
      {"nodir/missing.dat", 3},
      {"nodir\\missing.dat", 3},
      {"adir", 5},  // a directory is no file
      {"", 3},
  };
  ostest::WriteWhole("plain.dat", "x");
  ASSERT_NE(DirCreate("adir"), 0);
  for (const FailCase& c : cases) {
    EXPECT_EQ(FileOpen(c.name, FO_READWRITE), kNoFile) << c.name;
    EXPECT_EQ(FileError(), c.code) << c.name;
    EXPECT_EQ(FileOpen(c.name, 0), kNoFile) << c.name;
    EXPECT_EQ(FileError(), c.code) << c.name;
  }
  EXPECT_EQ(FileCreate("adir", 0), kNoFile);
  EXPECT_EQ(FileError(), 5);
  EXPECT_EQ(FileCreate("nodir/new.dat", 0), kNoFile);
  EXPECT_EQ(FileError(), 3);
  EXPECT_EQ(FileRead(kNoFile, nullptr, 1), 0xFFFF);
  EXPECT_EQ(FileError(), 6);
  EXPECT_EQ(FileSeek(kNoFile, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FileError(), 6);
  // Trailing blanks and dots of a name do not count, backslashes separate.
  OsHandle h = FileOpen("plain.dat  ", 0);
  EXPECT_NE(h, kNoFile);
  FileClose(h);
  h = FileOpen("plain.dat.", 0);
  EXPECT_NE(h, kNoFile);
  FileClose(h);
  ostest::WriteWhole("adir/inner.dat", "y");
  h = FileOpen("adir\\inner.dat", 0);
  EXPECT_NE(h, kNoFile);
  FileClose(h);
}

TEST_F(OsFile, LocksConflictBetweenHandlesOfOneProcess) {
  OsHandle a = FileCreate("l.dat", 0);
  OsHandle b = FileOpen("l.dat", FO_READWRITE | FO_DENYNONE);
  OsHandle r = FileOpen("l.dat", FO_DENYNONE);  // a read-only handle locks exclusively too
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  ASSERT_NE(r, kNoFile);
  const uint32_t kHeader = 1000000000u, kFile = 1000000001u, kSpan = 1000000000u;
  EXPECT_NE(FileLock(a, kHeader, 1, 0), 0);
  EXPECT_EQ(FileLock(b, kHeader, 1, 0), 0);
  EXPECT_EQ(FileError(), 33);
  EXPECT_EQ(FileLock(r, kHeader, 1, 0), 0);
  EXPECT_EQ(FileError(), 33);
  EXPECT_NE(FileLock(b, kFile, kSpan, 0), 0);  // the file lock does not cover the header byte
  EXPECT_EQ(FileLock(a, kFile + 5, 1, 0), 0);   // a record under b's file lock
  EXPECT_EQ(FileError(), 33);
  EXPECT_EQ(FileLock(b, kFile + 5, 1, 0), 0);  // nor under its own: locks never nest
  EXPECT_EQ(FileError(), 33);
  EXPECT_EQ(FileLock(b, kFile, kSpan, 0), 0);
  EXPECT_EQ(FileLock(a, kHeader, 1, 1), 1);
  EXPECT_NE(FileLock(r, kHeader, 1, 0), 0);  // released
  EXPECT_NE(FileLock(r, kHeader, 1, 1), 0);
  // Unlocking needs exactly the range locked.
  EXPECT_EQ(FileLock(b, kFile, 10, 1), 0);
  EXPECT_NE(FileError(), 0);
  EXPECT_EQ(FileLock(a, kFile, kSpan, 1), 0);  // not a's lock
  EXPECT_NE(FileLock(b, kFile, kSpan, 1), 0);
  EXPECT_EQ(FileLock(b, kFile, kSpan, 1), 0);  // no longer locked
  EXPECT_NE(FileLock(a, kFile + 5, 1, 0), 0);
  // Locks are byte ranges; they do not keep anyone from reading or writing the data.
  EXPECT_EQ(FileWrite(b, "data", 4), 4);
  FileClose(a);
  FileClose(b);
  FileClose(r);
}

TEST_F(OsFile, EmptyRangesConflictOnlyStrictlyInside) {
  OsHandle a = FileCreate("e.dat", 0);
  OsHandle b = FileOpen("e.dat", FO_READWRITE);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  ASSERT_NE(FileLock(a, 100, 10, 0), 0);
  struct EmptyCase {
    OsHandle h;
    uint32_t at;
    bool granted;
  };
  const EmptyCase cases[] = {
      {a, 105, false}, {a, 100, true}, {b, 100, true}, {b, 109, false},
      {b, 110, true},  {b, 99, true},  {b, 200, true}, {b, 200, true},  // empty ranges never meet
  };
  for (const EmptyCase& c : cases)
    EXPECT_EQ(FileLock(c.h, c.at, 0, 0) != 0, c.granted) << "empty range at " << c.at;
  // A range over another handle's empty range conflicts with it.
  EXPECT_EQ(FileLock(a, 195, 10, 0), 0);
  EXPECT_NE(FileLock(b, 200, 0, 1), 0);
  EXPECT_NE(FileLock(b, 200, 0, 1), 0);  // it was taken twice
  EXPECT_NE(FileLock(a, 195, 10, 0), 0);
  FileClose(a);
  FileClose(b);
}

TEST_F(OsFile, ClosingAHandleKeepsTheLocksOfTheOthers) {
  OsHandle a = FileCreate("c.dat", 0);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(FileLock(a, 1000, 1, 0), 0);
  OsHandle other = FileOpen("c.dat", FO_READWRITE);
  ASSERT_NE(other, kNoFile);
  EXPECT_NE(FileClose(other), 0);
  OsHandle b = FileOpen("c.dat", FO_READWRITE);
  ASSERT_NE(b, kNoFile);
  EXPECT_EQ(FileLock(b, 1000, 1, 0), 0);  // still a's
  EXPECT_NE(FileClose(a), 0);              // closing a releases its locks
  EXPECT_NE(FileLock(b, 1000, 1, 0), 0);
  FileClose(b);
}

// The second process of the cross-process cases (disabled: only RunChild runs it): opens the file named by
// XB_OS_CHILD_FILE with the mode XB_OS_CHILD_MODE, locks the range
// XB_OS_CHILD_LOCK (offset:length) when given, and ends with 0 or the error.
TEST(OsFileChild, DISABLED_OpenAndLock) {
  const char* file = getenv("XB_OS_CHILD_FILE");
  ASSERT_NE(file, nullptr) << "run by the cross-process cases";
  uint32_t mode = uint32_t(strtoul(getenv("XB_OS_CHILD_MODE"), nullptr, 0));
  OsHandle h = FileOpen(file, mode);
  if (h == kNoFile) exit(FileError() & 0xFF);
  if (const char* lock = getenv("XB_OS_CHILD_LOCK")) {
    if (*lock) {
      char* end;
      uint32_t offset = uint32_t(strtoul(lock, &end, 0));
      uint32_t length = uint32_t(strtoul(end + 1, nullptr, 0));
      if (!FileLock(h, offset, length, 0)) exit(FileError() & 0xFF);
    }
  }
  exit(0);
}

TEST_F(OsFile, LocksAndSharingHoldAgainstAnotherProcess) {
  OsHandle a = FileCreate("p.dat", 0);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(FileLock(a, 1000000000u, 1, 0), 0);
  ASSERT_NE(FileLock(a, 1000000001u + 7, 1, 0), 0);
  struct ChildCase {
    uint32_t mode;
    const char* lock;
    int code;
  };
  const ChildCase cases[] = {
      {FO_READWRITE | FO_DENYNONE, "", 0},
      {FO_READWRITE | FO_DENYNONE, "1000000000:1", 33},
      {FO_READWRITE | FO_DENYNONE, "1000000001:1000000000", 33},
      {FO_READWRITE | FO_DENYNONE, "1000000009:1", 0},
      {FO_DENYNONE, "1000000008:1", 33},
      {FO_READWRITE | FO_EXCLUSIVE, "", 32},
  };
  for (const ChildCase& c : cases) {
    int code = ostest::RunChild("OsFileChild.DISABLED_OpenAndLock",
                                {"XB_OS_CHILD_FILE=p.dat", "XB_OS_CHILD_MODE=" + std::to_string(c.mode),
                                 std::string("XB_OS_CHILD_LOCK=") + c.lock});
    EXPECT_EQ(code, c.code) << "mode " << c.mode << " lock " << c.lock;
  }
  FileClose(a);
  int code = ostest::RunChild("OsFileChild.DISABLED_OpenAndLock",
                              {"XB_OS_CHILD_FILE=p.dat", "XB_OS_CHILD_MODE=0x12", "XB_OS_CHILD_LOCK=1000000000:1"});
  EXPECT_EQ(code, 0);  // closed: the locks went with the handle
}

TEST_F(OsFile, EveryPrimitiveClearsTheStatusWords) {
  ostest::WriteWhole("st.dat", "status");
  OsHandle h = FileOpen("st.dat", FO_READWRITE);
  ASSERT_NE(h, kNoFile);
  char buf[8];
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"FileRead", [&] { FileRead(h, buf, 2); }},
      {"FileWrite", [&] { FileWrite(h, "ab", 2); }},
      {"FileRead32", [&] { FileRead32(h, buf, 2); }},
      {"FileWrite32", [&] { FileWrite32(h, "ab", 2); }},
      {"FileSeek", [&] { FileSeek(h, 0, 0); }},
      {"FileLock", [&] { FileLock(h, 5000, 1, 0); }},
      {"FileUnlock", [&] { FileLock(h, 5000, 1, 1); }},
      {"FileFlush", [&] { FileFlush(h); }},
      {"FileOpen+FileClose", [&] { FileClose(FileOpen("st.dat", 0)); }},
      {"FileCreate", [&] { FileClose(FileCreate("st2.dat", 0)); }},
      {"FileRename", [&] { FileRename("st2.dat", "st3.dat"); }},
      {"FileDelete", [&] { FileDelete("st3.dat"); }},
      {"FileExists", [&] { FileExists("st.dat"); }},
      {"DirCreate", [&] { DirCreate("std"); }},
      {"DirChange", [&] { DirChange("std"); }},
      {"DirCurrent", [&] { DirCurrent(); }},
      {"DirChange back", [&] { DirChange(".."); }},
      {"DirRemove", [&] { DirRemove("std"); }},
  };
  for (const auto& [name, call] : calls) {
    g_osLastError = 0x1234;
    g_osExtError = 0x5678;
    g_osCloseError = 0xFFFF;
    call();
    EXPECT_EQ(g_osLastError, 0) << name;
    EXPECT_EQ(g_osExtError, 0) << name;
    EXPECT_EQ(g_osCloseError, 0) << name;
    EXPECT_EQ(FileError(), 0) << name;
  }
  FileClose(h);
}

TEST_F(OsFile, FailedCloseSetsTheCloseError) {
  OsHandle h = FileCreate("cl.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_NE(FileClose(h), 0);
  FileOpen("missing.dat", 0);
  EXPECT_EQ(FileError(), 2);
  EXPECT_EQ(FileClose(h), 0);  // no longer open
  EXPECT_EQ(g_osCloseError, 0xFFFF);
  EXPECT_EQ(FileError(), 0xFFFF);
  EXPECT_EQ(FileClose(kNoFile), 0);
  EXPECT_EQ(FileError(), 0xFFFF);
}

TEST_F(OsFile, DeleteAndRename) {
  ostest::WriteWhole("d.dat", "d");
  ostest::WriteWhole("other.dat", "o");
  EXPECT_NE(FileDelete("d.dat"), 0);
  EXPECT_EQ(ostest::ReadWhole("d.dat"), "<missing>");
  EXPECT_EQ(FileDelete("d.dat"), 0);
  EXPECT_EQ(FileError(), 0xFFFF);

  EXPECT_NE(FileRename("other.dat", "renamed.dat"), 0);
  EXPECT_EQ(ostest::ReadWhole("renamed.dat"), "o");
  EXPECT_EQ(ostest::ReadWhole("other.dat"), "<missing>");
  EXPECT_EQ(FileRename("other.dat", "x.dat"), 0);
  EXPECT_EQ(FileError(), 2);
  ostest::WriteWhole("taken.dat", "t");
  EXPECT_EQ(FileRename("renamed.dat", "taken.dat"), 0);  // never replaces
  EXPECT_EQ(FileError(), 183);
  EXPECT_EQ(ostest::ReadWhole("taken.dat"), "t");
  EXPECT_EQ(FileRename("renamed.dat", "nodir/x.dat"), 0);
  EXPECT_EQ(FileError(), 3);

  // A file open through this layer can be neither deleted nor renamed.
  OsHandle h = FileOpen("taken.dat", 0);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileDelete("taken.dat"), 0);
  EXPECT_EQ(FileError(), 0xFFFF);
  EXPECT_EQ(FileRename("taken.dat", "moved.dat"), 0);
  EXPECT_EQ(FileError(), 32);
  FileClose(h);
  EXPECT_NE(FileRename("taken.dat", "moved.dat"), 0);
  EXPECT_NE(FileDelete("moved.dat"), 0);
}

TEST_F(OsFile, FlushWantsAHandleThatWrites) {
  OsHandle h = FileCreate("f.dat", 0);
  ASSERT_NE(h, kNoFile);
  FileWrite(h, "abc", 3);
  EXPECT_NE(FileFlush(h), 0);
  FileClose(h);
  h = FileOpen("f.dat", 0);
  EXPECT_EQ(FileFlush(h), 0);
  EXPECT_EQ(FileError(), 5);
  FileClose(h);
}

#ifndef _WIN32
TEST_F(OsFile, DiskFullIsAShortWriteNotAnError) {
  OsHandle h = FileOpen("/dev/full", FO_WRITE);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileWrite(h, "abc", 3), 0);
  EXPECT_EQ(FileError(), 0);
  EXPECT_EQ(FileWrite32(h, "abc", 3), 0);
  EXPECT_EQ(FileError(), 0);
  FileClose(h);
}
#endif
