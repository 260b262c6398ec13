// The work-area function opcodes (126..139): the aliased-expression brackets,
// BOF, DELETED, EOF, FCOUNT, FIELDNAME, FLOCK, FOUND, SELECT, LASTREC, RLOCK
// and RECNO. AreaInstallOps fills their slots of the function opcode table.
#pragma once
#include <cstddef>
#include <cstdint>

// Lock record: the argument of the Lock method (position 82).
struct AreaLockRec {
  uint32_t record;  // 0 record number, 0 = the current record
  uint16_t method;  // 4 1 lock this record alone, 2 lock it too, 3 the whole file
  int32_t result;   // 8 written by the method
};
static_assert(sizeof(AreaLockRec) == 12 && offsetof(AreaLockRec, method) == 4 &&
              offsetof(AreaLockRec, result) == 8);

enum : uint16_t { LOCK_RECORD_ONLY = 1, LOCK_RECORD_ADD = 2, LOCK_FILE = 3 };

void AreaInstallOps();
