// The DBF driver over real files: the bytes of created tables, positioning
// with the phantom record, skipping, field reads and writes by type with
// their errors, appends through the record window, delete, pack and zap,
// the header on disk, corrupt headers, read-only and shared opens.
#include <cstdlib>

#include "dbf/dbf_kit.h"
#include "support/child.h"

using namespace dbfkit;

namespace {

// An empty subclass of the kit's fixture, there to give the tests their suite name, which SetUp
// puts into the scratch directory (tbl_Dbf_ plus the test's name) and which the child run at the
// end names in its test string. Inside it Dbf means this class and hides the kit's shortcut of
// that name, so the tests call AsDbf.
class Dbf : public Tables {};

Item Date(int32_t day) {
  Item d;
  ItemSetDate(&d, day);
  return d;
}

// Reads a little-endian word: 2C 01 gives 0x2C + 0x01 x 256 = 300. The uint8_t casts keep bytes
// from 0x80 up from turning negative where char is signed. The caller must make sure that at + 1
// lies inside b, as nothing here checks it.
uint16_t U16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }
uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(U16(b, at)) | (uint32_t(U16(b, at + 2)) << 16);
}

TEST_F(Dbf, CreatedTableHasTheHeaderDescriptorsAndEndMark) {
  // The structure is given partly in lower case and with a date 3 wide, so the checks below also
  // show what creation normalises: "importe" and "n" reach the disk as IMPORTE and N, and the date
  // becomes 8 wide.
  ASSERT_TRUE(Create("three", {{"NOMBRE", "C", 300, 0}, {"importe", "n", 9, 2}, {"ALTA", "D", 3, 0}}));
  std::string b = ReadFile("three.dbf");
  ASSERT_EQ(b.size(), 131u);  // 32 + 3 x 32 + 0x0D 0x00, then 0x1A
  EXPECT_EQ(uint8_t(b[0]), 0x03);
  // Holds for a clock in 2000 or later, as 2000 - 1900 = 100.
  EXPECT_GT(uint8_t(b[1]), 99) << "the year minus 1900";
  EXPECT_EQ(U32(b, 4), 0u);
  EXPECT_EQ(U16(b, 8), 130) << "header length of a 3-field table";
  // The leading 1 is the deletion mark in front of the fields, which is why field offsets inside a
  // record start at 1.
  EXPECT_EQ(U16(b, 10), 1 + 300 + 9 + 8);
  // The explicit length matters: built from a plain literal, the string would stop at the first
  // zero byte and the padding would go unchecked.
  EXPECT_EQ(b.substr(32, 11), std::string("NOMBRE\0\0\0\0\0", 11));
  EXPECT_EQ(b[32 + 11], 'C');
  // A character field has no decimals, so the decimals byte carries the high part of its length:
  // 300 = 1 x 256 + 44. For the numeric field below, the same byte holds its 2 decimals.
  EXPECT_EQ(uint8_t(b[32 + 16]), 44) << "300 AND 255";
  EXPECT_EQ(uint8_t(b[32 + 17]), 1) << "300 / 256";
  EXPECT_EQ(b.substr(64, 8), std::string("IMPORTE\0", 8));
  EXPECT_EQ(b[64 + 11], 'N');
  EXPECT_EQ(uint8_t(b[64 + 16]), 9);
  EXPECT_EQ(uint8_t(b[64 + 17]), 2);
  EXPECT_EQ(b[96 + 11], 'D');
  EXPECT_EQ(uint8_t(b[96 + 16]), 8) << "a date is 8 wide whatever the structure says";
  // Offset 128 is 32 + 3 x 32, just past the last descriptor. With no records the end mark stands
  // at 130, where the first record would begin.
  EXPECT_EQ(std::string(b, 128, 3), std::string("\x0D\x00\x1A", 3));

  AreaObj* a = Open("three");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->fieldCount, 3);
  EXPECT_EQ(a->fields[0].length, 300) << "the high byte of a character length is read back";
  EXPECT_EQ(a->fields[1].type, IT_DOUBLE);
  EXPECT_EQ(a->fields[1].decimals, 2);
  Item v;
  // Codes 3 and 7 must answer the same header and record lengths that were read from the raw bytes
  // at offsets 8 and 10.
  Info(a, 3, &v);
  EXPECT_EQ(v.i, 130);
  Info(a, 7, &v);
  EXPECT_EQ(v.i, 318);
  Info(a, 4, &v);
  OsTime t;
  OsLocalTime(&t);
  EXPECT_EQ(v.type, IT_DATE);
  EXPECT_EQ(v.i, DateEncode(t.day, t.month, t.year)) << "the update date reads back in this century";
  Info(a, 9, &v);
  EXPECT_EQ(TextOf(v), ".dbf");
  Info(a, 101, &v);
  EXPECT_EQ(TextOf(v), "3.19");
  Info(a, 36, &v);
  EXPECT_EQ(v.i, 0) << "exclusive after start-up";
  EXPECT_TRUE(NoError());
}

