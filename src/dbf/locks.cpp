// The header-lock wait and the retried lock of the index driver (see locks.h).
// Layer: dbf (calls os/ and vm/).
#include "dbf/locks.h"

#include "vm/vm.h"

bool HeaderLockWait(OsHandle h) {
  if (FileLock(h, kLockHeaderOffset, 1, 0)) return true;
  // The housekeeping of the run-time may run while the other process works;
  // then the wait itself blocks in the system rather than polling.
  VmServicePoint();
  return FileLockWait(h, kLockHeaderOffset, 1) != 0;
}

void HeaderUnlock(OsHandle h) { FileLock(h, kLockHeaderOffset, 1, 1); }

bool FileLockRetry(OsHandle h, uint32_t offset, uint32_t length, uint32_t attempts) {
  for (uint32_t i = 0; i < attempts; ++i) {
    if (FileLock(h, offset, length, 0)) return true;
    OsSleep(1);
  }
  return false;
}
