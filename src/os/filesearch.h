// File services above the platform primitives, the same on every system:
// splitting a path, opening a file through the default directory and a list
// of directories, the drive operations built on the directory primitives,
// free disk space and the padded computer name.
#pragma once
#include <cstdint>

#include "os/os.h"

struct ErrorInfo;

// Limits of the path parts (without the terminating NUL): the out buffers of
// FileSplitPath hold at least kPathDriveMax + 1 / kPathPartMax + 1 bytes.
constexpr uint32_t kPathDriveMax = 2;
constexpr uint32_t kPathPartMax = 255;
constexpr uint32_t kPathScanMax = 260;

// Splits path into drive ("C:"), directory (with its trailing separator),
// base name and extension (with its dot, trailing blanks removed). Leading
// blanks are skipped; at most 260 characters are read. Any out may be null.
void FileSplitPath(const char* path, char* drive, char* dir, char* name, char* ext);

// Opens (or with FO_CREATE / FO_OPENCREATE creates) name, completed with the
// default extension ext (null: ".") when FO_FORCEEXT is set or the name has
// none. A name without drive or directory is tried in the default directory
// (with FO_SEARCH) and then in each entry of the list ("," or ";"
// separated; with FO_SEARCH the search path setting replaces list). On
// failure with info: info->filename names the first candidate (a static
// buffer, valid until the next search), osCode is FileError(), genCode is
// 20 for a create and 21 for an open, and tries goes up when retry is
// allowed. Returns the handle or kNoFile.
OsHandle FileOpenSearch(const char* name, const char* ext, uint32_t mode, const char* list, ErrorInfo* info);

// Free bytes available on drive (0 current, 1 A:, 2 B:, ...), also stored in
// *out when out is not null; -1 when the drive cannot be asked.
double DiskFree(int drive, double* out);

// The computer name in buf (at least kOsComputerNameSize + 1 bytes), padded
// with blanks to 15 characters when shorter; returns buf.
char* ComputerName(char* buf);
// The padding rule alone: buf holds len characters of a name (and room for
// 16); a name shorter than 15 is padded with blanks to 15. Returns the new
// length; the text is ended with a NUL.
uint32_t ComputerNamePad(char* buf, uint32_t len);

// Drives, through the directory primitives. DriveChange changes to the
// letter's root and returns the last OS error word (0 on success);
// DriveValid tells the same of a visit to the root, going back to the
// current directory afterwards; DriveCurrent is the first character of the
// current directory, upper-cased. On POSIX there are no drive letters: no
// letter's root exists and the current "drive" is "/".
uint16_t DriveChange(char letter);
uint16_t DriveValid(char letter);
char DriveCurrent();
