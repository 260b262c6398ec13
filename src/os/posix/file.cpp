// File primitives on POSIX, with the results of the Win32 ones: a handle is
// a file descriptor (-1 none), byte counts, 0xFFFF / -1 on failure, Win32
// error codes in the status words.
//
// Three things POSIX does not give by itself are kept here:
// - Access. A file is opened for reading and writing whenever the system
//   allows it, and the access the caller asked for is enforced here (a write
//   on a read handle fails with 5, as on Windows). A byte-range lock must be
//   exclusive whatever the access, and POSIX grants exclusive locks only on
//   descriptors open for writing.
// - Sharing. Every handle holds shared open-file-description locks on marker
//   bytes far beyond any offset a 32-bit caller can lock (kShareBase): one
//   for each access it has and one for each sharing it refuses. An open takes
//   its markers first and then looks for conflicting markers of other
//   handles, so of two racing opens at least one sees the other. Only handles
//   of this layer take part (the locks are advisory). A file that is open
//   through this layer cannot be deleted or renamed, as on Windows.
// - Lock ranges. Windows locks are exclusive even against the same handle, are
//   released only by an unlock of exactly the locked range, and may be empty
//   (an empty range at o conflicts with a range that holds o strictly inside
//   it); open-file-description locks merge and split instead, and have no
//   empty ranges. Every range this process locks is listed here with the
//   file it belongs to (device and inode): a range that overlaps a listed one
//   of the same file (of any handle) fails with 33, an unlock that matches
//   none of the handle's ranges fails with 158 (ERROR_NOT_LOCKED). The
//   kernel's locks keep other processes out; an empty range is only checked
//   against them. A wait for a range (FileLockWait) blocks in the kernel
//   while another process holds it, and fails at once when a handle of this
//   process does: its one thread could never release it.
#include "os/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "os/open_mode.h"
#include "os/os.h"

namespace {

// ---- status words ---------------------------------------------------------

void Clear() { g_osLastError = g_osExtError = g_osCloseError = 0; }
void Fail(uint16_t code) { g_osLastError = code; }
void FailErrno(const char* path = nullptr) { Fail(PosixError(errno, path)); }

// Converts a name; on failure sets the error Windows gives such a name.
bool Path(const char* name, char* out) {
  if (PosixPath(name, out, kOsPathMax)) return true;
  Fail(name && strlen(name) >= kOsPathMax ? kErrFilenameTooLong : kErrPathNotFound);
  return false;
}

// ---- access of this layer's handles ----------------------------------------

enum : uint8_t { kOurs = 1, kMayRead = 2, kMayWrite = 4, kReadOnlyFd = 8 };
constexpr int kMaxTracked = 4096;
uint8_t s_access[kMaxTracked];
// The file each handle of this layer belongs to, kept from its open so that
// a lock costs no call to ask for it.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
};
FileIdentity s_identity[kMaxTracked];

// Whether the handle may be read (write = false) or written; sets the error
// when not. Descriptors this layer did not open are left to the kernel.
bool Allowed(int fd, bool write) {
  if (fd < 0 || fd >= kMaxTracked || !(s_access[fd] & kOurs)) return true;
  if (s_access[fd] & (write ? kMayWrite : kMayRead)) return true;
  Fail(kErrAccessDenied);
  return false;
}

// The error for a failed call on fd: a descriptor that is open but of the
// wrong kind for the call is an access error, as Windows reports it.
void FailOn(int fd) {
  if (errno == EBADF && fd >= 0 && fcntl(fd, F_GETFL) != -1) Fail(kErrAccessDenied);
  else FailErrno();
}

// ---- sharing markers ---------------------------------------------------------

constexpr off_t kShareBase = off_t(0x7FFF000000000000LL);
enum { kMarkRead, kMarkWrite, kMarkDenyRead, kMarkDenyWrite, kMarkCount };

bool MarkerTake(int fd, int which) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + which;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether a handle other than fd holds a marker in [which, which + count).
bool MarkerHeld(int fd, int which, int count = 1) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + which;
  fl.l_len = count;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Takes fd's markers and checks them against the other handles of the
