// DBT memo files: 512-byte blocks, block 0 the header (the next free block
// in its first 4 bytes, little-endian), each text stored from the start of a
// block and ended by 0x1A. The DBF record holds the text's first block as 10
// characters (decimal, right-aligned, blanks for none).
// Layer: dbf (calls os/ and dbf/locks only; raises nothing: callers turn a
// false result into their error).
//
// File invariants kept by the writer:
//   - a text starts on a block boundary and ends at its first 0x1A;
//   - an appended text starts at the first block boundary after the end of
//     the file (a whole block of padding when the file already ends on one),
//     so the first text of a new file goes to block 2;
//   - blocks are never freed; a text of at most 510 bytes is rewritten over
//     the first block of the text it replaces, a longer one is appended;
//   - the header's next free block is the block after the one holding the
//     last appended text's terminator.
// A second 0x1A follows the terminator (readers that look for a pair of
// them find it) except where it would be the last byte of the file and of
// a block, which would move the next append one block further. Padding is
// made of 0x1A bytes, so a text followed by a later append always ends in
// a pair.
#pragma once
#include <cstdint>

#include "os/os.h"

constexpr uint32_t kMemoBlockSize = 512;
constexpr uint32_t kMemoInPlaceMax = 510;  // a text and its two terminators fill one block
constexpr uint8_t kMemoEnd = 0x1A;
constexpr uint16_t kMemoFieldLength = 10;

using MemoReadFn = uint16_t (*)(OsHandle, void*, uint16_t);
using MemoWriteFn = uint16_t (*)(OsHandle, const void*, uint16_t);

// The memo file and the transfer functions of its area.
struct MemoIo {
  OsHandle h;
  MemoReadFn read;
  MemoWriteFn write;
};

// The block number in a memo field's 10 characters: every digit counts
// (value x 10 + digit), every other character is skipped.
uint32_t MemoFieldBlock(const char* field);
// Writes block as 10 right-aligned digits with leading blanks; 10 blanks for 0.
void MemoFieldSet(char* field, uint32_t block);

// The length of the text at block: the bytes before its first 0x1A, read
// a few blocks at a time. A text without a terminator ends at the end of
// the file.
// 0 for block 0 or a block that lies beyond what a file offset can reach.
uint32_t MemoLengthAt(const MemoIo& io, uint32_t block);
// Reads n bytes of the text at block into buf; the bytes that cannot be
// read (a damaged file) are set to 0. Returns the bytes read.
uint32_t MemoRead(const MemoIo& io, uint32_t block, char* buf, uint32_t n);

// Stores a text of n bytes (n > 0) that replaces the one at block old (0
// for none) and gives its block in *block. In a shared table the file's
// header lock is held for the whole write. False when any write was short
// or failed (the file's last error tells why); *block is then not to be used.
bool MemoWrite(const MemoIo& io, bool shared, uint32_t old, const char* text, uint32_t n, uint32_t* block);

// Writes the header of a new or emptied file (next free block 1, the rest
// zero) at offset 0; MemoReset also cuts the file after it. True when whole.
bool MemoWriteHeader(const MemoIo& io);
bool MemoReset(const MemoIo& io);
