// Locks of shared tables between two areas of this process (whose handles
// conflict as two processes' do): exclusive tables take no locks, record
// numbers beyond the count, method 1 against method 2, the file lock against
// record locks, the two-step Unlock (0), Info 8, 20 and 31, the buffer read
// again after a lock, changes without a lock (1022), shared appends with the
// header lock and error 1024, and the header rewritten under the lock.
#include "dbf/dbf_kit.h"
#include "dbf/locks.h"

using namespace dbfkit;

namespace {

// Each test starts with the closed table "shr" holding three records: NAME r1 to r3 and QTY 1 to
// 3. Open() without its third argument opens exclusively, and with true shared. A second area on
// the same table goes under the alias OTHER, and tests with two areas call Close() once for each.
class Locks : public Tables {
 protected:
  Locks() : Tables() {}
  void SetUp() override {
    Tables::SetUp();
    ASSERT_TRUE(Create("shr", {{"NAME", "C", 8, 0}, {"QTY", "N", 5, 0}}));
    AreaObj* a = Open("shr");
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(Append(a), 0);
      ASSERT_EQ(Put(a, 0, S("r" + std::to_string(i))), 0);
      ASSERT_EQ(Put(a, 1, Int(i)), 0);
    }
    Close();
  }
  // The refusal of a lock is not an error of the call: AM_LOCK returns 0 either way and the answer
  // stands in the result field. That field starts at -7, neither of the two valid answers, so a
  // method that forgets to write it fails the check.
  static bool Lock(AreaObj* a, uint32_t rec, uint16_t method) {
    AreaLockRec r = {rec, method, -7};
    EXPECT_EQ(AreaCall<am::LockFn>(a, AM_LOCK, &r), 0);
    EXPECT_TRUE(r.result == 0 || r.result == 1) << "no result written";
    return r.result == 1;
  }
  static uint16_t Unlock(AreaObj* a, uint32_t rec) { return AreaCall<am::UnlockFn>(a, AM_UNLOCK, rec); }
  // Returns the held record numbers in the order of the array from Info 8, whose elements count
  // from 1. A value that is no array gives an empty list, and then the count from Info 31 must be
  // 0 as well.
  std::vector<int32_t> Locked(AreaObj* a) {
    Item v;
    Info(a, 8, &v);
    std::vector<int32_t> out;
    for (uint32_t i = 1; v.type == IT_ARRAY && i <= ArrayLength(&v); ++i) out.push_back(Elem(v, i).i);
    Item n;
    Info(a, 31, &n);
    EXPECT_EQ(size_t(n.i), out.size()) << "Info 31 and Info 8 disagree";
    return out;
  }
  bool FileLocked(AreaObj* a) {
    Item v;
    Info(a, 20, &v);
    return v.type == IT_LOGICAL && v.i;
  }
  bool BufferValid(AreaObj* a) {
    Item v;
    Info(a, 32, &v);
    return v.type == IT_LOGICAL && v.i;
  }
  // Whether another handle could take record n's byte (or the file range,
  // n = 0) at this moment.
  bool FreeForOthers(uint32_t n) {
    // A handle of its own, because the area's locks conflict with other handles. The open must
    // deny nothing and the table must be open shared, or there is no handle to probe with.
    OsHandle h = FileOpen(Path("shr.dbf").c_str(), FO_READWRITE | FO_DENYNONE);
    EXPECT_NE(h, kNoFile);
    bool ok = n ? FileLock(h, LockRecordOffset(n), 1, 0) != 0
                : FileLock(h, kLockFileOffset, kLockFileLength, 0) != 0;
    // The probe may just have taken the lock itself; closing the handle gives it back, so the
    // areas under test are not disturbed.
    FileClose(h);
    return ok;
  }
};

using V = std::vector<int32_t>;

