// Error codes and path names on POSIX: errno values become the Win32 codes
// that the status words carry on Windows, run-time file names (which may use
// "\" and carry the trailing blanks Windows ignores) become POSIX paths.
#include "os/posix/posix.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// Whether the directory part of path (up to its last "/") exists.
static bool ParentExists(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return true;  // the current directory
  char dir[kOsPathMax];
  size_t n = size_t(slash - path);
  if (n == 0) return true;  // the root
  if (n >= sizeof dir) return false;
  memcpy(dir, path, n);
  dir[n] = 0;
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

uint16_t PosixError(int err, const char* path) {
  switch (err) {
    case ENOENT: return path && !ParentExists(path) ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES: case EPERM: case EISDIR: return kErrAccessDenied;
    case EEXIST: return kErrFileExists;
    case EAGAIN: return kErrLockViolation;
    case ENOSPC: case EFBIG: case EDQUOT: return kErrDiskFull;
    case EMFILE: case ENFILE: return kErrTooManyFiles;
    case EBADF: return kErrInvalidHandle;
    case EBUSY: case ETXTBSY: return kErrSharingViolation;
    case ENOMEM: return kErrNotEnoughMemory;
    case EXDEV: return kErrNotSameDevice;
    case EROFS: return kErrWriteProtect;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EINVAL: case ESPIPE: return kErrInvalidParameter;
    default: return kErrGenFailure;
  }
}

bool PosixPath(const char* name, char* out, size_t size) {
  if (!name || !*name) return false;
  size_t n = strlen(name);
  if (n >= size) return false;
  for (size_t i = 0; i < n; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
  out[n] = 0;
  // The last component loses its trailing blanks and dots, unless it is
  // "." or "..".
  size_t start = n;
  while (start > 0 && out[start - 1] != '/') --start;
  const char* last = out + start;
  if (strcmp(last, ".") == 0 || strcmp(last, "..") == 0) return true;
  while (n > start && (out[n - 1] == ' ' || out[n - 1] == '.')) out[--n] = 0;
  return n > 0;
}

const char* PosixExeDir() {
  static char dir[kOsPathMax];
  ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
  if (n <= 0) {
    dir[0] = 0;
    return dir;
  }
  dir[n] = 0;
  char* slash = strrchr(dir, '/');
  if (slash) slash[1] = 0; else dir[0] = 0;
  return dir;
}
