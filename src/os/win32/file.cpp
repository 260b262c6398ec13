// File primitives on Windows: CreateFileA, ReadFile, WriteFile,
// SetFilePointer, SetEndOfFile, LockFile/UnlockFile/LockFileEx,
// FlushFileBuffers, CloseHandle, DeleteFileA, MoveFileA; failures leave
// GetLastError in the status words.
//
// The ranges this process has locked are listed with their file's identity
// (volume serial number and file index), so that a blocking wait for a
// range that a handle of this process holds fails at once instead of
// waiting for ever on itself.
#include <windows.h>

#include <cstdlib>

#include "os/open_mode.h"
#include "os/os.h"

namespace {

void Clear() { g_osLastError = g_osExtError = g_osCloseError = 0; }
void FailLast() { g_osLastError = uint16_t(GetLastError()); }
HANDLE H(OsHandle h) { return reinterpret_cast<HANDLE>(h); }

struct LockRange {
  OsHandle h;
  DWORD volume, indexHigh, indexLow;
  uint32_t offset, length;
};
LockRange* s_locks = nullptr;  // C library memory: this layer sits below the memory manager
size_t s_lockCount = 0, s_lockCap = 0;

// The identity of the files of recently locked handles: asking the system
// for it costs more than the lock itself. An entry goes when its handle is
// closed (handle values are reused).
struct FileIdentity {
  OsHandle h;
  DWORD volume, indexHigh, indexLow;
};
constexpr int kIdentities = 64;
FileIdentity s_identities[kIdentities];
int s_identityNext = 0;

bool FileId(OsHandle h, LockRange* r) {
  r->h = h;
  for (const FileIdentity& f : s_identities)
    if (f.h == h && h != 0) {
      r->volume = f.volume;
      r->indexHigh = f.indexHigh;
      r->indexLow = f.indexLow;
      return true;
    }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(H(h), &info)) return false;
  r->volume = info.dwVolumeSerialNumber;
  r->indexHigh = info.nFileIndexHigh;
  r->indexLow = info.nFileIndexLow;
  s_identities[s_identityNext] = {h, r->volume, r->indexHigh, r->indexLow};
  s_identityNext = (s_identityNext + 1) % kIdentities;
  return true;
}

void IdentityForget(OsHandle h) {
  for (FileIdentity& f : s_identities)
    if (f.h == h) f.h = 0;
}

bool SameFile(const LockRange& a, const LockRange& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// LockFile's rule, empty ranges included.
bool Overlap(const LockRange& r, uint32_t offset, uint32_t length) {
  uint64_t a = r.offset, b = offset;
  return a < b + length && b < a + r.length;
}

void LocksRemove(size_t i) {
  s_locks[i] = s_locks[--s_lockCount];
  if (!s_lockCount) {
    free(s_locks);
    s_locks = nullptr;
    s_lockCap = 0;
  }
}

// Lists a granted range; a range that cannot be listed (no memory, no file
// identity) only loses the early failure of a wait on it.
void LocksAdd(OsHandle h, uint32_t offset, uint32_t length) {
  LockRange r;
  if (!FileId(h, &r)) return;
  r.offset = offset;
  r.length = length;
  if (s_lockCount == s_lockCap) {
    size_t cap = s_lockCap ? s_lockCap * 2 : 16;
    void* p = realloc(s_locks, cap * sizeof(LockRange));
    if (!p) return;
    s_locks = static_cast<LockRange*>(p);
    s_lockCap = cap;
  }
  s_locks[s_lockCount++] = r;
}

void LocksForget(OsHandle h, uint32_t offset, uint32_t length) {
  for (size_t i = 0; i < s_lockCount; ++i)
    if (s_locks[i].h == h && s_locks[i].offset == offset && s_locks[i].length == length) {
      LocksRemove(i);
      return;
    }
}

void LocksDrop(OsHandle h) {
  for (size_t i = s_lockCount; i-- > 0;)
    if (s_locks[i].h == h) LocksRemove(i);
}

bool HeldHere(OsHandle h, uint32_t offset, uint32_t length) {
  LockRange me;
  if (!FileId(h, &me)) return false;
  for (size_t i = 0; i < s_lockCount; ++i)
    if (SameFile(s_locks[i], me) && Overlap(s_locks[i], offset, length)) return true;
  return false;
}

int32_t Read(OsHandle h, void* buf, uint32_t count) {
  Clear();
  DWORD n = 0;
  if (!ReadFile(H(h), buf, count, &n, nullptr)) {
    FailLast();
    return -1;
  }
  return int32_t(n);
}

int32_t Write(OsHandle h, const void* buf, uint32_t count) {
  Clear();
  if (count == 0) {
    if (!SetEndOfFile(H(h))) {
      FailLast();
      return -1;
    }
    return 0;
  }
  DWORD n = 0;
  if (!WriteFile(H(h), buf, count, &n, nullptr)) {
    if (GetLastError() == ERROR_DISK_FULL) return int32_t(n);  // a short count, not an error
    FailLast();
    return -1;
  }
  return int32_t(n);
}

}  // namespace