TEST_F(Dbf, AnEmptyTableSitsOnThePhantomRecord) {
  ASSERT_TRUE(Create("empty", {{"C1", "C", 4, 0}, {"N1", "N", 5, 1}, {"D1", "D", 8, 0}, {"L1", "L", 1, 0}}));
  AreaObj* a = Open("empty");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(Bof(a));
  EXPECT_TRUE(Eof(a));
  // The phantom's number is the record count plus one, here 0 + 1.
  EXPECT_EQ(RecNo(a), 1u);
  EXPECT_EQ(RecCount(a), 0u);
  EXPECT_EQ(TextOf(Get(a, 0)), "    ");
  // Blank digits read as zero, but the value still carries the width and decimals of its field.
  Item n = Get(a, 1);
  EXPECT_EQ(n.type, IT_DOUBLE);
  EXPECT_EQ(n.d, 0.0);
  EXPECT_EQ(n.width, 5);
  EXPECT_EQ(n.decimals, 1);
  Item d = Get(a, 2);
  EXPECT_EQ(d.type, IT_DATE);
  EXPECT_EQ(d.i, 0);
  Item l = Get(a, 3);
  EXPECT_EQ(l.type, IT_LOGICAL);
  EXPECT_EQ(l.i, 0);
  // A write on the phantom record does nothing and succeeds.
  EXPECT_EQ(Put(a, 0, S("abcd")), 0);
  EXPECT_EQ(TextOf(Get(a, 0)), "    ");
  EXPECT_TRUE(NoError());
}

// Fixture of the tests that move about in a table or change it. They share the area pointer a, set
// by Fill or, in tests that need other fields, by their own Open.
class Positions : public Dbf {
 protected:
  AreaObj* a = nullptr;
  // Makes pos.dbf with n records whose N equals the record number and whose T stays blank, so
  // reading N tells which record the area is really on. A record is 1 + 6 + 3 = 10 bytes, with N
  // at offset 1 and T at 7. It ends on the first record; a failed ASSERT leaves Fill only, not the
  // calling test.
  void Fill(int n) {
    ASSERT_TRUE(Create("pos", {{"N", "N", 6, 0}, {"T", "C", 3, 0}}));
    a = Open("pos");
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(Append(a), 0);
      ASSERT_EQ(Put(a, 0, Int(i)), 0);
    }
    ASSERT_EQ(GoTop(a), 0);
  }
};

TEST_F(Positions, GoToZeroAndBeyondTheEndLandOnThePhantom) {
  Fill(3);
  // Zero, far beyond and just beyond the end come to the same place, 3 + 1 = 4, with both flags
  // set; N is blank there and reads as 0.
  for (uint32_t n : {0u, 8u, 4u}) {
    ASSERT_EQ(GoTo(a, n), 0);
    EXPECT_EQ(RecNo(a), 4u) << n;
    EXPECT_TRUE(Bof(a)) << n;
    EXPECT_TRUE(Eof(a)) << n;
    EXPECT_EQ(Get(a, 0).d, 0.0) << n;
  }
  ASSERT_EQ(GoTo(a, 2), 0);
  EXPECT_FALSE(Bof(a));
  EXPECT_FALSE(Eof(a));
  EXPECT_EQ(Get(a, 0).d, 2.0);
}

TEST_F(Positions, SkippingPastEitherEnd) {
  Fill(3);
  // Unlike the phantom, this start-of-file state keeps a real record: BOF is set, yet N still
  // reads 1.
  ASSERT_EQ(Skip(a, -1), 0);
  EXPECT_EQ(RecNo(a), 1u) << "back from record 1 stays on it";
  EXPECT_TRUE(Bof(a));
  EXPECT_FALSE(Eof(a));
  EXPECT_EQ(Get(a, 0).d, 1.0);
  ASSERT_EQ(GoBottom(a), 0);
  EXPECT_EQ(RecNo(a), 3u);
  // Reaching the phantom by skipping sets EOF alone, whereas GoTo with the same number sets both
  // flags.
  ASSERT_EQ(Skip(a, 1), 0);
  EXPECT_EQ(RecNo(a), 4u);
  EXPECT_TRUE(Eof(a));
  EXPECT_FALSE(Bof(a)) << "forward clears BOF";
  // The phantom counts as a position, so two back from 4 is record 2.
  ASSERT_EQ(Skip(a, -2), 0);
  EXPECT_EQ(RecNo(a), 2u);
  EXPECT_FALSE(Eof(a)) << "backward clears EOF";
  ASSERT_EQ(Skip(a, 0), 0);
  EXPECT_EQ(RecNo(a), 2u);
  // Long skips stop at the ends: ten forward from 2 gives the phantom, and ten back from there
  // gives record 1 with BOF set.
  ASSERT_EQ(Skip(a, 10), 0);
  EXPECT_TRUE(Eof(a));
  ASSERT_EQ(Skip(a, -10), 0);
  EXPECT_EQ(RecNo(a), 1u);
  EXPECT_TRUE(Bof(a));
}

