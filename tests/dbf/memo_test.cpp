// The DBT memo file module on its own: field numbers, where texts go and
// how they end, lengths of long and damaged texts, the header, the emptying,
// and the header lock of a shared write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "dbf/locks.h"
#include "dbf/memo.h"
#include "os/os.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& name) { return xbtest::FileBytes(name, "<missing>"); }

uint32_t U32At(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

class Memo : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("xbrt-memo-" + std::to_string(std::random_device{}() % 1000000));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    io_ = {FileCreate("m.dbt", 0), FileRead, FileWrite};
    ASSERT_NE(io_.h, kNoFile);
    ASSERT_TRUE(MemoWriteHeader(io_));
  }
  void TearDown() override {
    if (io_.h != kNoFile) FileClose(io_.h);
    fs::current_path(home_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  uint32_t Put(uint32_t old, const std::string& text, bool shared = false) {
    uint32_t b = 0;
    EXPECT_TRUE(MemoWrite(io_, shared, old, text.data(), uint32_t(text.size()), &b));
    return b;
  }
  std::string Get(uint32_t block) {
    std::string s(MemoLengthAt(io_, block), '?');
    EXPECT_EQ(MemoRead(io_, block, s.data(), uint32_t(s.size())), s.size());
    return s;
  }
  fs::path home_, dir_;
  MemoIo io_;
};

TEST(MemoField, DigitsCountAndEverythingElseIsSkipped) {
  EXPECT_EQ(MemoFieldBlock("  12 3    "), 123u);
  EXPECT_EQ(MemoFieldBlock("          "), 0u);
  EXPECT_EQ(MemoFieldBlock("0000000007"), 7u);
  EXPECT_EQ(MemoFieldBlock("1a2b3c\x1a" "4 5"), 12345u);
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "          "}, {1, "         1"}, {123, "       123"}, {4294967295u, "4294967295"}};
  for (const auto& [block, text] : cases) {
    char f[11] = {};
    memset(f, 'x', 10);
    MemoFieldSet(f, block);
    EXPECT_EQ(std::string(f, 10), text);
    EXPECT_EQ(MemoFieldBlock(f), block);
  }
}

TEST_F(Memo, NewFileAndFirstTexts) {
  std::string f = Slurp("m.dbt");
  ASSERT_EQ(f.size(), 512u);
  EXPECT_EQ(U32At(f, 0), 1u);
  EXPECT_EQ(f.find_first_not_of('\0', 4), std::string::npos);
  // A file of 512 bytes gets a whole block of padding: the first text is at block 2.
  EXPECT_EQ(Put(0, "hello"), 2u);
  f = Slurp("m.dbt");
  EXPECT_EQ(f.substr(1024, 7), "hello\x1a\x1a");
  EXPECT_EQ(f.size(), 1031u);
  EXPECT_EQ(U32At(f, 0), 3u) << "the terminator ends at 1030";
  EXPECT_EQ(Get(2), "hello");
  // The next append starts on the boundary after the end of the file.
  EXPECT_EQ(Put(0, "second"), 3u);
  EXPECT_EQ(Get(3), "second");
  EXPECT_EQ(Get(2), "hello");
  EXPECT_EQ(U32At(Slurp("m.dbt"), 0), 4u);
}

TEST_F(Memo, RewritesInPlaceUpTo510Bytes) {
  uint32_t a = Put(0, std::string(40, 'a'));
  uint32_t b = Put(0, "next");
  ASSERT_EQ(a, 2u);
  ASSERT_EQ(b, 3u);
  const std::string t510(510, 'x'), t511(511, 'y');
  EXPECT_EQ(Put(a, t510), a) << "510 bytes and the terminator fit in the block";
  EXPECT_EQ(Get(a), t510);
  EXPECT_EQ(Get(b), "next") << "the in-place rewrite reached the next block";
  EXPECT_EQ(Slurp("m.dbt").substr(a * 512 + 510, 2), "\x1a\x1a");
  EXPECT_EQ(U32At(Slurp("m.dbt"), 0), 4u) << "an in-place rewrite leaves the header";
  uint32_t moved = Put(a, t511);
  EXPECT_EQ(moved, 4u) << "511 bytes go to the end of the file";
  EXPECT_EQ(Get(moved), t511);
  EXPECT_EQ(Get(a), t510) << "the old text stays where it was";
  EXPECT_EQ(Put(b, "short again"), b);
  EXPECT_EQ(Get(b), "short again");
}

TEST_F(Memo, TextOf512BytesEndsOneByteIntoTheNextBlock) {
  const std::string t(512, 'z');
  ASSERT_EQ(Put(0, t), 2u);
  std::string f = Slurp("m.dbt");
  EXPECT_EQ(f[1024 + 512], '\x1a');
  EXPECT_EQ(U32At(f, 0), 4u);
  EXPECT_EQ(MemoLengthAt(io_, 2), 512u);
  EXPECT_EQ(Get(2), t);
  EXPECT_EQ(Put(0, "after"), 4u);
}

