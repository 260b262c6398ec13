// Shared tables between real processes (this test binary started again for
// one disabled child case): two processes appending at once lose and
// duplicate no record and no memo; a record or file lock keeps the other
// process out; an exclusive open keeps every other open out with OS code 32
// and NETERR(); the locks of a killed process go with it.
#include <cstdlib>
#include <map>

#include "dbf/dbf_kit.h"
#include "support/child.h"

using namespace dbfkit;

namespace {

using xbtest::Env;
using xbtest::Touch;
using xbtest::WaitFor;

// The memo text the appender of WHO stores in its record SEQ: lengths on
// both sides of one block, some beyond 65535 bytes now and then.
std::string MemoFor(const std::string& who, int seq) {
  size_t len = seq % 50 == 0 ? 70000 : size_t(seq * 37 % 1300);
  std::string t = who + "-" + std::to_string(seq) + ":";
  while (t.size() < len) t += char('a' + (t.size() + seq) % 26);
  return t;
}

bool Lock(AreaObj* a, uint32_t rec, uint16_t method) {
  AreaLockRec r = {rec, method, 0};
  return AreaCall<am::LockFn>(a, AM_LOCK, &r) == 0 && r.result == 1;
}

// The child cases: they work in the parent's directory (XB_LOCK_DIR).
class LockChild : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    dir = Env("XB_LOCK_DIR");
    ASSERT_FALSE(dir.empty()) << "started by the process tests";
  }
};

// Appends XB_COUNT records (WHO, SEQ, a memo) to the shared table "app",
// starting when the file "go" appears.
TEST_F(LockChild, DISABLED_Appender) {
  std::string who = Env("XB_WHO", "?");
  int count = atoi(Env("XB_COUNT", "0").c_str());
  AreaObj* a = Open("app", nullptr, true);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(WaitFor(HostPath("go")));
  for (int i = 1; i <= count; ++i) {
    ASSERT_EQ(Append(a), 0);
    ASSERT_EQ(Put(a, 0, S(who)), 0);
    ASSERT_EQ(Put(a, 1, Int(i)), 0);
    ASSERT_EQ(Put(a, 2, S(MemoFor(who, i))), 0);
  }
  Close();
  EXPECT_TRUE(NoError());
}

// Holds a lock on the shared table "app" (XB_LOCK: a record number and
// record 1, "file", or "phantom": the record after the last), or the table
// opened exclusively (XB_LOCK=exclusive), until the file "go" appears (or
// for XB_HOLD_MS milliseconds), or the process is killed.
TEST_F(LockChild, DISABLED_Holder) {
  std::string what = Env("XB_LOCK");
  AreaObj* a = Open("app", nullptr, what != "exclusive");
  ASSERT_NE(a, nullptr);
  if (what == "file") {
    ASSERT_TRUE(Lock(a, 0, LOCK_FILE));
  } else if (what == "phantom") {
    GoTo(a, 0);
    ASSERT_TRUE(Lock(a, 0, LOCK_RECORD_ONLY));
  } else if (what != "exclusive") {
    ASSERT_TRUE(Lock(a, uint32_t(atoi(what.c_str())), LOCK_RECORD_ADD));
    ASSERT_TRUE(Lock(a, 1, LOCK_RECORD_ADD));
  }
  Touch(HostPath("held"));
  int holdMs = atoi(Env("XB_HOLD_MS", "0").c_str());
  if (holdMs) xbtest::SleepMs(holdMs);
  else ASSERT_TRUE(WaitFor(HostPath("go")));
  Close();
}

// Tries to open "app" (XB_SHARED=1 shared) and ends with the OS code of
// the open error, or 0 when it opened; 99 when NETERR() was not set.
TEST_F(LockChild, DISABLED_Opener) {
  p.Call("ERRORSYS");  // the default error handling
  AreaObj* a = Open("app", nullptr, Env("XB_SHARED") == "1");
  if (a) exit(0);
  Item ne = p.Call("NETERR");
  if (!(ne.type == IT_LOGICAL && ne.i)) exit(99);
  Catch(false);
  Open("app", nullptr, Env("XB_SHARED") == "1");
  exit(LastErr().osCode & 0xFF);
}