// On an exclusive table each lock request reports success, yet nothing is listed and nothing
// reaches the operating system.
TEST_F(Locks, ExclusiveTablesTakeNoLocks) {
  AreaObj* a = Open("shr");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ONLY));
  EXPECT_TRUE(Lock(a, 3, LOCK_RECORD_ADD));
  EXPECT_TRUE(Lock(a, 0, LOCK_FILE));
  EXPECT_EQ(Locked(a), V{});
  EXPECT_FALSE(FileLocked(a));
  EXPECT_EQ(Unlock(a, 0), 0);
  Item h;
  // Info 23 gives the table's own file handle. The probe has to use it, since a second handle
  // cannot be opened beside an exclusive one. Each range is unlocked again (last argument 1)
  // before the next probe, because the file range also covers the record bytes.
  Info(a, 23, &h);
  EXPECT_NE(FileLock(OsHandle(h.i), kLockFileOffset, kLockFileLength, 0), 0) << "an exclusive lock took the file";
  EXPECT_NE(FileLock(OsHandle(h.i), kLockFileOffset, kLockFileLength, 1), 0);
  EXPECT_NE(FileLock(OsHandle(h.i), LockRecordOffset(2), 1, 0), 0) << "an exclusive lock took the byte";
  EXPECT_NE(FileLock(OsHandle(h.i), LockRecordOffset(2), 1, 1), 0);
}

