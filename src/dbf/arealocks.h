// The locks of a DBF area in a shared table: the lock list (the records the
// area holds, in the order it locked them), the file lock, the Lock and
// Unlock methods, and the locking steps of appends and header rewrites.
// Layer: dbf (calls dbf/locks, the DBF driver's internal operations, core/
// for the list's memory).
//
// Invariants of the area's lock state:
//   - an exclusive table takes no lock and its list stays empty;
//   - without the file lock, every record in the list holds its byte
//     (LockRecordOffset) through the table's handle;
//   - while the file lock is held, the list holds only records locked in
//     addition under it (method 2); they hold no byte of their own, since
//     the file lock already covers every record byte and byte locks of one
//     handle do not nest; such records are released before the file lock,
//     so none of them outlives it;
//   - the header lock is held only inside one operation (append, header
//     rewrite, memo write), never between methods.
#pragma once
#include <cstdint>

#include "builtins/areaops.h"
#include "dbf/dbf.h"

bool RecordLockHeld(DbfArea* a, uint32_t n);
// True at once when n is in the list or the area holds the file lock;
// otherwise one attempt at n's byte.
bool RecordLockTake(DbfArea* a, uint32_t n);
// RecordLockTake, and on success n appended to the list (when not in it).
bool RecordLockAdd(DbfArea* a, uint32_t n);
// Unlocks every record of the list, the last locked first; frees the list.
void RecordLocksRelease(DbfArea* a);
// Removes n from the list (its byte is unlocked by the caller).
void RecordLockDrop(DbfArea* a, uint32_t n);

// Methods 82 and 83.
uint16_t DbfLock(AreaObj* area, AreaLockRec* rec);
uint16_t DbfUnlock(AreaObj* area, uint32_t n);

// The shared part of Append: takes the header lock (waiting as long as it
// takes), re-reads the count from the file size and locks the new record
// count + 1 unless the file lock is held; a failed record lock releases the
// header lock and raises 1024, and an answer of 1 tries again. *granted
// tells whether the append may go on (the header lock is then held);
// otherwise the result is the error's answer (0 for a default).
uint16_t DbfAppendLock(DbfArea* a, bool* granted);
// The header lock of a shared table around a header rewrite: taken, and
// the count re-read from the file size. False when it cannot be had (the
// rewrite is then left to the next flush or close).
bool DbfHeaderLockForRewrite(DbfArea* a);
