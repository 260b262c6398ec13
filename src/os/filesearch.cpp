// File services of the run-time built on the platform primitives of os/os.h,
// identical on both systems: path splitting, the searching open with its
// error report, drive operations, free disk space and the padded computer
// name. Layer: os (calls os.h, reads the settings record for the search path
// and the default directory, fills an ErrorInfo; allocates nothing).
//
// The candidate buffer, like the primitives' own buffers, is static and
// belongs to the single thread of the virtual machine.
#include "os/filesearch.h"

#include <cstring>

#include "builtins/settings.h"
#include "errors/errors.h"

namespace {

// Room for a default directory or list entry plus a full split name.
constexpr uint32_t kCandidateMax = 1024;
char s_candidate[kCandidateMax];

inline bool IsSep(char c) { return c == '\\' || c == '/'; }

// Copies n bytes of src (cut at limit) into out (may be null) and ends it.
void PutPart(char* out, const char* src, uint32_t n, uint32_t limit) {
  if (!out) return;
  if (n > limit) n = limit;
  memcpy(out, src, n);
  out[n] = 0;
}

// A bounded text being built in a fixed buffer.
struct Text {
  char* buf;
  uint32_t size;
  uint32_t len;
  void Add(const char* s, uint32_t n) {
    if (n > size - 1 - len) n = size - 1 - len;
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
  void Add(const char* s) { Add(s, uint32_t(strlen(s))); }
  // A directory followed by the name, with one "\" between them unless the
  // directory already ends with a separator.
  void DirAndName(const char* dir, uint32_t n, const char* name) {
    len = 0;
    buf[0] = 0;
    Add(dir, n);
    if (len == 0 || !IsSep(buf[len - 1])) Add("\\", 1);
    Add(name);
  }
};

OsHandle TryCandidate(const char* candidate, uint32_t mode) {
  if (mode & FO_CREATE) return FileCreate(candidate, 0);
  OsHandle h = FileOpen(candidate, mode);
  if (mode & FO_OPENCREATE) {
    if (h == kNoFile)
      h = FileCreate(candidate, 0);
    else
      FileSeek(h, 0, 2);
  }
  return h;
}

}  // namespace

void FileSplitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
  if (!path) path = "";
  while (*path == ' ') ++path;
  uint32_t n = 0;
  while (n < kPathScanMax && path[n]) ++n;
  const char* p = path;

  uint32_t driveLen = (n >= 2 && p[1] == ':') ? 2 : 0;
  // From the end: the extension's dot, then the separator that ends the
  // directory.
  int32_t dot = -1, sep = -1;
  for (int32_t i = int32_t(n) - 1; i >= int32_t(driveLen); --i) {
    if (IsSep(p[i])) {
      sep = i;
      break;
    }
    if (p[i] == '.' && dot < 0) dot = i;
  }
  uint32_t baseStart = sep >= 0 ? uint32_t(sep + 1) : driveLen;
  uint32_t compLen = n - baseStart;
  const char* comp = p + baseStart;
  if ((compLen == 1 && comp[0] == '.') || (compLen == 2 && comp[0] == '.' && comp[1] == '.')) {
    // "." and ".." are directories, never a name with an extension.
    PutPart(drive, p, driveLen, kPathDriveMax);
    PutPart(dir, p + driveLen, n - driveLen, kPathPartMax);
    PutPart(name, "", 0, 0);
    PutPart(ext, "", 0, 0);
    return;
  }
  uint32_t baseEnd = dot >= 0 ? uint32_t(dot) : n;
  PutPart(drive, p, driveLen, kPathDriveMax);
  PutPart(dir, p + driveLen, baseStart - driveLen, kPathPartMax);
  PutPart(name, p + baseStart, baseEnd - baseStart, kPathPartMax);
  if (ext) {
    uint32_t extLen = n - baseEnd;
    if (extLen > kPathPartMax) extLen = kPathPartMax;
    while (extLen > 0 && p[baseEnd + extLen - 1] == ' ') --extLen;
    PutPart(ext, p + baseEnd, extLen, kPathPartMax);
  }
}

OsHandle FileOpenSearch(const char* fileName, const char* defExt, uint32_t mode, const char* list,
                        ErrorInfo* info) {
  if (mode & FO_SEARCH) list = g_set.path;
  if (!list) list = "";

  char drive[kPathDriveMax + 1], dir[kPathPartMax + 1], base[kPathPartMax + 1], ext[kPathPartMax + 1];
  FileSplitPath(fileName, drive, dir, base, ext);
  bool search = drive[0] == 0 && dir[0] == 0;

  // The name tried in each place: drive, directory, base name, extension.
  char tried[3 * kPathPartMax + kPathDriveMax + 1];
  Text t{tried, sizeof tried, 0};
  tried[0] = 0;
  t.Add(drive);
  t.Add(dir);
  t.Add(base);
  t.Add(((mode & FO_FORCEEXT) || ext[0] == 0) ? (defExt ? defExt : ".") : ext);

  Text c{s_candidate, kCandidateMax, 0};
  const char* defDir = g_set.defaultDir;
  if (search && (mode & FO_SEARCH) && defDir && defDir[0]) {
    c.DirAndName(defDir, uint32_t(strlen(defDir)), tried);
  } else {
    s_candidate[0] = 0;
    c.Add(tried);
  }
  if (info) info->filename = s_candidate;
  // Kept to be reported after a failed search.
  char first[kCandidateMax];
  memcpy(first, s_candidate, c.len + 1);

  OsHandle h = TryCandidate(s_candidate, mode);
  const char* next = list;
  while (h == kNoFile && search && *next) {
    const char* comma = strchr(next, ',');
    const char* semi = strchr(next, ';');
    const char* end = comma && semi ? (comma < semi ? comma : semi) : (comma ? comma : semi);
    uint32_t n = end ? uint32_t(end - next) : uint32_t(strlen(next));
    c.DirAndName(next, n, tried);
    next = end ? end + 1 : next + n;  // without a separator this entry is the last
    h = TryCandidate(s_candidate, mode);
  }
  if (h != kNoFile || !info) return h;

  memcpy(s_candidate, first, strlen(first) + 1);
  if (info->flags & EF_CANRETRY) ++info->tries;
  info->osCode = FileError();
  info->genCode = (mode & (FO_CREATE | FO_OPENCREATE)) ? EG_CREATE : EG_OPEN;
  return kNoFile;
}

double DiskFree(int drive, double* out) {
  double v = OsDiskFree(drive);
  if (out) *out = v;
  return v;
}

uint32_t ComputerNamePad(char* buf, uint32_t len) {
  while (len < 15) buf[len++] = ' ';
  buf[len] = 0;
  return len;
}

char* ComputerName(char* buf) {
  uint32_t n = OsComputerName(buf);
  if (n > kOsComputerNameSize) n = kOsComputerNameSize;
  ComputerNamePad(buf, n);
  return buf;
}

uint16_t DriveChange(char letter) {
  char root[4] = {letter, ':', '\\', 0};
  DirChange(root);
  return g_osLastError;
}

uint16_t DriveValid(char letter) {
  char saved[kPathScanMax + 1];
  const char* cur = DirCurrent();
  size_t n = strlen(cur);
  if (n > kPathScanMax) n = kPathScanMax;
  memcpy(saved, cur, n);
  saved[n] = 0;
  uint16_t status = DriveChange(letter);
  if (saved[0]) DirChange(saved);
  return status;
}

char DriveCurrent() {
  const char* cur = DirCurrent();
  uint8_t c = uint8_t(cur[0]);
  if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
  return char(c);
}