class LockProcs : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    ASSERT_TRUE(Create("app", {{"WHO", "C", 2, 0}, {"SEQ", "N", 6, 0}, {"NOTE", "M", 10, 0}}));
  }
  bool Start(xbtest::Child* c, const char* test, std::vector<std::string> env) {
    env.push_back("XB_LOCK_DIR=" + dir);
    return xbtest::ChildStart(c, std::string("LockChild.DISABLED_") + test, env);
  }
  // Starts a holder and waits until it holds its lock.
  bool Hold(xbtest::Child* c, const std::string& what, int holdMs = 0) {
    remove(HostPath("held").c_str());
    remove(HostPath("go").c_str());
    if (!Start(c, "Holder", {"XB_LOCK=" + what, "XB_HOLD_MS=" + std::to_string(holdMs)})) return false;
    return WaitFor(HostPath("held"));
  }
  int Release(xbtest::Child* c) {
    Touch(HostPath("go"));
    return xbtest::ChildWait(c);
  }
  void AppendRecords(int n) {
    AreaObj* a = Open("app");
    for (int i = 1; i <= n; ++i) {
      Append(a);
      Put(a, 0, S("P"));
      Put(a, 1, Int(i));
    }
    Close();
  }
};

TEST_F(LockProcs, TwoProcessesAppendingAtOnceLoseAndDuplicateNothing) {
  const int kEach = 250;
  xbtest::Child c1, c2;
  ASSERT_TRUE(Start(&c1, "Appender", {"XB_WHO=A", "XB_COUNT=" + std::to_string(kEach)}));
  ASSERT_TRUE(Start(&c2, "Appender", {"XB_WHO=B", "XB_COUNT=" + std::to_string(kEach)}));
  Touch(HostPath("go"));
  EXPECT_EQ(xbtest::ChildWait(&c1, 60000), 0);
  EXPECT_EQ(xbtest::ChildWait(&c2, 60000), 0);
  AreaObj* a = Open("app");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(RecCount(a), uint32_t(2 * kEach));
  std::map<std::string, int> seen;
  std::map<int32_t, int> blocks;
  int badMemos = 0;
  for (uint32_t r = 1; r <= RecCount(a); ++r) {
    GoTo(a, r);
    std::string who = TextOf(Get(a, 0)).substr(0, 1);
    int seq = int(Get(a, 1).d);
    ++seen[who + std::to_string(seq)];
    if (TextOf(Get(a, 2)) != MemoFor(who, seq)) ++badMemos;
    // The memo field's ten digits, as a text of their own (the record
    // buffer has no terminating NUL).
    ++blocks[int32_t(atoi(std::string(reinterpret_cast<const char*>(Dbf(a)->record) + 9, 10).c_str()))];
  }
  EXPECT_EQ(badMemos, 0) << "memo texts lost or mixed";
  EXPECT_EQ(seen.size(), size_t(2 * kEach)) << "records lost or duplicated";
  for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key;
  EXPECT_EQ(blocks.size(), size_t(2 * kEach)) << "two memos share a block";
  for (int i = 1; i <= kEach; ++i) EXPECT_EQ(seen["A" + std::to_string(i)] + seen["B" + std::to_string(i)], 2);
  Close();
  std::string f = ReadFile("app.dbf");
  ASSERT_GT(f.size(), 8u);
  EXPECT_EQ(uint8_t(f[4]) | uint8_t(f[5]) << 8, 2 * kEach) << "the header's count";
}

TEST_F(LockProcs, ARecordLockedByAnotherProcessCannotBeChanged) {
  AppendRecords(3);
  xbtest::Child c;
  ASSERT_TRUE(Hold(&c, "2"));  // records 2 and 1
  AreaObj* a = Open("app", nullptr, true);
  ASSERT_NE(a, nullptr);
  GoTo(a, 2);
  EXPECT_FALSE(Lock(a, 2, LOCK_RECORD_ONLY));
  EXPECT_FALSE(Lock(a, 1, LOCK_RECORD_ADD));
  EXPECT_FALSE(Lock(a, 0, LOCK_FILE));
  EXPECT_NE(Put(a, 0, S("X")), 0);
  EXPECT_EQ(LastErr().subCode, 1022);
  EXPECT_TRUE(Lock(a, 3, LOCK_RECORD_ONLY));
  EXPECT_EQ(Release(&c), 0);
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ONLY));
  ClearErr();
  EXPECT_EQ(Put(a, 0, S("X")), 0);
  EXPECT_TRUE(NoError());
  Close();
}