TEST_F(Positions, SkipZeroReReadsTheRecordFromTheFile) {
  Fill(2);
  ASSERT_EQ(GoTo(a, 2), 0);
  EXPECT_EQ(Get(a, 0).d, 2.0);
  EXPECT_EQ(Put(a, 1, S("xyz")), 0);
  ASSERT_EQ(Skip(a, 0), 0);  // writes the hot record and reads it again
  // A cleared hot flag shows that the pending change was written out before the record was read
  // again.
  EXPECT_FALSE(AsDbf(a)->hot);
  EXPECT_EQ(TextOf(Get(a, 1)), "xyz");
  Close();
  std::string b = ReadFile("pos.dbf");
  // Past the header come the 10 bytes of record 1, then the deletion mark and the 6 bytes of N of
  // record 2, which puts T at 10 + 7.
  EXPECT_EQ(b.substr(U16(b, 8) + 10 + 7, 3), "xyz") << "record 2's T field on disk";
}

TEST_F(Positions, FieldWritesByTypeAndTheirErrors) {
  ASSERT_TRUE(Create("types", {{"C", "C", 5, 0}, {"N", "N", 4, 0}, {"M", "N", 7, 2}, {"D", "D", 8, 0}, {"L", "L", 1, 0}}));
  a = Open("types");
  ASSERT_NE(a, nullptr);
  // The writes need a real record, because on the phantom they succeed without storing a thing.
  ASSERT_EQ(Append(a), 0);
  // The cases run in order on one record, so a value stays until a later case replaces it. Text is
  // cut or padded to the width, -3.14159 is rounded to two decimals and right-aligned in 7
  // columns, and an empty date is stored as blanks. A number too wide for its field reports 34 and
  // leaves asterisks; a value of the wrong type reports 33. A null stored skips the check of the
  // bytes.
  struct Case {
    uint16_t pos;
    Item value;
    int genCode;    // -1: no error
    const char* stored;
  } cases[] = {
      {0, S("abcdefg"), -1, "abcde"},     {0, S("ab"), -1, "ab   "},
      {1, Int(1234), -1, "1234"},         {1, Int(12345), 34, "****"},
      {1, S("12"), 33, nullptr},          {2, Dbl(-3.14159, 0, 5), -1, "  -3.14"},
      {2, Dbl(1e9, 0, 0), 34, "*******"}, {3, Date(0), -1, "        "},
      {4, Log(true), -1, "T"},            {4, Int(1), 33, nullptr},
      {0, Log(false), 33, nullptr},       {3, S("20240101"), 33, nullptr},
  };
  // Each offset adds the width before it, starting after the deletion mark: 1, 1 + 5 = 6, 6 + 4 =
  // 10, 10 + 7 = 17, 17 + 8 = 25. Both tables must follow the structure created above.
  const uint16_t offsets[] = {1, 6, 10, 17, 25};
  const uint16_t widths[] = {5, 4, 7, 8, 1};
  for (const Case& c : cases) {
    ClearErr();
    uint16_t s = Put(a, c.pos, c.value);
    if (c.genCode < 0) {
      EXPECT_EQ(s, 0) << c.pos;
      EXPECT_TRUE(NoError()) << c.pos;
    } else {
      ErrSeen e = LastErr();
      EXPECT_EQ(e.genCode, c.genCode) << c.pos;
      EXPECT_EQ(e.subCode, c.genCode == 34 ? 1021 : 1020) << c.pos;
      EXPECT_EQ(e.subsystem, "DBFNTX") << "the driver's name";
      EXPECT_EQ(e.canDefault, c.genCode == 34);
    }
    if (c.stored) {
      // Looks at the record buffer itself, so the stored form is checked before the record is
      // written to the file or decoded by a read.
      std::string field(reinterpret_cast<char*>(AsDbf(a)->record) + offsets[c.pos], widths[c.pos]);
      EXPECT_EQ(field, c.stored) << c.pos;
    }
  }
  // A date writes its digits and reads back as the same day.
  Item day;
  ItemSetDate(&day, DateEncode(29, 2, 2024));
  EXPECT_EQ(Put(a, 3, day), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AsDbf(a)->record) + 17, 8), "20240229");
  EXPECT_EQ(Put(a, 2, Dbl(-3.14159, 0, 5)), 0);
  // Writes the record and reads it back, so the values below come from the file and not from the
  // buffer just filled.
  ASSERT_EQ(Skip(a, 0), 0);
  EXPECT_EQ(Get(a, 3).i, day.i);
  EXPECT_EQ(Get(a, 2).d, -3.14);
  // Still true from the Log(true) case: the later Int(1) was refused and must not have touched the
  // field.
  EXPECT_EQ(Get(a, 4).i, 1);
}