TEST_F(Memo, SecondTerminatorNeverMovesTheNextAppend) {
  // Texts whose terminator falls on each of the last bytes of a block: the
  // next append goes to the block after the terminator's, as the header says.
  for (uint32_t n : {509u, 510u, 1021u, 1022u, 1023u, 1024u}) {
    uint32_t b = Put(0, std::string(n, 'q'));
    uint32_t next = U32At(Slurp("m.dbt"), 0);
    EXPECT_EQ(next, b + (n + 1) / 512 + 1) << n;
    uint32_t c = Put(0, "z");
    EXPECT_EQ(c, next) << "text of " << n << " bytes";
    std::string f = Slurp("m.dbt");
    EXPECT_EQ(f.substr(b * 512 + n, 2), "\x1a\x1a") << "the pair, from the terminators or the padding: " << n;
    EXPECT_EQ(Get(b), std::string(n, 'q'));
  }
}

TEST_F(Memo, TextsLongerThan65535BytesAreKeptWhole) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += char('A' + i % 26);
  uint32_t b = Put(0, big);
  EXPECT_EQ(MemoLengthAt(io_, b), 100000u);
  EXPECT_EQ(Get(b), big);
  EXPECT_EQ(U32At(Slurp("m.dbt"), 0), b + 100001 / 512 + 1);
  std::string exact(65536, 'e');
  uint32_t c = Put(0, exact);
  EXPECT_EQ(Get(c), exact);
  EXPECT_EQ(Get(b), big);
}

TEST_F(Memo, DamagedTextWithoutTerminatorEndsAtTheEndOfTheFile) {
  ASSERT_EQ(Put(0, "kept"), 2u);
  // Another program's text at block 3 lost its end: 700 bytes, no 0x1A.
  FileSeek(io_.h, 3 * 512, 0);
  ASSERT_EQ(FileWrite(io_.h, std::string(700, 'd').data(), 700), 700);
  FileWrite(io_.h, nullptr, 0);
  EXPECT_EQ(MemoLengthAt(io_, 3), 700u);
  EXPECT_EQ(Get(3), std::string(700, 'd'));
  // A block past the end, or one no offset reaches, holds nothing.
  EXPECT_EQ(MemoLengthAt(io_, 50), 0u);
  EXPECT_EQ(MemoLengthAt(io_, 4000000000u), 0u);
  char buf[8];
  EXPECT_EQ(MemoRead(io_, 4000000000u, buf, 8), 0u);
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  EXPECT_EQ(MemoLengthAt(io_, 0), 0u);
}

TEST_F(Memo, ResetEmptiesTheFile) {
  Put(0, std::string(3000, 'r'));
  ASSERT_TRUE(MemoReset(io_));
  std::string f = Slurp("m.dbt");
  ASSERT_EQ(f.size(), 512u);
  EXPECT_EQ(U32At(f, 0), 1u);
  EXPECT_EQ(f.find_first_not_of('\0', 4), std::string::npos);
  EXPECT_EQ(Put(0, "again"), 2u);
}

TEST_F(Memo, FailedWritesAreReported) {
  FileClose(io_.h);
  io_.h = FileOpen("m.dbt", 0);  // read only: every write fails
  ASSERT_NE(io_.h, kNoFile);
  uint32_t b = 0;
  EXPECT_FALSE(MemoWrite(io_, false, 0, "text", 4, &b));
  EXPECT_NE(FileError(), 0);
  EXPECT_FALSE(MemoWrite(io_, false, 2, "text", 4, &b));
  EXPECT_EQ(Slurp("m.dbt").size(), 512u);
  EXPECT_FALSE(MemoReset(io_));
}

TEST_F(Memo, SharedWritesHoldTheHeaderLockOnlyWhileWriting) {
  OsHandle other = FileOpen("m.dbt", FO_READWRITE | FO_DENYNONE);
  ASSERT_NE(other, kNoFile);
  uint32_t b = Put(0, "shared", true);
  EXPECT_EQ(Get(b), "shared");
  EXPECT_NE(FileLock(other, kLockMemoHeaderOffset, 1, 0), 0) << "the lock was kept after the write";
  // While another handle holds it, a shared write of this process cannot
  // wait for it and fails at once; nothing is written.
  uint32_t c = 0;
  size_t before = Slurp("m.dbt").size();
  EXPECT_FALSE(MemoWrite(io_, true, 0, "blocked", 7, &c));
  EXPECT_EQ(Slurp("m.dbt").size(), before);
  EXPECT_TRUE(MemoWrite(io_, false, 0, "exclusive", 9, &c)) << "an exclusive write takes no lock";
  FileLock(other, kLockMemoHeaderOffset, 1, 1);
  FileClose(other);
}

}  // namespace