TEST_F(LockProcs, AFileLockKeepsRecordLocksOutAndTheReverse) {
  AppendRecords(3);
  xbtest::Child c;
  ASSERT_TRUE(Hold(&c, "file"));
  AreaObj* a = Open("app", nullptr, true);
  ASSERT_NE(a, nullptr);
  for (uint32_t r = 1; r <= 3; ++r) EXPECT_FALSE(Lock(a, r, LOCK_RECORD_ADD)) << r;
  EXPECT_FALSE(Lock(a, 0, LOCK_FILE));
  // The header lock lies outside the file lock, but the new record's byte
  // does not: the append fails with 1024 and appends nothing.
  Append(a);
  EXPECT_EQ(LastErr().subCode, 1024);
  EXPECT_EQ(RecCount(a), 3u);
  EXPECT_EQ(Release(&c), 0);
  EXPECT_TRUE(Lock(a, 1, LOCK_RECORD_ADD));
  ClearErr();
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(RecNo(a), 4u);
  EXPECT_TRUE(NoError());
  Close();
  // The reverse: a record lock of a child keeps this process's file lock out.
  ASSERT_TRUE(Hold(&c, "3"));
  a = Open("app", nullptr, true);
  EXPECT_FALSE(Lock(a, 0, LOCK_FILE));
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ONLY));
  EXPECT_EQ(Release(&c), 0);
  EXPECT_TRUE(Lock(a, 0, LOCK_FILE));
  Close();
}

TEST_F(LockProcs, AnExclusiveOpenKeepsEveryOtherOpenOut) {
  xbtest::Child c;
  ASSERT_TRUE(Hold(&c, "exclusive"));
  for (const char* shared : {"1", "0"})
    EXPECT_EQ(xbtest::ChildRun("LockChild.DISABLED_Opener", {"XB_LOCK_DIR=" + dir, std::string("XB_SHARED=") + shared}),
              32)
        << "shared " << shared;
  // The same here, through the default error handling: NETERR() and no area.
  p.Call("ERRORSYS");
  EXPECT_EQ(Open("app", nullptr, true), nullptr);
  Item ne = p.Call("NETERR");
  EXPECT_TRUE(ne.type == IT_LOGICAL && ne.i);
  EXPECT_EQ(Release(&c), 0);
  // And an exclusive open while this process has the table open shared.
  AreaObj* a = Open("app", nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(xbtest::ChildRun("LockChild.DISABLED_Opener", {"XB_LOCK_DIR=" + dir, "XB_SHARED=0"}), 32);
  EXPECT_EQ(xbtest::ChildRun("LockChild.DISABLED_Opener", {"XB_LOCK_DIR=" + dir, "XB_SHARED=1"}), 0);
  Close();
}

TEST_F(LockProcs, AnAppendRetriedUntilTheOtherProcessLetsGo) {
  AppendRecords(3);
  xbtest::Child c;
  ASSERT_TRUE(Hold(&c, "phantom", 300));  // record 4, for 300 ms
  AreaObj* a = Open("app", nullptr, true);
  ASSERT_NE(a, nullptr);
  Catch(true);  // every 1024 answered with a retry
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(RecNo(a), 4u);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.subCode, 1024);
  EXPECT_GE(ErrCount(), 1);
  // TRIES reads the 16-bit count as a signed word, and a quiet machine retries
  // tens of thousands of times in 300 ms.
  EXPECT_EQ(e.tries, int16_t(uint16_t(ErrCount()))) << "the attempts are counted";
  EXPECT_EQ(xbtest::ChildWait(&c), 0);
  ASSERT_EQ(Put(a, 0, S("R")), 0);
  Close();
  a = Open("app");
  EXPECT_EQ(RecCount(a), 4u);
  GoTo(a, 4);
  EXPECT_EQ(TextOf(Get(a, 0)), "R ");
  Close();
}

TEST_F(LockProcs, TheLocksOfAKilledProcessGoWithIt) {
  AppendRecords(3);
  xbtest::Child c;
  ASSERT_TRUE(Hold(&c, "2"));
  AreaObj* a = Open("app", nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(Lock(a, 2, LOCK_RECORD_ONLY));
  xbtest::ChildKill(&c);
  EXPECT_TRUE(Lock(a, 2, LOCK_RECORD_ONLY));
  EXPECT_TRUE(Lock(a, 0, LOCK_FILE));
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(Put(a, 0, S("K")), 0);
  Close();
  a = Open("app");
  EXPECT_EQ(RecCount(a), 4u);
  Close();
}

}  // namespace