TEST_F(Positions, LogicalsReadTYAsTrue) {
  ASSERT_TRUE(Create("logic", {{"L", "L", 1, 0}}));
  a = Open("logic");
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Append(a), 0);
  Close();
  std::string b = ReadFile("logic.dbf");
  const char marks[] = "TtYyF?";
  // A record here is 2 bytes, the deletion mark and L, so i * 2 + 1 is the logical of record i +
  // 1. For i = 3 that is 7 bytes past the header, record 4, which gets 'y'.
  for (int i = 0; i < 6; ++i) b[U16(b, 8) + i * 2 + 1] = marks[i];
  WriteFile("logic.dbf", b);
  a = Open("logic");
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(GoTo(a, uint32_t(i + 1)), 0);
    EXPECT_EQ(Get(a, 0).i, i < 4 ? 1 : 0) << marks[i];
  }
}

TEST_F(Positions, PackKeepsTheRecordsNotDeleted) {
  Fill(5);
  for (uint32_t n : {2u, 4u}) {
    ASSERT_EQ(GoTo(a, n), 0);
    ASSERT_EQ(Delete(a), 0);
    EXPECT_TRUE(Deleted(a));
  }
  // Records 1, 3 and 5 move up to places 1 to 3 in their old order, and the area ends on the
  // first.
  ASSERT_EQ(AreaCall<am::Void>(a, AM_PACK), 0);
  EXPECT_EQ(RecCount(a), 3u);
  EXPECT_EQ(RecNo(a), 1u);
  const double want[] = {1, 3, 5};
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(GoTo(a, i), 0);
    EXPECT_EQ(Get(a, 0).d, want[i - 1]);
    EXPECT_FALSE(Deleted(a));
  }
  Close();
  std::string b = ReadFile("pos.dbf");
  uint16_t h = U16(b, 8), r = U16(b, 10);
  EXPECT_EQ(U32(b, 4), 3u);
  // With two fields the header is 32 + 2 x 32 + 2 = 98 bytes, so the file must come to 98 + 3 x 10
  // + 1 = 129, with nothing left of the two records dropped.
  ASSERT_EQ(b.size(), size_t(h + 3 * r + 1)) << "cut after the end mark at the exclusive close";
  EXPECT_EQ(uint8_t(b.back()), 0x1A);
}

TEST_F(Positions, ZapEmptiesTheTable) {
  Fill(4);
  ASSERT_EQ(AreaCall<am::Void>(a, AM_ZAP), 0);
  EXPECT_EQ(RecCount(a), 0u);
  EXPECT_TRUE(Eof(a));
  ASSERT_EQ(GoTop(a), 0);
  EXPECT_TRUE(Bof(a) && Eof(a));
  // The table must stay usable after the zap: the new record becomes number 1 directly behind the
  // header, as the size and the right-aligned 77 below confirm.
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 0, Int(77)), 0);
  Close();
  std::string b = ReadFile("pos.dbf");
  EXPECT_EQ(U32(b, 4), 1u);
  EXPECT_EQ(b.size(), size_t(U16(b, 8) + U16(b, 10) + 1));
  EXPECT_EQ(b.substr(U16(b, 8) + 1, 6), "    77");
}

TEST_F(Positions, AppendsThroughTheWindowReachTheFile) {
  // Enough records for several windows, then changes in the middle while
  // scanning, all checked after reopening.
  ASSERT_TRUE(Create("many", {{"N", "N", 7, 0}, {"T", "C", 20, 0}}));
  a = Open("many");
  // At 1 + 7 + 20 = 28 bytes a record, this makes 252000 bytes of data.
  const int n = 9000;
  for (int i = 1; i <= n; ++i) {
    ASSERT_EQ(Append(a), 0);
    ASSERT_EQ(Put(a, 0, Int(i)), 0);
  }
  EXPECT_EQ(RecCount(a), uint32_t(n));
  ASSERT_EQ(GoTop(a), 0);
  int seen = 0;
  while (!Eof(a)) {
    ++seen;
    ASSERT_EQ(Get(a, 0).d, double(seen));
    // A change in the middle of the scan leaves a pending record, and the Skip that follows must
    // both save it and go on to the right neighbour; the check of N on the next turn would show a
    // slip.
    if (seen % 1000 == 0) {
      ASSERT_EQ(Put(a, 1, S("mil")), 0);
    }
    ASSERT_EQ(Skip(a, 1), 0);
  }
  EXPECT_EQ(seen, n);
  Close();
  std::string b = ReadFile("many.dbf");
  uint16_t h = U16(b, 8), r = U16(b, 10);
  ASSERT_EQ(b.size(), size_t(h + n * r + 1));
  EXPECT_EQ(U32(b, 4), uint32_t(n));
  // Takes both ends, the neighbours of changed records and one from the middle. Of these, only
  // 1000 and 9000 are multiples of 1000 and carry "mil"; in the others T must still be blank.
  for (int i : {1, 999, 1000, 4500, 8999, 9000}) {
    std::string rec = b.substr(h + size_t(i - 1) * r, r);
    // Seven columns for the width of N, plus the closing zero.
    char num[8];
    snprintf(num, sizeof num, "%7d", i);
    EXPECT_EQ(rec.substr(1, 7), num) << i;
    EXPECT_EQ(rec.substr(8, 3), i % 1000 == 0 ? "mil" : "   ") << i;
  }
}

