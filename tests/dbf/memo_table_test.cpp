// Memo fields of DBF tables: the DBT file made with the table, texts stored
// and read through the fields (in place, moved, emptied, longer than 65535
// bytes), Zap's reset, a failed memo write (1011), texts shared between two
// areas, and memo files exchanged with Debian's python3-dbf and
// python3-dbfread.
#include <cstdlib>

#include "dbf/dbf_kit.h"
#include "dbf/memo.h"

using namespace dbfkit;

namespace {

// Each test starts with the closed, empty table "notes". Field 0 is NAME and field 1 is the memo
// NOTE, whose ten characters in the record hold the number of the text's first block, or blanks
// for no text.
class MemoTable : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    ASSERT_TRUE(Create("notes", {{"NAME", "C", 10, 0}, {"NOTE", "M", 10, 0}}));
  }
  // Returns the raw block number as stored, right-aligned. NOTE starts at byte 11 of the record: 1
  // for the deletion flag plus 10 for NAME. The length is given because the buffer has no
  // terminating NUL.
  std::string Field(AreaObj* a) {
    Get(a, 0);  // the record is read
    return std::string(reinterpret_cast<char*>(Dbf(a)->record) + 11, 10);
  }
  uint32_t Length(AreaObj* a) {
    uint32_t n = 0;
    EXPECT_EQ(AreaCall<am::MemoLengthFn>(a, AM_MEMOLENGTH, uint16_t(1), &n), 0);
    return n;
  }
};

// The pattern repeats every 23 bytes, which does not divide 512. A text read from one block too
// far is 6 places out of step and does not compare equal.
std::string Text(size_t n, char seed) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += char(seed + i % 23);
  return t;
}

TEST_F(MemoTable, CreatingATableWithMemoFieldsMakesItsDbt) {
  std::string dbf = ReadFile("notes.dbf");
  ASSERT_GT(dbf.size(), 64u);
  EXPECT_EQ(uint8_t(dbf[0]), 0x83);
  // The second field's descriptor starts at byte 64, after 32 bytes of file header and 32 for
  // NAME. Its type is at offset 11 and its length at 16.
  EXPECT_EQ(dbf[64 + 11], 'M');
  EXPECT_EQ(uint8_t(dbf[64 + 16]), 10);
  std::string dbt = ReadFile("notes.dbt");
  // A new memo file is one 512-byte block that begins with the number 1, low byte first, and is
  // zero from there on.
  ASSERT_EQ(dbt.size(), 512u);
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(dbt.find_first_not_of('\0', 4), std::string::npos);
}

TEST_F(MemoTable, TextsGoThroughTheField) {
  AreaObj* a = Open("notes");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Append(a), 0);
  EXPECT_EQ(Field(a), "          ");
  EXPECT_EQ(Length(a), 0u);
  EXPECT_EQ(TextOf(Get(a, 1)), "");
  ASSERT_EQ(Put(a, 1, S("hello")), 0);
  EXPECT_EQ(Field(a), "         2") << "the first text of a new file is at block 2";
  EXPECT_EQ(Length(a), 5u);
  Item v = Get(a, 1);
  EXPECT_EQ(v.type & ~IT_MEMOFLAG, IT_STRING);
  EXPECT_EQ(TextOf(v), "hello");
  const std::string t510 = Text(510, 'a'), t511 = Text(511, 'b'), big = Text(100000, 'A');
  // A text takes its length plus two end bytes. 510 + 2 = 512 just fills block 2, so it stays
  // there; 511 + 2 = 513 needs two blocks and moves to 3 and 4. That is why the next text starts
  // at block 5.
  ASSERT_EQ(Put(a, 1, S(t510)), 0);
  EXPECT_EQ(Field(a), "         2") << "510 bytes are rewritten in place";
  ASSERT_EQ(Put(a, 1, S(t511)), 0);
  EXPECT_EQ(Field(a), "         3") << "511 bytes move to the end";
  EXPECT_EQ(TextOf(Get(a, 1)), t511);
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 1, S(big)), 0);
  EXPECT_EQ(Field(a), "         5");
  EXPECT_EQ(Length(a), 100000u) << "longer than a 16-bit transfer";
  EXPECT_EQ(TextOf(Get(a, 1)), big);
  // Emptying the text just blanks the field. The 100000 bytes stay where they were, which the
  // check of the raw file at the end relies on.
  ASSERT_EQ(Put(a, 1, S("")), 0);
  EXPECT_EQ(Field(a), "          ") << "an empty text clears the field";
  EXPECT_EQ(TextOf(Get(a, 1)), "");
  Close();
  // Read back after closing, in another area.
  a = Open("notes");
  GoTo(a, 1);
  EXPECT_EQ(TextOf(Get(a, 1)), t511);
  GoTo(a, 2);
  EXPECT_EQ(TextOf(Get(a, 1)), "");
  Close();
  std::string dbt = ReadFile("notes.dbt");
  ASSERT_GT(dbt.size(), 5u * 512 + 100000);
  EXPECT_EQ(dbt.substr(5 * 512, 3), big.substr(0, 3)) << "the old text stays in the file";
  // The end mark follows the last byte of the text directly.
  EXPECT_EQ(dbt[5 * 512 + 100000], '\x1a');
}

