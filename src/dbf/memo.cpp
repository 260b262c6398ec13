// DBT memo files (see memo.h): field numbers, lengths, reading, MemoWrite
// and the header of a new or emptied file.
// Layer: dbf (calls os/ and dbf/locks).
#include "dbf/memo.h"

#include <cstring>

#include "dbf/locks.h"

namespace {

// Largest transfer of one call: the reader and writer take 16-bit counts.
constexpr uint32_t kChunk = 32768;

bool SeekTo(const MemoIo& io, uint32_t pos) {
  if (pos > 0x7FFFFFFFu) return false;  // beyond what a seek can reach
  return FileSeek(io.h, int32_t(pos), 0) == pos;
}

bool BlockOffset(uint32_t block, uint32_t* pos) {
  if (block > 0xFFFFFFFFu / kMemoBlockSize) return false;
  *pos = block * kMemoBlockSize;
  return true;
}

// Writes n bytes in chunks; true when all were written.
bool WriteAll(const MemoIo& io, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    uint16_t part = uint16_t(n < kChunk ? n : kChunk);
    if (io.write(io.h, p, part) != part) return false;
    p += part;
    n -= part;
  }
  return true;
}

bool WriteRepeated(const MemoIo& io, uint8_t byte, uint32_t n) {
  char buf[kMemoBlockSize];
  memset(buf, byte, sizeof buf);
  while (n) {
    uint16_t part = uint16_t(n < sizeof buf ? n : sizeof buf);
    if (io.write(io.h, buf, part) != part) return false;
    n -= part;
  }
  return true;
}

void PutU32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

uint32_t MemoFieldBlock(const char* field) {
  uint32_t v = 0;
  for (int i = 0; i < kMemoFieldLength; ++i)
    if (field[i] >= '0' && field[i] <= '9') v = v * 10 + uint32_t(field[i] - '0');
  return v;
}

void MemoFieldSet(char* field, uint32_t block) {
  memset(field, ' ', kMemoFieldLength);
  for (int i = kMemoFieldLength - 1; block && i >= 0; --i, block /= 10) field[i] = char('0' + block % 10);
}

uint32_t MemoLengthAt(const MemoIo& io, uint32_t block) {
  uint32_t pos;
  if (!block || !BlockOffset(block, &pos) || !SeekTo(io, pos)) return 0;
  // Eight blocks a read: the length is the same as block by block, in
  // fewer calls for the texts of a few kilobytes that memos mostly hold.
  uint32_t len = 0;
  char piece[8 * kMemoBlockSize];
  for (;;) {
    uint16_t got = io.read(io.h, piece, sizeof piece);
    if (got == 0xFFFF || got == 0) break;  // the end of the file ends a damaged text
    const void* end = memchr(piece, kMemoEnd, got);
    if (end) return len + uint32_t(static_cast<const char*>(end) - piece);
    len += got;
    if (got < sizeof piece) break;
  }
  return len;
}

uint32_t MemoRead(const MemoIo& io, uint32_t block, char* buf, uint32_t n) {
  uint32_t pos, done = 0;
  if (block && BlockOffset(block, &pos) && SeekTo(io, pos)) {
    while (done < n) {
      uint16_t part = uint16_t(n - done < kChunk ? n - done : kChunk);
      uint16_t got = io.read(io.h, buf + done, part);
      if (got == 0xFFFF) break;
      done += got;
      if (got < part) break;
    }
  }
  memset(buf + done, 0, n - done);
  return done;
}

bool MemoWrite(const MemoIo& io, bool shared, uint32_t old, const char* text, uint32_t n, uint32_t* block) {
  bool append = old == 0 || n > kMemoInPlaceMax;
  uint32_t oldPos = 0;
  if (!append && !BlockOffset(old, &oldPos)) append = true;  // a number no file reaches: store anew
  if (shared && !HeaderLockWait(io.h)) return false;
  bool ok = true;
  uint32_t start, end = FileSeek(io.h, 0, 2);  // the file's size before the write
  if (end == 0xFFFFFFFFu) ok = false;
  if (append) {
    uint32_t pad = kMemoBlockSize - end % kMemoBlockSize;
    if (ok && !WriteRepeated(io, kMemoEnd, pad)) ok = false;  // the steps go on; the failure is reported
    start = end + pad;
    if (ok && start % kMemoBlockSize) ok = false;
  } else {
    start = oldPos;
    if (ok && !SeekTo(io, start)) ok = false;
  }
  *block = start / kMemoBlockSize;
  // The second terminator is left out where it alone would make the file
  // end on a block boundary.
  uint32_t after = start + n + 1;
  bool second = after < end || (after + 1) % kMemoBlockSize != 0;
  if (ok) ok = WriteAll(io, text, n);
  if (ok) {
    const char ends[2] = {char(kMemoEnd), char(kMemoEnd)};
    ok = WriteAll(io, ends, second ? 2 : 1);
  }
  if (ok && append) {
    unsigned char head[4];
    PutU32(head, (after - after % kMemoBlockSize + kMemoBlockSize) / kMemoBlockSize);
    ok = SeekTo(io, 0) && WriteAll(io, head, 4);
  }
  if (shared) HeaderUnlock(io.h);
  return ok;
}

bool MemoWriteHeader(const MemoIo& io) {
  unsigned char head[kMemoBlockSize] = {};
  PutU32(head, 1);
  return SeekTo(io, 0) && io.write(io.h, head, sizeof head) == sizeof head;
}

bool MemoReset(const MemoIo& io) { return MemoWriteHeader(io) && io.write(io.h, nullptr, 0) == 0; }