TEST_F(Positions, FlushWritesTheHeaderAndCutsTheFile) {
  Fill(3);
  ASSERT_EQ(GoTo(a, 2), 0);
  ASSERT_EQ(Put(a, 1, S("abc")), 0);
  ASSERT_EQ(AreaCall<am::Void>(a, AM_FLUSH), 0);
  // Read through the table's own handle: the exclusive open keeps other
  // handles out on Windows.
  std::string b;
  // The handle still belongs to the area, so it is not closed here. Reading moves its file
  // position, which is why the test makes no table calls of its own afterwards.
  OsHandle h = AsDbf(a)->table;
  FileSeek(h, 0, 0);
  char buf[512];
  // FileRead answers the number of bytes read, 0 at the end and 0xFFFF on failure. The failure
  // value must be ruled out before append, which would otherwise take 65535 bytes from a buffer of
  // 512.
  for (uint16_t n; (n = FileRead(h, buf, sizeof buf)) > 0 && n != 0xFFFF;) b.append(buf, n);
  EXPECT_EQ(U32(b, 4), 3u);
  EXPECT_EQ(b.size(), size_t(U16(b, 8) + 3 * U16(b, 10) + 1));
  EXPECT_EQ(b.substr(U16(b, 8) + U16(b, 10) + 7, 3), "abc");
}

TEST_F(Dbf, ReadOnlyTablesRefuseChanges) {
  ASSERT_TRUE(Create("ro", {{"C", "C", 2, 0}}));
  AreaObj* a = Open("ro");
  // A real record is needed for the refusal below: on the phantom of an empty table, Put would
  // succeed and report no error.
  ASSERT_EQ(Append(a), 0);
  Close();
  a = Open("ro", nullptr, false, true);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(Put(a, 0, S("zz")), 0);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.genCode, 39);
  EXPECT_EQ(e.subCode, 1025);
  ClearErr();
  EXPECT_NE(Append(a), 0);
  EXPECT_EQ(LastErr().subCode, 1025);
  EXPECT_EQ(RecCount(a), 1u);
}

TEST_F(Dbf, SharedChangesNeedALock) {
  ASSERT_TRUE(Create("sh", {{"C", "C", 2, 0}}));
  AreaObj* a = Open("sh");
  ASSERT_EQ(Append(a), 0);
  ASSERT_EQ(Put(a, 0, S("ab")), 0);
  Close();
  // The record was made under an exclusive open, where no lock is asked for; from here the same
  // table is shared and nothing has been locked.
  a = Open("sh", nullptr, true);
  ASSERT_NE(a, nullptr);
  Item v;
  Info(a, 36, &v);
  EXPECT_EQ(v.i, 1);
  EXPECT_NE(Put(a, 0, S("zz")), 0);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.genCode, 38);
  EXPECT_EQ(e.subCode, 1022);
  EXPECT_EQ(TextOf(Get(a, 0)), "ab") << "the record is unchanged";
  ClearErr();
  // Pack and zap work on the whole table and are refused with 1023, not with the 1022 of a single
  // field write.
  EXPECT_NE(AreaCall<am::Void>(a, AM_PACK), 0);
  EXPECT_EQ(LastErr().subCode, 1023);
  ClearErr();
  EXPECT_NE(AreaCall<am::Void>(a, AM_ZAP), 0);
  EXPECT_EQ(LastErr().subCode, 1023);
  EXPECT_EQ(RecCount(a), 1u);
}