// file. False on a sharing violation. Descriptors the system will not lock
// (a write-only one, a file system without locks) are not checked.
bool ShareCheck(int fd, const OsOpenMode& m) {
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return true;
  bool ok = true;
  if (m.read) ok = MarkerTake(fd, kMarkRead);
  if (ok && m.write) ok = MarkerTake(fd, kMarkWrite);
  if (ok && !m.shareRead) ok = MarkerTake(fd, kMarkDenyRead);
  if (ok && !m.shareWrite) ok = MarkerTake(fd, kMarkDenyWrite);
  if (!ok) return true;
  if (m.read && MarkerHeld(fd, kMarkDenyRead)) return false;
  if (m.write && MarkerHeld(fd, kMarkDenyWrite)) return false;
  if (!m.shareRead && MarkerHeld(fd, kMarkRead)) return false;
  if (!m.shareWrite && MarkerHeld(fd, kMarkWrite)) return false;
  return true;
}

// Whether some handle of this layer has the file open.
bool InUse(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = MarkerHeld(fd, 0, kMarkCount);
  close(fd);
  return held;
}

// ---- lock ranges -------------------------------------------------------------

struct LockRange {
  int fd;
  dev_t dev;  // the file the range belongs to
  ino_t ino;
  uint32_t offset, length;
};
LockRange* s_locks = nullptr;  // C library memory: this layer sits below the memory manager
size_t s_lockCount = 0, s_lockCap = 0;

// Windows' rule: [a, a+la) and [b, b+lb) conflict when a < b+lb and b < a+la,
// empty ranges included.
bool Overlap(const LockRange& r, uint32_t offset, uint32_t length) {
  uint64_t a = r.offset, b = offset;
  return a < b + length && b < a + r.length;
}

// Whether another process holds a lock with offset strictly inside it (the
// conflict of an empty range). Locks of other handles are exclusive, so the
// one that holds offset - 1 is the only candidate.
bool HeldAround(int fd, uint32_t offset) {
  if (offset == 0) return false;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset) - 1;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return false;
  return fl.l_len == 0 || fl.l_start + fl.l_len > off_t(offset);
}

void LocksRemove(size_t i) {
  s_locks[i] = s_locks[--s_lockCount];
  if (!s_lockCount) {
    free(s_locks);
    s_locks = nullptr;
    s_lockCap = 0;
  }
}

void LocksDrop(int fd) {
  for (size_t i = s_lockCount; i-- > 0;)
    if (s_locks[i].fd == fd) LocksRemove(i);
}

bool LocksAdd(int fd, const struct stat& st, uint32_t offset, uint32_t length) {
  if (s_lockCount == s_lockCap) {
    size_t cap = s_lockCap ? s_lockCap * 2 : 16;
    void* p = realloc(s_locks, cap * sizeof(LockRange));
    if (!p) return false;
    s_locks = static_cast<LockRange*>(p);
    s_lockCap = cap;
  }
  s_locks[s_lockCount++] = {fd, st.st_dev, st.st_ino, offset, length};
  return true;
}

// Whether a range of this process on the file of st overlaps [offset, offset + length).
bool LocksOverlap(const struct stat& st, uint32_t offset, uint32_t length) {
  for (size_t i = 0; i < s_lockCount; ++i)
    if (s_locks[i].dev == st.st_dev && s_locks[i].ino == st.st_ino && Overlap(s_locks[i], offset, length))
      return true;
  return false;
}

// wait: block until no other process holds an overlapping lock.
bool KernelLock(int fd, uint32_t offset, uint32_t length, short type, bool wait = false) {
  if (!length) return true;  // an empty range is only listed
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  if (!wait) return fcntl(fd, F_OFD_SETLK, &fl) == 0;
  int r;
  do r = fcntl(fd, F_OFD_SETLKW, &fl); while (r != 0 && errno == EINTR);
  return r == 0;
}