TEST_F(MemoTable, ZapEmptiesTheMemoFile) {
  AreaObj* a = Open("notes");
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 1, S(Text(2000, 'z'))), 0);
  ASSERT_EQ(AreaCall<am::Void>(a, AM_ZAP), 0);
  Close();
  // The text took blocks 2 to 5 (2000 + 2 bytes). After Zap the file equals a newly created one,
  // so the next text goes to block 2 again.
  EXPECT_EQ(ReadFile("notes.dbt"), std::string("\x01\0\0\0", 4) + std::string(508, '\0'));
  a = Open("notes");
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 1, S("fresh")), 0);
  EXPECT_EQ(Field(a), "         2");
  Close();
}

// A writer that fails every write to the memo file.
OsHandle s_failing = kNoFile;
// Compares handles, so that writes to the DBF itself still go through. A failed write returns 0
// bytes and leaves its code in g_osLastError, where the raised error picks it up as osCode.
uint16_t FailingWriter(OsHandle h, const void* buf, uint16_t n) {
  if (h == s_failing) {
    g_osLastError = 112;
    return 0;
  }
  return FileWrite(h, buf, n);
}

TEST_F(MemoTable, AFailedMemoWriteRaises1011AndKeepsTheField) {
  AreaObj* a = Open("notes");
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 1, S("kept")), 0);
  s_failing = Dbf(a)->memo;
  Dbf(a)->writer = FailingWriter;
  // 900 bytes do not fit the one block of "kept", so the new text would go elsewhere. As its write
  // fails, the field must go on naming block 2, where the old text is intact.
  EXPECT_NE(Put(a, 1, S(Text(900, 'f'))), 0);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.subCode, 1011);
  EXPECT_EQ(e.genCode, 24);
  EXPECT_EQ(e.osCode, 112);
  EXPECT_NE(e.filename.find("notes.dbt"), std::string::npos) << e.filename;
  EXPECT_EQ(Field(a), "         2");
  // The normal writer returns before Close(), so nothing written from here on fails.
  Dbf(a)->writer = FileWrite;
  EXPECT_EQ(TextOf(Get(a, 1)), "kept");
  Close();
}

TEST_F(MemoTable, TwoAreasShareTheMemoFile) {
  AreaObj* a = Open("notes", nullptr, true);
  AreaObj* b = Open("notes", "OTHER", true);
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Append(b), 0);
  // Texts written in turn by the two areas, each under its record lock.
  for (int i = 0; i < 20; ++i) {
    // The texts of a grow from 100 to 1943 bytes and outgrow their blocks, so a must take new
    // space again and again while b writes too. An area trusting an end of file it remembered
    // would write over the other's text.
    ASSERT_EQ(Put(a, 1, S(Text(100 + 97 * i, 'a'))), 0);
    ASSERT_EQ(Put(b, 1, S(Text(900 - 37 * i, 'n'))), 0);
    ASSERT_EQ(Commit(a), 0);
    ASSERT_EQ(Commit(b), 0);
  }
  // Each area now reads the record the other one wrote. The other still holds its record lock,
  // which does not hinder reading.
  GoTo(a, 2);
  EXPECT_EQ(TextOf(Get(a, 1)), Text(900 - 37 * 19, 'n'));
  GoTo(b, 1);
  EXPECT_EQ(TextOf(Get(b, 1)), Text(100 + 97 * 19, 'a'));
  Close();
  Close();
}

// ---- python3-dbf and python3-dbfread --------------------------------------------------

const char* kPeerScript = R"PY(
import sys, os
os.chdir(sys.argv[1])
mode = sys.argv[2]
def save(prefix, texts):
    for i, t in enumerate(texts):
        with open('%s_%d.txt' % (prefix, i + 1), 'wb') as f:
            f.write(t.encode('latin-1'))