// Damaged files: every one fails with 1012 "Se detectó corrupción" and
// leaves the area empty.
TEST_F(Dbf, DamagedHeadersAreCorruption) {
  ASSERT_TRUE(Create("good", {{"NOMBRE", "C", 10, 0}, {"EDAD", "N", 3, 0}}));
  AreaObj* a = Open("good");
  ASSERT_EQ(Append(a), 0);
  Close();
  const std::string good = ReadFile("good.dbf");
  // Each entry spoils one thing in a good file of 2 fields whose records are 1 + 10 + 3 = 14
  // bytes. Offset 0 is the version, 8 the header length, 10 the record length and 32 + 11 the type
  // of the first field. The last case claims 5 bytes where the fields need 14. A lower-case type
  // is refused on disk, although creation accepts one and stores it in upper case. Strings with
  // zero bytes are given their length.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short header", good.substr(0, 20)},
      {"version 0x02", std::string(1, '\x02') + good.substr(1)},
      {"version 0x30", std::string(1, '\x30') + good.substr(1)},
      {"descriptors cut", good.substr(0, 50)},
      {"type F", good.substr(0, 32 + 11) + "F" + good.substr(32 + 12)},
      {"lower-case type", good.substr(0, 32 + 11) + "c" + good.substr(32 + 12)},
      {"header length 0", good.substr(0, 8) + std::string(2, '\0') + good.substr(10)},
      {"record length 0", good.substr(0, 10) + std::string(2, '\0') + good.substr(12)},
      {"fields longer than the record", good.substr(0, 10) + std::string("\x05\x00", 2) + good.substr(12)},
  };
  for (const Case& c : cases) {
    WriteFile("bad.dbf", c.bytes);
    ClearErr();
    AreaObj* bad = Open("bad");
    EXPECT_EQ(bad, nullptr) << c.what;
    ErrSeen e = LastErr();
    EXPECT_EQ(e.genCode, 32) << c.what;
    EXPECT_EQ(e.subCode, 1012) << c.what;
    // \xF3 is the accented o in the Latin-1 and Windows-1252 code pages. The escape ends by itself
    // here, since neither a blank nor an n is a hexadecimal digit.
    EXPECT_EQ(e.description, "Se detect\xF3 corrupci\xF3n") << c.what;
    EXPECT_NE(e.filename.find("bad.dbf"), std::string::npos) << c.what;
    // The alias comes from the file name. Its symbol may not exist at all, hence the test before
    // its area is read; 0 means that no area is bound to it.
    EXPECT_EQ(p.Sym("BAD") ? p.Sym("BAD")->area : 0, 0) << c.what << ": no alias left bound";
  }
}

TEST_F(Dbf, AMissingTableIsAnOpenError) {
  ClearErr();
  EXPECT_EQ(Open("nosuch"), nullptr);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.genCode, 21);
  EXPECT_EQ(e.subCode, 1001);
  EXPECT_TRUE(e.canRetry);
  EXPECT_TRUE(e.canDefault);
  // The system's own code for a file that was not found.
  EXPECT_EQ(e.osCode, 2);
  // The name was given without an extension, so this also shows that the driver adds .dbf before
  // it opens the file.
  EXPECT_NE(e.filename.find("nosuch.dbf"), std::string::npos);
}

TEST_F(Dbf, TheNumberOfRecordsComesFromTheHeader) {
  // A header that claims more records than the file holds: reading one that
  // is not there is a read error, not a crash.
  ASSERT_TRUE(Create("short", {{"C", "C", 4, 0}}));
  AreaObj* a = Open("short");
  ASSERT_EQ(Append(a), 0);
  Close();
  std::string b = ReadFile("short.dbf");
  // Byte 4 is the lowest of the record count, raised here from 1 to 3 while the file still holds
  // one record.
  b[4] = 3;
  WriteFile("short.dbf", b);
  a = Open("short");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(RecCount(a), 3u);
  // Moving to record 3 succeeds, as the header counts it; the error comes from the field read
  // below, whose value does not matter here.
  ASSERT_EQ(GoTo(a, 3), 0);
  ClearErr();
  Get(a, 0);
  ErrSeen e = LastErr();
  EXPECT_EQ(e.genCode, 23);
  EXPECT_EQ(e.subCode, 1010);
}

}  // namespace

