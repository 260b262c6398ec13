// Directories, the existence of files and the machine facts on POSIX:
// mkdir/chdir/rmdir/getcwd, stat (a directory search for names with
// wildcards), the host and user names, statvfs. There are no drive letters:
// drive 0 is the file system of the current directory, any other drive does
// not exist.
#include "os/posix/posix.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "os/os.h"

static void Clear() { g_osLastError = g_osExtError = g_osCloseError = 0; }

static int DirResult(bool ok) {
  if (ok) return 1;
  g_osLastError = 0xFFFF;
  return 0;
}

int DirCreate(const char* path) {
  Clear();
  char p[kOsPathMax];
  return DirResult(PosixPath(path, p, sizeof p) && mkdir(p, 0777) == 0);
}

int DirChange(const char* path) {
  Clear();
  char p[kOsPathMax];
  return DirResult(PosixPath(path, p, sizeof p) && chdir(p) == 0);
}

int DirRemove(const char* path) {
  Clear();
  char p[kOsPathMax];
  return DirResult(PosixPath(path, p, sizeof p) && rmdir(p) == 0);
}

const char* DirCurrent() {
  Clear();
  static char buf[261];
  if (!getcwd(buf, sizeof buf)) {
    buf[0] = 0;
    g_osLastError = 0xFFFF;
  }
  return buf;
}

// A directory search for a last component with "*" or "?", matched without
// regard to case as Windows matches; "*.*" matches every name.
static bool Search(const char* path) {
  char dir[kOsPathMax], pattern[2 * 260 + 8];
  const char* slash = strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  if (slash) {
    size_t n = size_t(slash - path) + 1;
    memcpy(dir, path, n);
    dir[n] = 0;
  } else {
    strcpy(dir, ".");
  }
  size_t k = 0;
  if (strcmp(last, "*.*") == 0) {
    pattern[k++] = '*';
  } else {
    for (const char* p = last; *p && k < sizeof pattern - 4; ++p) {
      if (*p == '[') {  // no character classes in Windows patterns
        memcpy(pattern + k, "[[]", 3);
        k += 3;
      } else {
        pattern[k++] = *p;
      }
    }
  }
  pattern[k] = 0;
  DIR* d = opendir(dir);
  if (!d) return false;
  bool found = false;
  while (!found) {
    struct dirent* e = readdir(d);
    if (!e) break;
    found = fnmatch(pattern, e->d_name, FNM_NOESCAPE | FNM_CASEFOLD) == 0;
  }
  closedir(d);
  return found;
}

int FileExists(const char* name) {
  Clear();
  static char buf[261];
  if (!name) return 0;
  size_t n = 0;
  while (n < 260 && name[n]) {
    buf[n] = name[n];
    ++n;
  }
  while (n > 0 && buf[n - 1] == ' ') --n;
  buf[n] = 0;
  // A name that ends in a separator names no file.
  if (n == 0 || buf[n - 1] == '\\' || buf[n - 1] == '/') return 0;
  char path[kOsPathMax];
  if (!PosixPath(buf, path, sizeof path)) return 0;
  const char* slash = strrchr(path, '/');
  if (strpbrk(slash ? slash + 1 : path, "*?")) return Search(path) ? 1 : 0;
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

uint32_t OsComputerName(char* buf) {
  Clear();
  // As the Windows computer name: the host name up to its first dot, upper
  // case, at most 15 characters.
  char host[256];
  buf[0] = 0;
  if (gethostname(host, sizeof host) != 0) return 0;
  host[sizeof host - 1] = 0;
  uint32_t n = 0;
  for (; host[n] && host[n] != '.' && n < 15; ++n)
    buf[n] = host[n] >= 'a' && host[n] <= 'z' ? char(host[n] - 32) : host[n];
  buf[n] = 0;
  return n;
}

uint32_t OsUserName(char* buf) {
  Clear();
  buf[0] = 0;
  struct passwd pw, *found = nullptr;
  char scratch[2048];
  const char* name = nullptr;
  if (getpwuid_r(geteuid(), &pw, scratch, sizeof scratch, &found) == 0 && found) name = found->pw_name;
  if (!name) {
    static char login[kOsUserNameSize];
    if (getlogin_r(login, sizeof login) == 0) name = login;
  }
  if (!name) return 0;
  size_t n = strlen(name);
  if (n >= kOsUserNameSize) return 0;  // as GetUserNameA with a buffer too small
  memcpy(buf, name, n + 1);
  return uint32_t(n);
}

double OsDiskFree(int drive) {
  Clear();
  if (drive != 0) return -1;
  struct statvfs vfs;
  if (statvfs(".", &vfs) != 0) return -1;
  return double(vfs.f_bavail) * double(vfs.f_frsize);
}