// Locks a range for FileLock (wait false) or FileLockWait (wait true).
int LockRangeOf(OsHandle h, uint32_t offset, uint32_t length, bool wait) {
  int fd = int(h);
  struct stat st;
  int fl;
  if (fd >= 0 && fd < kMaxTracked && (s_access[fd] & kOurs)) {
    st.st_dev = s_identity[fd].dev;
    st.st_ino = s_identity[fd].ino;
    fl = (s_access[fd] & kReadOnlyFd) ? O_RDONLY : O_RDWR;
  } else {
    fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fstat(fd, &st) != 0) {
      Fail(kErrInvalidHandle);
      return 0;
    }
  }
  if (LocksOverlap(st, offset, length) || (!length && HeldAround(fd, offset))) {
    Fail(kErrLockViolation);
    return 0;
  }
  // Exclusive unless the descriptor is read-only (a file this process may
  // not write): then only locks of writable handles are kept out.
  short type = (fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  if (!KernelLock(fd, offset, length, type, wait)) {
    Fail(errno == EAGAIN || errno == EACCES ? uint16_t(kErrLockViolation) : PosixError(errno, nullptr));
    return 0;
  }
  if (!LocksAdd(fd, st, offset, length)) {
    KernelLock(fd, offset, length, F_UNLCK);
    Fail(kErrNotEnoughMemory);
    return 0;
  }
  return 1;
}

// ---- opening -------------------------------------------------------------------

// Opens path with the access and sharing of m (create: O_CREAT with perms);
// -1 with the error set on failure.
int OpenFile(const char* path, const OsOpenMode& m, bool create, mode_t perms) {
  int extra = O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = open(path, O_RDWR | extra, perms);
  if (fd < 0 && !(m.read && m.write) && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
    fd = open(path, (m.write ? O_WRONLY : O_RDONLY) | extra, perms);
  if (fd >= kMaxTracked) {
    // Beyond the access table: let the kernel enforce the access.
    close(fd);
    fd = open(path, (m.read && m.write ? O_RDWR : m.write ? O_WRONLY : O_RDONLY) | extra, perms);
  }
  if (fd < 0) {
    FailErrno(path);
    return -1;
  }
  struct stat st;
  memset(&st, 0, sizeof st);
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    Fail(kErrAccessDenied);
    return -1;
  }
  if (!ShareCheck(fd, m)) {
    close(fd);
    Fail(kErrSharingViolation);
    return -1;
  }
  if (fd < kMaxTracked) {
    bool readOnly = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    s_access[fd] = uint8_t(kOurs | (m.read ? kMayRead : 0) | (m.write ? kMayWrite : 0) |
                           (readOnly ? kReadOnlyFd : 0));
    s_identity[fd] = {st.st_dev, st.st_ino};
  }
  return fd;
}

int32_t Read(OsHandle h, void* buf, uint32_t count) {
  Clear();
  int fd = int(h);
  if (!Allowed(fd, false)) return -1;
  ssize_t n;
  do n = read(fd, buf, count); while (n < 0 && errno == EINTR);
  if (n < 0) {
    FailOn(fd);
    return -1;
  }
  return int32_t(n);
}

int32_t Write(OsHandle h, const void* buf, uint32_t count) {
  Clear();
  int fd = int(h);
  if (!Allowed(fd, true)) return -1;
  if (count == 0) {
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(fd, pos) != 0) {
      FailOn(fd);
      return -1;
    }
    return 0;
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, static_cast<const char*>(buf) + done, count - done);
    if (n > 0) {
      done += uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // disk full: a short count
    FailOn(fd);
    return -1;
  }
  return int32_t(done);
}

// Moves a regular file to another file system, as MoveFileA does.
bool CopyAcross(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    errno = EXDEV;
    return false;
  }
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false; else done += w;
    }
    if (!ok) break;
  }
  int saved = errno;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    unlink(to);
    errno = saved;
    return false;
  }
  return unlink(from) == 0;
}

}  // namespace

OsHandle FileCreate(const char* name, uint32_t attributes) {
  Clear();
  char path[kOsPathMax];
  if (!Path(name, path)) return kNoFile;
  // The read-only attribute is the absence of write permission.
  mode_t perms = attributes && (attributes & 1) ? 0444 : 0666;
  OsOpenMode m = {true, true, true, true};
  int fd = OpenFile(path, m, true, perms);
  if (fd < 0) return kNoFile;
  if (ftruncate(fd, 0) != 0) {
    FailOn(fd);
    s_access[fd] = 0;
    close(fd);
    return kNoFile;
  }
  return fd;
}