namespace {

// DBNEWTABLE refuses a bad structure before any file is made, naming the
// fault; the field functions read and write by name or position.
TEST_F(Dbf, NewTableChecksTheStructureFirst) {
  // Each structure breaks one rule, and mentions is a piece of the message that must name it.
  // Names are compared in upper case, so "uno" repeats UNO. Length 256 does not fit the single
  // length byte of a numeric field. In the last case both fields pass on their own, but 1 + 65535
  // + 10 = 65546 is more than a 16-bit record length can hold.
  struct Case {
    const char* what;
    std::vector<Tables::F> fields;
    const char* mentions;
  } cases[] = {
      {"no fields", {}, "matriz"},
      {"name with a blank inside", {{"A B", "C", 2, 0}}, "nombre"},
      {"name of 11 characters", {{"ABCDEFGHIJK", "C", 2, 0}}, "nombre"},
      {"name starting with a digit", {{"1A", "C", 2, 0}}, "nombre"},
      {"repeated name", {{"UNO", "C", 2, 0}, {"uno", "N", 2, 0}}, "UNO repetido"},
      {"unknown type", {{"X", "Q", 2, 0}}, "tipo"},
      {"empty type", {{"X", "", 2, 0}}, "tipo"},
      {"character length 0", {{"X", "C", 0, 0}}, "longitud"},
      {"character length 65536", {{"X", "C", 65536, 0}}, "longitud"},
      {"numeric length 256", {{"X", "N", 256, 0}}, "longitud"},
      {"decimals too many", {{"X", "N", 5, 4}}, "decimales"},
      {"negative decimals", {{"X", "N", 5, -1}}, "decimales"},
      {"record too long", {{"A", "C", 65535, 0}, {"B", "C", 10, 0}}, "registro"},
  };
  for (const Case& c : cases) {
    ClearErr();
    EXPECT_FALSE(Create("bad", c.fields)) << c.what;
    ErrSeen e = LastErr();
    EXPECT_EQ(e.genCode, 1) << c.what;
    EXPECT_EQ(e.subCode, 1014) << c.what;
    EXPECT_EQ(e.subsystem, "DBCMD") << c.what;
    EXPECT_EQ(e.operation, "DBNEWTABLE") << c.what;
    EXPECT_NE(e.description.find(c.mentions), std::string::npos) << c.what << ": " << e.description;
    EXPECT_EQ(ReadFile("bad.dbf"), "") << c.what << ": no file is written";
  }
  // A row that is not an array, and a missing file name.
  ClearErr();
  EXPECT_EQ(p.Call("DBNEWTABLE", {S(Path("bad")), Array({S("X")})}).i, 0);
  EXPECT_EQ(LastErr().subCode, 1014);
  ClearErr();
  // The structure is valid this time, leaving the missing name as the one fault.
  EXPECT_EQ(p.Call("DBNEWTABLE", {Nil(), Struct({{"X", "C", 1, 0}})}).i, 0);
  EXPECT_EQ(LastErr().subCode, 1014);
  EXPECT_EQ(AreaCurrent(), nullptr) << "no area is left behind";
  EXPECT_EQ(g_curArea, 1);
}

TEST_F(Dbf, FieldsByNameAndPosition) {
  ASSERT_TRUE(Create("flds", {{"NOMBRE", "C", 8, 0}, {"SALDO", "N", 8, 2}, {"f", "n", 3, 0}}));
  AreaObj* a = Open("flds");
  ASSERT_NE(a, nullptr);
  // Names are found in either case, and positions count from 1, so 0 can mean "no such field". The
  // kit's Get and Put count from 0.
  EXPECT_EQ(p.Call("DBFIELDNUM", {S("saldo")}).i, 2);
  EXPECT_EQ(p.Call("DBFIELDNUM", {S("NADA")}).i, 0);
  p.Call("DBADDREC");
  EXPECT_EQ(p.Call("DBWRITEFIELD", {S("nombre"), S("Ana")}).type, IT_STRING);
  p.Call("DBWRITEFIELD", {Int(2), Dbl(12.345, 0, 3)});
  p.Call("DBWRITEFIELD", {S("F"), Int(-7)});
  EXPECT_TRUE(NoError());
  EXPECT_EQ(TextOf(p.Call("DBREADFIELD", {Int(1)})), "Ana     ");
  Item saldo = p.Call("DBREADFIELD", {S("SALDO")});
  EXPECT_EQ(saldo.type, IT_DOUBLE);
  // An exact comparison works because 12.345 was rounded to the text 12.35 in the record, and the
  // value read back comes from that text.
  EXPECT_EQ(saldo.d, 12.35) << "stored with the field's two decimals";
  EXPECT_EQ(saldo.width, 8);
  EXPECT_EQ(p.Call("DBREADFIELD", {Int(3)}).d, -7.0);
  p.Call("DBREADFIELD", {S("NADA")});
  EXPECT_EQ(LastErr().subCode, 1016);
  ClearErr();
  // One past the last of the three fields, refused with the same 1016 as an unknown name.
  p.Call("DBREADFIELD", {Int(4)});
  EXPECT_EQ(LastErr().subCode, 1016);
  ClearErr();
  Item layout = p.Call("DBLAYOUT");
  ASSERT_EQ(ArrayLength(&layout), 3u);
  // Rows and columns count from 1: column 1 is the name, 2 the type and 4 the decimals. The third
  // field was given as "f" and "n" and comes back in upper case.
  EXPECT_EQ(TextOf(Elem(Elem(layout, 3), 1)), "F");
  EXPECT_EQ(TextOf(Elem(Elem(layout, 3), 2)), "N");
  EXPECT_EQ(Elem(Elem(layout, 2), 4).i, 2);
  // Positioning through the commands.
  p.Call("DBADDREC");
  p.Call("DBWRITEFIELD", {Int(1), S("Luis")});
  p.Call("DBFIRST");
  EXPECT_EQ(RecNo(a), 1u);
  // Without an argument the move is one record forward.
  p.Call("DBMOVE");
  EXPECT_EQ(RecNo(a), 2u);
  p.Call("DBMOVE", {Int(-5)});
  EXPECT_EQ(RecNo(a), 1u);
  EXPECT_TRUE(Bof(a));
  p.Call("DBJUMP", {Int(2)});
  EXPECT_EQ(TextOf(p.Call("DBREADFIELD", {Int(1)})), "Luis    ");
  p.Call("DBMARKDEL");
  EXPECT_TRUE(Deleted(a));
  p.Call("DBUNMARKDEL");
  EXPECT_FALSE(Deleted(a));
  p.Call("DBMARKDEL");
  // Record 2 carries the mark again, so the purge drops it and record 1 is then the last.
  p.Call("DBPURGE");
  EXPECT_EQ(RecCount(a), 1u);
  p.Call("DBLAST");
  EXPECT_EQ(RecNo(a), 1u);
  p.Call("DBEMPTY");
  EXPECT_EQ(RecCount(a), 0u);
  EXPECT_TRUE(NoError());
}

}  // namespace