TEST_F(Locks, RecordNumbersAndTheCurrentRecord) {
  AreaObj* a = Open("shr", nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(Lock(a, 5, LOCK_RECORD_ONLY)) << "record 5 of 3";
  EXPECT_EQ(Locked(a), V{});
  GoTo(a, 2);
  EXPECT_TRUE(Lock(a, 0, LOCK_RECORD_ONLY)) << "0 is the current record";
  // The list names the record that 0 was resolved to, here 2, and not the 0 that was asked for.
  EXPECT_EQ(Locked(a), V{2});
  EXPECT_FALSE(FreeForOthers(2));
  EXPECT_TRUE(FreeForOthers(1));
  EXPECT_EQ(Unlock(a, 0), 0);
  EXPECT_TRUE(FreeForOthers(2));
  // Another process's append is seen when a number beyond the known count is locked.
  AreaObj* b = Open("shr", "OTHER", true);
  ASSERT_EQ(Append(b), 0);
  EXPECT_EQ(Put(b, 0, S("fourth")), 0);
  // The append left b holding record 4. Without this unlock the request of a below would be
  // refused because of the conflict, not because of the count.
  EXPECT_EQ(Unlock(b, 0), 0);
  EXPECT_TRUE(Lock(a, 4, LOCK_RECORD_ONLY));
  EXPECT_EQ(Locked(a), V{4});
  Close();
  Close();
}

// With no records the phantom record is count + 1 = 1. Locking it must not move the area, and a
// later append gets that same number.
TEST_F(Locks, ThePhantomRecordOfAnEmptyTableIsRecordOne) {
  ASSERT_TRUE(Create("none", {{"NAME", "C", 4, 0}}));
  AreaObj* a = Open("none", nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(Eof(a));
  EXPECT_TRUE(Lock(a, 0, LOCK_RECORD_ONLY));
  EXPECT_EQ(Locked(a), V{1});
  EXPECT_TRUE(Eof(a)) << "still on the phantom record";
  // The leftover lock is the new record's lock: the append neither waits
  // nor fails on it, and the list holds it once.
  EXPECT_EQ(Append(a), 0);
  EXPECT_TRUE(NoError());
  EXPECT_EQ(RecNo(a), 1u);
  // An append that added its record without looking for it in the list would give {1, 1} here.
  EXPECT_EQ(Locked(a), V{1});
  EXPECT_EQ(Put(a, 0, S("ok")), 0);
  Close();
  // The record starts at byte 66: 32 bytes of file header, 32 for the one field and 2 that end the
  // header. Its five bytes are the blank deletion flag and NAME padded to four.
  EXPECT_EQ(ReadFile("none.dbf").substr(66, 5), " ok  ");
}

TEST_F(Locks, MethodOneKeepsOnlyTheNewLockMethodTwoAdds) {
  AreaObj* a = Open("shr", nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(Lock(a, 3, LOCK_RECORD_ADD));
  EXPECT_TRUE(Lock(a, 1, LOCK_RECORD_ADD));
  EXPECT_EQ(Locked(a), (V{3, 1}));
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ADD));
  EXPECT_EQ(Locked(a), (V{3, 1, 2})) << "in locking order";
  // Method 1 gives up the other locks just when it has a new one to take. Record 1 is already
  // held, so 3 and 2 stay.
  EXPECT_TRUE(Lock(a, 1, LOCK_RECORD_ONLY)) << "a record already held";
  EXPECT_EQ(Locked(a), (V{3, 1, 2})) << "locking a held record changes nothing";
  // Record 1 has to be released first, otherwise the method 1 lock on it below would again change
  // nothing. Now it is a new lock and drops 3 and 2.
  EXPECT_EQ(Unlock(a, 1), 0);
  EXPECT_EQ(Locked(a), (V{3, 2}));
  EXPECT_TRUE(FreeForOthers(1));
  EXPECT_FALSE(FreeForOthers(3));
  EXPECT_TRUE(Lock(a, 1, LOCK_RECORD_ONLY));
  EXPECT_EQ(Locked(a), V{1});
  EXPECT_TRUE(FreeForOthers(3));
  EXPECT_TRUE(FreeForOthers(2));
  EXPECT_FALSE(FreeForOthers(1));
}

TEST_F(Locks, FileLockAndRecordLocksExcludeEachOther) {
  AreaObj* a = Open("shr", nullptr, true);
  AreaObj* b = Open("shr", "OTHER", true);
  ASSERT_NE(a, b);
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ONLY));
  EXPECT_FALSE(Lock(b, 2, LOCK_RECORD_ONLY));
  EXPECT_FALSE(Lock(b, 2, LOCK_RECORD_ADD));
  // The file range covers the bytes of all records, so the single byte a holds for record 2 is
  // enough to refuse it.
  EXPECT_FALSE(Lock(b, 0, LOCK_FILE)) << "another area holds a record";
  EXPECT_FALSE(FileLocked(b));
  EXPECT_TRUE(Lock(b, 3, LOCK_RECORD_ADD));
  // b must let go of record 3 here, or the file lock of a below would be refused.
  EXPECT_EQ(Unlock(b, 0), 0);
  // The file lock releases the area's record locks first.
  EXPECT_TRUE(Lock(a, 1, LOCK_RECORD_ADD));
  EXPECT_TRUE(Lock(a, 0, LOCK_FILE));
  EXPECT_TRUE(FileLocked(a));
  EXPECT_EQ(Locked(a), V{});
  EXPECT_FALSE(Lock(b, 1, LOCK_RECORD_ONLY));
  EXPECT_FALSE(Lock(b, 3, LOCK_RECORD_ONLY));
  EXPECT_FALSE(Lock(b, 0, LOCK_FILE));
  // A method-1 record lock releases the file lock.
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ONLY));
  EXPECT_FALSE(FileLocked(a));
  EXPECT_EQ(Locked(a), V{2});
  // This succeeds because the file range of a is gone; a now holds nothing but the byte of record
  // 2.
  EXPECT_TRUE(Lock(b, 3, LOCK_RECORD_ONLY));
  Close();
  Close();
}