OsHandle FileCreate(const char* name, uint32_t attributes) {
  Clear();
  DWORD attrs = attributes ? (attributes & 7) : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) FailLast();
  return reinterpret_cast<OsHandle>(h);
}

OsHandle FileOpen(const char* name, uint32_t mode) {
  Clear();
  OsOpenMode m = OsModeBits(mode);
  DWORD access = (m.read ? GENERIC_READ : 0) | (m.write ? GENERIC_WRITE : 0);
  DWORD share = (m.shareRead ? FILE_SHARE_READ : 0) | (m.shareWrite ? FILE_SHARE_WRITE : 0);
  HANDLE h = CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) FailLast();
  return reinterpret_cast<OsHandle>(h);
}

int FileClose(OsHandle h) {
  Clear();
  // -1 is "no file" here, though CloseHandle would take it for the process.
  if (h != kNoFile) {
    LocksDrop(h);
    IdentityForget(h);
  }
  if (h == kNoFile || !CloseHandle(H(h))) {
    g_osCloseError = 0xFFFF;
    return 0;
  }
  return 1;
}

uint16_t FileRead(OsHandle h, void* buf, uint16_t count) {
  int32_t n = Read(h, buf, count);
  return n < 0 ? 0xFFFF : uint16_t(n);
}

uint16_t FileWrite(OsHandle h, const void* buf, uint16_t count) {
  int32_t n = Write(h, buf, count);
  return n < 0 ? 0xFFFF : uint16_t(n);
}

int32_t FileRead32(OsHandle h, void* buf, uint32_t count) { return Read(h, buf, count); }

int32_t FileWrite32(OsHandle h, const void* buf, uint32_t count) { return Write(h, buf, count); }

uint32_t FileSeek(OsHandle h, int32_t distance, int method) {
  Clear();
  SetLastError(NO_ERROR);
  DWORD pos = SetFilePointer(H(h), distance, nullptr, DWORD(method));
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) FailLast();
  return pos;
}

int FileLock(OsHandle h, uint32_t offset, uint32_t length, int unlock) {
  Clear();
  BOOL ok = unlock ? UnlockFile(H(h), offset, 0, length, 0) : LockFile(H(h), offset, 0, length, 0);
  if (!ok) {
    FailLast();
    return 0;
  }
  if (unlock) LocksForget(h, offset, length);
  else LocksAdd(h, offset, length);
  return 1;
}

int FileLockWait(OsHandle h, uint32_t offset, uint32_t length) {
  Clear();
  if (HeldHere(h, offset, length)) {
    g_osLastError = ERROR_LOCK_VIOLATION;
    return 0;
  }
  OVERLAPPED ov = {};
  ov.Offset = offset;
  if (!LockFileEx(H(h), LOCKFILE_EXCLUSIVE_LOCK, 0, length, 0, &ov)) {
    FailLast();
    return 0;
  }
  LocksAdd(h, offset, length);
  return 1;
}

int FileFlush(OsHandle h) {
  Clear();
  if (!FlushFileBuffers(H(h))) {
    FailLast();
    return 0;
  }
  return 1;
}

int FileDelete(const char* name) {
  Clear();
  if (!DeleteFileA(name)) {
    g_osLastError = 0xFFFF;
    return 0;
  }
  return 1;
}

int FileRename(const char* oldName, const char* newName) {
  Clear();
  if (!MoveFileA(oldName, newName)) {
    FailLast();
    return 0;
  }
  return 1;
}
