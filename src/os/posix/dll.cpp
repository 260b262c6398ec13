// DLLs on POSIX: shared objects through dlopen. A name without a directory is
// looked for in the executable's directory, then in the current directory
// (Windows looks in both before the system's places; dlopen looks in neither),
// then where dlopen looks. As LoadLibraryA, a name without an extension gets
// ".dll" and a trailing dot means "no extension". ELF symbols carry no stdcall
// decoration, so "_Name@N" is looked up as "Name".
#include "os/posix/posix.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "os/os.h"

static OsModule TryOpen(const char* dir, size_t dirLen, const char* name) {
  char path[kOsPathMax];
  size_t n = strlen(name);
  if (dirLen + 1 + n >= sizeof path) return nullptr;
  memcpy(path, dir, dirLen);
  if (dirLen && path[dirLen - 1] != '/') path[dirLen++] = '/';
  memcpy(path + dirLen, name, n + 1);
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

OsModule OsLoadLibrary(const char* name) {
  char file[kOsPathMax];
  if (!PosixPath(name, file, sizeof file - 4)) return nullptr;
  size_t n = strlen(file);
  const char* slash = strrchr(file, '/');
  const char* base = slash ? slash + 1 : file;
  bool noExtension = name[strlen(name) - 1] == '.';  // "name." (PosixPath dropped the dot)
  if (!noExtension && !strchr(base, '.')) memcpy(file + n, ".dll", 5);
  if (slash) return dlopen(file, RTLD_NOW | RTLD_LOCAL);
  const char* exeDir = PosixExeDir();
  OsModule m = exeDir[0] ? TryOpen(exeDir, strlen(exeDir), file) : nullptr;
  if (!m) {
    char cwd[kOsPathMax];
    if (getcwd(cwd, sizeof cwd)) m = TryOpen(cwd, strlen(cwd), file);
  }
  if (!m) m = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  return m;
}

void* OsGetProcAddress(OsModule m, const char* name) {
  if (!m || !name) return nullptr;
  const char* at = strrchr(name, '@');
  if (name[0] == '_' && at && at > name + 1 && at[1]) {
    bool digits = true;
    for (const char* p = at + 1; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
    char plain[256];
    size_t len = size_t(at - name - 1);
    if (digits && len < sizeof plain) {
      memcpy(plain, name + 1, len);
      plain[len] = 0;
      if (void* p = dlsym(m, plain)) return p;
    }
  }
  return dlsym(m, name);
}

int OsFreeLibrary(OsModule m) {
  return m && dlclose(m) == 0 ? 1 : 0;
}