if mode == 'read':
    import dbf
    t = dbf.Table(sys.argv[3])
    t.open(dbf.READ_ONLY)
    save('dbf', [r.note for r in t])
    t.close()
    from dbfread import DBF
    save('dbfread', [r['NOTE'] or '' for r in DBF(sys.argv[3] + '.dbf', encoding='latin-1')])
elif mode == 'write':
    import dbf
    t = dbf.Table('peer', 'name C(10); note M', dbf_type='db3')
    t.open(dbf.READ_WRITE)
    for name, text in [('a', 'from the peer'), ('b', 'p' * 700), ('c', ''), ('d', 'q' * 511)]:
        t.append((name, text))
    t.close()
)PY";

// Exchanges files with the two Python libraries through a script in the test's directory. A test
// is skipped, not failed, where they cannot run.
class MemoPeers : public MemoTable {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the Debian peers run beside the Linux build";
#endif
    if (system("/usr/bin/python3 -c 'import dbf, dbfread' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-dbf or python3-dbfread missing (scripts/install-deps installs them)";
    // Comes after the checks, so a skipped test creates no table.
    MemoTable::SetUp();
    WriteFile("peer.py", kPeerScript);
  }
  // The script receives the directory, the mode and, for reading, the table name. A Python
  // exception ends it with a nonzero status, which makes this return false.
  bool Run(const std::string& args) {
    std::string cmd = "/usr/bin/python3 -W ignore " + HostPath("peer.py") + " " + dir + " " + args;
    return system(cmd.c_str()) == 0;
  }
};

TEST_F(MemoPeers, PeersReadTheMemosWrittenHere) {
  // Lengths around the block limits with the two end bytes counted: 510 fills one block, 512 needs
  // a second, 1022 fills two, and 70000 is beyond 16 bits.
  const std::vector<std::string> texts = {"hello", Text(510, 'a'), "", Text(512, 'b'), Text(70000, 'c'),
                                          Text(1022, 'd'), "last one"};
  AreaObj* a = Open("notes");
  for (const std::string& t : texts) {
    ASSERT_EQ(Append(a), 0);
    ASSERT_EQ(Put(a, 0, S("n")), 0);
    ASSERT_EQ(Put(a, 1, S(t)), 0);
  }
  // Rewrites in place and moved, as a program would make them.
  GoTo(a, 1);
  ASSERT_EQ(Put(a, 1, S("rewritten in place")), 0);
  // The table is open exclusively here, so it has to be closed before the peers can read it
  // complete.
  Close();
  std::vector<std::string> want = texts;
  want[0] = "rewritten in place";
  ASSERT_TRUE(Run("read notes"));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ReadFile("dbf_" + std::to_string(i + 1) + ".txt"), want[i]) << "python3-dbf, record " << i + 1;
    EXPECT_EQ(ReadFile("dbfread_" + std::to_string(i + 1) + ".txt"), want[i]) << "python3-dbfread, record " << i + 1;
  }
}

TEST_F(MemoPeers, MemosWrittenByAPeerReadBackAndTakeOurs) {
  ASSERT_TRUE(Run("write"));
  AreaObj* a = Open("peer");
  ASSERT_NE(a, nullptr);
  // The same four texts that the script's write mode appends, in the same order.
  const std::vector<std::string> peer = {"from the peer", std::string(700, 'p'), "", std::string(511, 'q')};
  ASSERT_EQ(RecCount(a), 4u);
  for (uint32_t r = 1; r <= 4; ++r) {
    GoTo(a, r);
    EXPECT_EQ(TextOf(Get(a, 1)), peer[r - 1]) << r;
  }
  // Our own writes into the peer's file: in place, moved, appended.
  GoTo(a, 1);
  ASSERT_EQ(Put(a, 1, S("ours now")), 0);
  GoTo(a, 2);
  // 3000 + 2 bytes need six blocks where the peer's 700 had two, so this text moves to the end of
  // the peer's file.
  ASSERT_EQ(Put(a, 1, S(Text(3000, 'M'))), 0);
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 0, S("e")), 0);
  ASSERT_EQ(Put(a, 1, S("appended here")), 0);
  Close();
  ASSERT_TRUE(Run("read peer"));
  // Records 3 and 4 were not touched. Their old texts show that our writes spared the peer's
  // blocks.
  const std::vector<std::string> want = {"ours now", Text(3000, 'M'), "", std::string(511, 'q'), "appended here"};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ReadFile("dbf_" + std::to_string(i + 1) + ".txt"), want[i]) << "python3-dbf, record " << i + 1;
    EXPECT_EQ(ReadFile("dbfread_" + std::to_string(i + 1) + ".txt"), want[i]) << "python3-dbfread, record " << i + 1;
  }
}

}  // namespace