// Unlock (0) works in two steps: while records are listed it releases those and keeps the file
// lock, and with an empty list it releases the file lock.
TEST_F(Locks, UnlockZeroReleasesRecordsThenTheFile) {
  AreaObj* a = Open("shr", nullptr, true);
  ASSERT_TRUE(Lock(a, 0, LOCK_FILE));
  // Records locked in addition under the file lock.
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ADD));
  EXPECT_TRUE(Lock(a, 3, LOCK_RECORD_ADD));
  EXPECT_EQ(Locked(a), (V{2, 3}));
  EXPECT_TRUE(FileLocked(a));
  EXPECT_EQ(Unlock(a, 0), 0);
  EXPECT_EQ(Locked(a), V{});
  EXPECT_TRUE(FileLocked(a)) << "the first Unlock (0) leaves the file lock";
  // Record 2 is no longer listed, but its byte still lies inside the locked file range.
  EXPECT_FALSE(FreeForOthers(2));
  EXPECT_EQ(Unlock(a, 0), 0);
  EXPECT_FALSE(FileLocked(a));
  EXPECT_TRUE(FreeForOthers(0));
  // With both held, a method-1 lock gives up both.
  ASSERT_TRUE(Lock(a, 0, LOCK_FILE));
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ADD));
  // Record 1 is not held yet, so this counts as a new lock. Record 2 being free afterwards shows
  // that both its own lock and the file lock are gone.
  EXPECT_TRUE(Lock(a, 1, LOCK_RECORD_ONLY));
  EXPECT_FALSE(FileLocked(a));
  EXPECT_EQ(Locked(a), V{1});
  EXPECT_TRUE(FreeForOthers(2));
  EXPECT_FALSE(FreeForOthers(1));
}

// A new lock marks the buffer invalid and the next Get reads the record from the file. Two cases
// keep the buffer: the record was already held, or it has a change not yet written.
TEST_F(Locks, ALockReadsTheRecordAgainUnlessHeldOrHot) {
  AreaObj* a = Open("shr", nullptr, true);
  AreaObj* b = Open("shr", "OTHER", true);
  GoTo(a, 2);
  EXPECT_EQ(TextOf(Get(a, 0)), "r2      ");
  EXPECT_TRUE(BufferValid(a));
  // b changes record 2 under its lock and lets it go.
  GoTo(b, 2);
  ASSERT_TRUE(Lock(b, 2, LOCK_RECORD_ONLY));
  ASSERT_EQ(Put(b, 0, S("changed")), 0);
  ASSERT_EQ(Unlock(b, 0), 0);
  EXPECT_EQ(TextOf(Get(a, 0)), "r2      ") << "no lock yet: the buffer as read";
  ASSERT_TRUE(Lock(a, 0, LOCK_RECORD_ONLY));
  // The lock itself reads nothing; it just drops the buffer, and the Get below fetches what b
  // wrote.
  EXPECT_FALSE(BufferValid(a));
  EXPECT_EQ(TextOf(Get(a, 0)), "changed ");
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ADD));
  EXPECT_TRUE(BufferValid(a)) << "a record already held is not read again";
  // A hot record keeps its pending change through another lock.
  ASSERT_EQ(Put(a, 1, Int(77)), 0);
  EXPECT_TRUE(Lock(a, 3, LOCK_RECORD_ADD));
  EXPECT_EQ(Get(a, 1).d, 77);
  // There is no Commit by a, so the pending 77 must be in the file by the time the lock is gone. b
  // reads it there after GoTo, although it already stood on record 2.
  ASSERT_EQ(Unlock(a, 0), 0);
  GoTo(b, 2);
  EXPECT_EQ(Get(b, 1).d, 77);
  Close();
  Close();
}