namespace {

// A create that fails leaves no file it made, whether the error block
// answers the error or breaks out of it, and never removes a file that was
// there before: a folder in the way of the memo file, or of the table
// itself beside an older memo file.
TEST_F(Dbf, AFailedCreateLeavesNoFileItMade) {
  // A folder bearing a file's name makes the creation of that file fail. In the first two cases
  // the table already exists when the memo file fails, so it has to be removed; in the third the
  // table itself fails and the older memo file must survive.
  struct Case {
    const char* what;
    const char* folder;    // made in the way
    const char* existing;  // a file there before, kept as it was
    bool answer;           // the block answers .F. (else it breaks)
    uint16_t subCode;
  } cases[] = {
      {"memo file in the way, answered", "t.dbt", nullptr, true, 1005},
      {"memo file in the way, broken out of", "t.dbt", nullptr, false, 1005},
      {"table in the way, older memo kept", "t.dbf", "t.dbt", true, 1004},
  };
  const std::vector<Tables::F> fields = {{"NAME", "C", 8, 0}, {"NOTE", "M", 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name may have been left as a file or as a folder, so both removals are tried and their
    // results ignored.
    for (const char* name : {"t.dbf", "t.dbt"}) {  // what an earlier run left
      FileDelete(HostPath(name).c_str());
      DirRemove(HostPath(name).c_str());
    }
    ASSERT_EQ(DirCreate(HostPath(c.folder).c_str()), 1);
    if (c.existing) WriteFile(c.existing, "older");
    if (c.answer)
      Catch(false);
    else
      Catch();
    ClearErr();
    EXPECT_FALSE(Create("t", fields));
    EXPECT_EQ(LastErr().subCode, c.subCode);
    EXPECT_EQ(ErrCount(), 1);
    EXPECT_EQ(AreaCurrent(), nullptr) << "no area is left behind";
    for (const char* name : {"t.dbf", "t.dbt"}) {
      // For a folder on the memo file, this leaves t.dbf to be checked as gone; for a folder on
      // the table, it leaves t.dbt to be checked as untouched.
      if (!strcmp(name, c.folder)) continue;  // removed below: still the folder
      if (c.existing && !strcmp(name, c.existing))
        EXPECT_EQ(ReadFile(name), "older") << name << " was there before";
      else
        EXPECT_EQ(FileExists(HostPath(name).c_str()), 0) << name << " was made and must go";
    }
    // Success shows that the folder was still there, and removing it clears the way for the next
    // case.
    EXPECT_EQ(DirRemove(HostPath(c.folder).c_str()), 1) << "the folder itself stays";
    if (c.existing) FileDelete(HostPath(c.existing).c_str());
  }
}

}  // namespace

namespace {

// The child: with the default error handling, the failed memo create ends
// the program (exit code 1) inside DBNEWTABLE, in the parent's directory.
TEST_F(Dbf, DISABLED_CreateEndedByTheDefaultHandler) {
  // The DISABLED_ prefix keeps this out of normal runs. The parent passes its own scratch
  // directory, which replaces the one SetUp chose, so that both processes look at the same files.
  dir = xbtest::Env("XB_CREATE_DIR");
  ASSERT_FALSE(dir.empty()) << "started by AFailedCreateThatEndsTheProgramLeavesNoFile";
  // Puts the default handler in place of the kit's recording block, so the error ends the program
  // instead of coming back to the test.
  p.Call("ERRORSYS");
  Create("t", {{"NAME", "C", 8, 0}, {"NOTE", "M", 10, 0}});
  // Should Create return after all, 3 differs from the exit code 1 the parent expects.
  exit(3);  // not reached: the error ended the program
}

TEST_F(Dbf, AFailedCreateThatEndsTheProgramLeavesNoFile) {
  for (const char* name : {"t.dbf", "t.dbt"}) {  // what an earlier run left
    FileDelete(HostPath(name).c_str());
    DirRemove(HostPath(name).c_str());
  }
  ASSERT_EQ(DirCreate(HostPath("t.dbt").c_str()), 1);
  // The child never gets back from Create to tidy up, so the half-made table has to be removed on
  // the way out of the program, and the parent checks the directory once it has ended.
  EXPECT_EQ(xbtest::ChildRun("Dbf.DISABLED_CreateEndedByTheDefaultHandler", {"XB_CREATE_DIR=" + dir}), 1);
  EXPECT_EQ(FileExists(HostPath("t.dbf").c_str()), 0) << "the half-made table is removed";
  EXPECT_EQ(DirRemove(HostPath("t.dbt").c_str()), 1) << "the folder in the way stays";
}

}  // namespace