OsHandle FileOpen(const char* name, uint32_t mode) {
  Clear();
  char path[kOsPathMax];
  if (!Path(name, path)) return kNoFile;
  int fd = OpenFile(path, OsModeBits(mode), false, 0);
  return fd < 0 ? kNoFile : fd;
}

int FileClose(OsHandle h) {
  Clear();
  int fd = int(h);
  if (fd >= 0) {
    LocksDrop(fd);
    if (fd < kMaxTracked) s_access[fd] = 0;
  }
  if (fd < 0 || close(fd) != 0) {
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
  int fd = int(h);
  if (method < 0 || method > 2) {
    Fail(fcntl(fd, F_GETFL) == -1 ? kErrInvalidHandle : kErrInvalidParameter);
    return 0xFFFFFFFFu;
  }
  off_t base = 0;
  if (method == 1) base = lseek(fd, 0, SEEK_CUR);
  else if (method == 2) base = lseek(fd, 0, SEEK_END);
  else if (!(fd >= 0 && fd < kMaxTracked && (s_access[fd] & kOurs)) && fcntl(fd, F_GETFL) == -1) base = -1;
  if (base < 0) {
    FailOn(fd);
    return 0xFFFFFFFFu;
  }
  int64_t target = int64_t(base) + distance;
  if (target < 0) {
    Fail(kErrNegativeSeek);
    return 0xFFFFFFFFu;
  }
  if (target > int64_t(0xFFFFFFFFu)) {  // a position a 32-bit result cannot tell
    Fail(kErrInvalidParameter);
    return 0xFFFFFFFFu;
  }
  if (lseek(fd, off_t(target), SEEK_SET) < 0) {
    FailOn(fd);
    return 0xFFFFFFFFu;
  }
  return uint32_t(target);
}

int FileLock(OsHandle h, uint32_t offset, uint32_t length, int unlock) {
  Clear();
  int fd = int(h);
  if (!unlock) return LockRangeOf(h, offset, length, false);
  bool ours = fd >= 0 && fd < kMaxTracked && (s_access[fd] & kOurs);
  if (!ours && fcntl(fd, F_GETFL) == -1) {
    Fail(kErrInvalidHandle);
    return 0;
  }
  for (size_t i = 0; i < s_lockCount; ++i) {
    if (s_locks[i].fd == fd && s_locks[i].offset == offset && s_locks[i].length == length) {
      if (!KernelLock(fd, offset, length, F_UNLCK)) {
        FailErrno();
        return 0;
      }
      LocksRemove(i);
      return 1;
    }
  }
  Fail(kErrNotLocked);
  return 0;
}

int FileLockWait(OsHandle h, uint32_t offset, uint32_t length) {
  Clear();
  return LockRangeOf(h, offset, length, true);
}

int FileFlush(OsHandle h) {
  Clear();
  int fd = int(h);
  if (!Allowed(fd, true)) return 0;
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {  // nothing to flush on a pipe or terminal
    FailOn(fd);
    return 0;
  }
  return 1;
}

int FileDelete(const char* name) {
  Clear();
  char path[kOsPathMax];
  if (!PosixPath(name, path, sizeof path) || InUse(path) || unlink(path) != 0) {
    Fail(0xFFFF);
    return 0;
  }
  return 1;
}

int FileRename(const char* oldName, const char* newName) {
  Clear();
  char from[kOsPathMax], to[kOsPathMax];
  if (!Path(oldName, from) || !Path(newName, to)) return 0;
  if (InUse(from)) {
    Fail(kErrSharingViolation);
    return 0;
  }
  // MoveFileA never replaces an existing file.
  int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st;
    if (lstat(to, &st) == 0) {
      errno = EEXIST;
    } else {
      r = rename(from, to);
    }
  }
  if (r != 0 && errno == EXDEV) {
    struct stat st;
    r = lstat(to, &st) == 0 ? (errno = EEXIST, -1) : CopyAcross(from, to) ? 0 : -1;
  }
  if (r != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) Fail(kErrAlreadyExists);
    else if (errno == ENOENT && access(from, F_OK) == 0) Fail(kErrPathNotFound);  // the target's directory
    else FailErrno(from);
    return 0;
  }
  return 1;
}