TEST_F(Locks, ChangesNeedTheRecordOrFileLock) {
  AreaObj* a = Open("shr", nullptr, true);
  AreaObj* b = Open("shr", "OTHER", true);
  GoTo(a, 1);
  GoTo(b, 1);
  ASSERT_TRUE(Lock(a, 1, LOCK_RECORD_ONLY));
  // b stands on record 1 but has no lock of its own, which is what counts: the change fails with
  // 1022 before anything is stored.
  EXPECT_NE(Put(b, 0, S("thief")), 0);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.subCode, 1022);
  EXPECT_EQ(e.genCode, 38);
  EXPECT_EQ(e.description, "Se requiere bloqueo");
  EXPECT_NE(Delete(b), 0);
  EXPECT_FALSE(Deleted(b));
  ClearErr();
  ASSERT_EQ(Put(a, 0, S("owner")), 0);
  ASSERT_EQ(Commit(a), 0);
  ASSERT_EQ(Unlock(a, 0), 0);
  // The file lock allows changes to every record.
  ASSERT_TRUE(Lock(b, 0, LOCK_FILE));
  GoTo(b, 3);
  EXPECT_EQ(Put(b, 1, Int(33)), 0);
  // Leaving record 3 writes its pending 33, which a reads further down.
  GoTo(b, 2);
  EXPECT_EQ(Put(b, 1, Int(22)), 0);
  EXPECT_EQ(Unlock(b, 0), 0);
  EXPECT_TRUE(NoError());
  GoTo(a, 2);
  EXPECT_EQ(Get(a, 1).d, 22);
  GoTo(a, 3);
  EXPECT_EQ(Get(a, 1).d, 33);
  GoTo(a, 1);
  EXPECT_EQ(TextOf(Get(a, 0)), "owner   ");
  EXPECT_NE(Put(a, 0, S("again")), 0) << "the lock went with Unlock";
  Close();
  Close();
}

// Four appends in turn: a takes 4, b 5, a 6 and 7. Each must find the end of the file as the other
// area left it, not as it was at its own open.
TEST_F(Locks, SharedAppendsLockTheNewRecordAndSeeEachOther) {
  AreaObj* a = Open("shr", nullptr, true);
  AreaObj* b = Open("shr", "OTHER", true);
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(RecNo(a), 4u);
  EXPECT_EQ(Locked(a), V{4});
  ASSERT_EQ(Put(a, 0, S("from a")), 0);
  ASSERT_EQ(Append(b), 0);
  EXPECT_EQ(RecNo(b), 5u) << "b's append saw a's longer file";
  EXPECT_FALSE(Lock(b, 4, LOCK_RECORD_ADD));
  ASSERT_EQ(Put(b, 0, S("from b")), 0);
  // Appending without the release flag keeps the earlier lock.
  ASSERT_EQ(AreaCall<am::AppendFn>(a, AM_APPEND, 0), 0);
  EXPECT_EQ(RecNo(a), 6u);
  EXPECT_EQ(Locked(a), (V{4, 6}));
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(Locked(a), V{7});
  EXPECT_EQ(RecCount(b), 7u);
  // a still holds record 7 and b record 5, and either one is enough to keep the file range from
  // others.
  EXPECT_FALSE(FreeForOthers(0));
  Close();
  Close();
  std::string f = ReadFile("shr.dbf");
  ASSERT_GT(f.size(), 8u);
  EXPECT_EQ(uint8_t(f[4]), 7) << "the header's count, rewritten at close";
}

// a holds the byte of record 4, the number the append of b would use. The append must fail without
// growing the file, moving b or leaving a lock behind.
TEST_F(Locks, AnAppendWhoseRecordIsLockedElsewhereRaises1024) {
  AreaObj* a = Open("shr", nullptr, true);
  AreaObj* b = Open("shr", "OTHER", true);
  GoTo(a, 0);
  ASSERT_TRUE(Lock(a, 0, LOCK_RECORD_ONLY)) << "a holds the phantom record 4";
  Append(b);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.subCode, 1024);
  EXPECT_EQ(e.genCode, 40);
  EXPECT_EQ(e.description, "Fallo en el bloqueo de adici\xF3n");
  EXPECT_TRUE(e.canRetry);
  EXPECT_TRUE(e.canDefault);
  EXPECT_EQ(e.tries, 1);
  EXPECT_EQ(RecCount(b), 3u) << "nothing appended";
  EXPECT_EQ(RecNo(b), 1u) << "and the area stays where it was";
  EXPECT_EQ(Locked(b), V{});
  // Through the default error handling: NETERR() is set and nothing is appended.
  p.Call("ERRORSYS");
  Append(b);
  Item ne = p.Call("NETERR");
  EXPECT_TRUE(ne.type == IT_LOGICAL && ne.i);
  EXPECT_EQ(RecCount(b), 3u);
  // The header lock was given back each time: a's own append goes through.
  Catch(false);
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(RecNo(a), 4u);
  EXPECT_EQ(Locked(a), V{4});
  EXPECT_TRUE(NoError());
  Close();
  Close();
}

}  // namespace

