// The locks of a DBF area (see arealocks.h).
// Layer: dbf (calls dbf/locks, dbf/dbf internals, core/mem).
#include "dbf/arealocks.h"

#include <cstring>

#include "core/mem.h"
#include "dbf/locks.h"
#include "errors/errors.h"
#include "rdd/rdd.h"

namespace {

// The list grows and shrinks by one entry: a new array, the old one copied
// and freed; an empty list is freed.
void ListResize(DbfArea* a, uint16_t count, uint32_t skip) {
  uint32_t* list = nullptr;
  if (count) {
    list = static_cast<uint32_t*>(MemAlloc(uint32_t(count) * sizeof(uint32_t)));
    uint16_t j = 0;
    for (uint16_t i = 0; i < a->lockCount && j < count; ++i)
      if (a->lockList[i] != skip || skip == 0) list[j++] = a->lockList[i];
  }
  if (a->lockList) MemFree(a->lockList);
  a->lockList = list;
  a->lockCount = count;
  a->lockCapacity = count;
}

void ListAppend(DbfArea* a, uint32_t n) {
  uint16_t old = a->lockCount;
  ListResize(a, uint16_t(old + 1), 0);
  a->lockList[old] = n;
}

// After a lock: the record is read again when next needed, so that what
// another process wrote before the lock is seen. A hot record keeps its
// buffer (it was locked already, and its changes are still to be written).
uint16_t AfterLock(DbfArea* a) {
  if (a->onRecord) {
    if (!a->hot) a->bufferValid = 0;
    return 0;
  }
  return DbfGoTo(&a->base, a->recNo);
}

}  // namespace

bool RecordLockHeld(DbfArea* a, uint32_t n) {
  for (uint16_t i = 0; i < a->lockCount; ++i)
    if (a->lockList[i] == n) return true;
  return false;
}

bool RecordLockTake(DbfArea* a, uint32_t n) {
  if (RecordLockHeld(a, n) || a->fileLocked) return true;
  return RecordByteLock(a->table, n);
}

bool RecordLockAdd(DbfArea* a, uint32_t n) {
  if (RecordLockHeld(a, n)) return true;
  if (!RecordLockTake(a, n)) return false;
  ListAppend(a, n);
  return true;
}

void RecordLocksRelease(DbfArea* a) {
  if (!a->fileLocked)
    for (uint16_t i = a->lockCount; i-- > 0;) RecordByteUnlock(a->table, a->lockList[i]);
  ListResize(a, 0, 0);
}

void RecordLockDrop(DbfArea* a, uint32_t n) {
  if (RecordLockHeld(a, n)) ListResize(a, uint16_t(a->lockCount - 1), n);
}

// A pending change is written before its lock goes, through the area's own
// RecordCommit (an index driver brings its orders up to date there).
uint16_t DbfUnlock(AreaObj* area, uint32_t n) {
  DbfArea* a = AsDbf(area);
  if (!a->shared) return 0;
  if (a->lockCount) {
    uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
    if (n) {
      if (RecordLockHeld(a, n)) {
        if (!a->fileLocked) RecordByteUnlock(a->table, n);
        RecordLockDrop(a, n);
      }
    } else {
      RecordLocksRelease(a);
    }
    return s;
  }
  if (a->fileLocked) {
    uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
    FileRangeUnlock(a->table);
    a->fileLocked = 0;
    return s;
  }
  return 0;
}

uint16_t DbfLock(AreaObj* area, AreaLockRec* rec) {
  DbfArea* a = AsDbf(area);
  if (rec->method == LOCK_FILE) {
    if (!a->shared || a->fileLocked) {
      rec->result = 1;
      return 0;
    }
    uint16_t s = DbfForce(a);
    if (s) return s;
    if (a->lockCount) {
      s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
      if (s) return s;
      RecordLocksRelease(a);
    }
    a->fileLocked = FileRangeLock(a->table) ? 1 : 0;
    rec->result = a->fileLocked;
    return AfterLock(a);
  }
  if (rec->method != LOCK_RECORD_ONLY && rec->method != LOCK_RECORD_ADD) return 0;
  uint16_t s = DbfForce(a);
  if (s) return s;
  uint32_t n = rec->record ? rec->record : a->recNo;
  if (rec->record) {
    if (a->shared && n > a->recCount) a->recCount = DbfCountFromFile(a);
    if (n > a->recCount) {
      rec->result = 0;
      return 0;
    }
  }
  if (!a->shared || RecordLockHeld(a, n)) {
    rec->result = 1;
    return 0;
  }
  bool locked;
  if (rec->method == LOCK_RECORD_ONLY) {
    // Release the file lock first, and the records locked in addition under
    // it (two steps of Unlock (0)): the record's byte lies inside the range.
    while (a->fileLocked) {
      s = DbfUnlock(area, 0);
      if (s) return s;
    }
    locked = RecordByteLock(a->table, n);
    if (locked) {
      if (a->lockCount) {
        s = DbfUnlock(area, 0);
        if (s) {
          RecordByteUnlock(a->table, n);
          return s;
        }
      }
      ListAppend(a, n);
    }
  } else {
    locked = RecordLockAdd(a, n);
  }
  rec->result = locked ? 1 : 0;
  return AfterLock(a);
}

uint16_t DbfAppendLock(DbfArea* a, bool* granted) {
  *granted = false;
  for (uint16_t attempt = 1;; ++attempt) {
    if (HeaderLockWait(a->table)) {
      a->recCount = DbfCountFromFile(a);
      // A lock this area already holds on the new record's number (taken on
      // the phantom record) serves as the new record's lock.
      if (a->fileLocked || RecordLockAdd(a, a->recCount + 1)) {
        *granted = true;
        return 0;
      }
      HeaderUnlock(a->table);
    }
    ErrorInfo e = {};
    e.severity = 2;
    e.genCode = EG_APPENDLOCK;
    e.subCode = 1024;
    e.flags = EF_CANRETRY | EF_CANDEFAULT;
    e.tries = attempt;
    uint16_t s = AreaRaise(&a->base, &e);
    if (s != 1) return s;
  }
}

bool DbfHeaderLockForRewrite(DbfArea* a) {
  if (!HeaderLockWait(a->table)) return false;
  a->recCount = DbfCountFromFile(a);
  return true;
}
