// The byte-range lock protocol that processes sharing DBF, DBT and NTX
// files follow, kept in this one place, and the locking primitives built on
// the platform's FileLock/FileLockWait.
// Layer: dbf (calls os/ and vm/ for the service point only).
//
// Every lock lies at 1,000,000,000 or beyond, far past the data of any real
// file, so holding a lock never keeps anyone from reading or writing data:
//
//   DBF header lock    1,000,000,000        1 byte
//   DBF record n       1,000,000,000 + n    1 byte
//   DBF file lock      1,000,000,001        1,000,000,000 bytes (every record
//                                           byte, not the header byte)
//   DBT header lock    1,000,000,000        1 byte
//   NTX index lock     1,000,000,000        1 byte (0xFFFFFFFF when the
//                                           index header's flag 0x10 is set;
//                                           byte 2051 in the byte-lock scheme)
//
// The file lock conflicts with every record lock but not with the header
// lock, so appenders can take the header lock while another process holds
// the file lock. Locks belong to a file handle: two handles of one process
// conflict like two processes, and closing a handle drops its locks only.
#pragma once
#include <cstdint>

#include "os/os.h"

constexpr uint32_t kLockBase = 1000000000u;
constexpr uint32_t kLockHeaderOffset = kLockBase;
constexpr uint32_t kLockFileOffset = kLockBase + 1;
constexpr uint32_t kLockFileLength = 1000000000u;
constexpr uint32_t kLockMemoHeaderOffset = kLockBase;
constexpr uint32_t kLockIndexOffset = kLockBase;
constexpr uint32_t kLockIndexOffsetHigh = 0xFFFFFFFFu;
constexpr uint32_t kLockIndexByteScheme = 1025u * 1 + 1026u;
inline uint32_t LockRecordOffset(uint32_t n) { return kLockBase + n; }
static_assert(kLockFileOffset + kLockFileLength - 1 == kLockBase + kLockFileLength,
              "the file lock ends on the byte of record 1,000,000,000");

// Takes the header lock of a DBF or DBT file, however long another process
// holds it: one attempt, then a service point, then a wait blocked in the
// system until it is granted. False only when it can never be granted (a
// handle of this process holds it, or the handle is bad).
bool HeaderLockWait(OsHandle h);
void HeaderUnlock(OsHandle h);

// Up to attempts tries of FileLock, sleeping 1 millisecond after each
// failed one; true on the first success.
bool FileLockRetry(OsHandle h, uint32_t offset, uint32_t length, uint32_t attempts);

// The record and file locks of an area: one attempt each (a lock held
// elsewhere is a plain failure for the caller to report).
inline bool RecordByteLock(OsHandle h, uint32_t n) { return FileLock(h, LockRecordOffset(n), 1, 0) != 0; }
inline bool RecordByteUnlock(OsHandle h, uint32_t n) { return FileLock(h, LockRecordOffset(n), 1, 1) != 0; }
inline bool FileRangeLock(OsHandle h) { return FileLock(h, kLockFileOffset, kLockFileLength, 0) != 0; }
inline bool FileRangeUnlock(OsHandle h) { return FileLock(h, kLockFileOffset, kLockFileLength, 1) != 0; }