namespace {

TEST_F(Locks, AppendsUnderTheFileLockTakeNoRecordLock) {
  AreaObj* a = Open("shr", nullptr, true);
  AreaObj* b = Open("shr", "OTHER", true);
  ASSERT_TRUE(Lock(a, 0, LOCK_FILE));
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(RecNo(a), 4u);
  EXPECT_EQ(Locked(a), V{}) << "the file lock covers the new record";
  EXPECT_EQ(Put(a, 0, S("under")), 0);
  EXPECT_TRUE(NoError());
  EXPECT_FALSE(Lock(b, 4, LOCK_RECORD_ONLY));
  // One Unlock (0) is enough here: the append listed no record, so there is no first step and the
  // file lock goes at once.
  EXPECT_EQ(Unlock(a, 0), 0);
  EXPECT_TRUE(Lock(b, 4, LOCK_RECORD_ONLY));
  GoTo(b, 4);
  EXPECT_EQ(TextOf(Get(b, 0)), "under   ");
  Close();
  Close();
}

TEST(LockRetry, TriesAGivenNumberOfTimes) {
  const char* name = "lockretry.dat";
  // Nothing is ever written to this file, so the locked bytes lie beyond its end, which byte-range
  // locks allow. The second open must deny nothing while a is still open.
  OsHandle a = FileCreate(name, 0), b = FileOpen(name, FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  ASSERT_NE(FileLock(a, kLockIndexOffset, 1, 0), 0);
  EXPECT_FALSE(FileLockRetry(b, kLockIndexOffset, 1, 5));
  EXPECT_FALSE(FileLockRetry(b, kLockIndexOffset, 1, 0)) << "no attempt at all";
  EXPECT_TRUE(FileLockRetry(b, kLockIndexOffset + 1, 1, 1)) << "the next byte is free";
  FileLock(a, kLockIndexOffset, 1, 1);
  EXPECT_TRUE(FileLockRetry(b, kLockIndexOffset, 1, 1));
  // The successful retry by b left the byte locked, so now a is the one refused.
  EXPECT_EQ(FileLock(a, kLockIndexOffset, 1, 0), 0) << "b holds it now";
  FileClose(a);
  FileClose(b);
  FileDelete(name);
}

TEST_F(Locks, AnExclusiveOpenKeepsOtherAreasOut) {
  AreaObj* a = Open("shr");
  ASSERT_NE(a, nullptr);
  for (bool shared : {true, false}) {
    // The error record is cleared for each pass, so the second open is judged by its own error and
    // not by that of the first.
    ClearErr();
    EXPECT_EQ(Open("shr", "OTHER", shared), nullptr) << shared;
    ErrSeen e = LastErr();
    EXPECT_EQ(e.subCode, 1001);
    EXPECT_EQ(e.genCode, 21);
    EXPECT_EQ(e.osCode, 32) << "a sharing violation";
  }
  // Close() has to reach the exclusive area: the shared open that follows can succeed only once
  // its handle is closed.
  p.Call("DBPICKAREA", {S("SHR")});
  Close();
  a = Open("shr", nullptr, true);
  ASSERT_NE(a, nullptr);
  p.Call("ERRORSYS");
  EXPECT_EQ(Open("shr", "OTHER"), nullptr) << "an exclusive open while the table is open shared";
  Item ne = p.Call("NETERR");
  EXPECT_TRUE(ne.type == IT_LOGICAL && ne.i);
  EXPECT_NE(Open("shr", "THIRD", true), nullptr) << "shared opens go on";
}

}  // namespace
