// Helpers shared by the POSIX files of the platform layer: the mapping of
// errno to the Win32 error codes that the status words carry, and the
// conversion of a run-time file name to a POSIX path. Internal to os/posix.
#pragma once
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <cstddef>
#include <cstdint>

// Win32 error codes the POSIX layer reports.
enum : uint16_t {
  kErrInvalidFunction = 1, kErrFileNotFound = 2, kErrPathNotFound = 3, kErrTooManyFiles = 4,
  kErrAccessDenied = 5, kErrInvalidHandle = 6, kErrNotEnoughMemory = 8, kErrNotSameDevice = 17,
  kErrWriteProtect = 19, kErrGenFailure = 31, kErrSharingViolation = 32, kErrLockViolation = 33,
  kErrFileExists = 80, kErrInvalidParameter = 87, kErrDiskFull = 112, kErrNegativeSeek = 131,
  kErrDirNotEmpty = 145, kErrNotLocked = 158, kErrAlreadyExists = 183, kErrFilenameTooLong = 206,
};

constexpr size_t kOsPathMax = 4096;

// The Win32 code for an errno value. path (may be null) tells a missing file
// (2) from a missing directory on the way to it (3).
uint16_t PosixError(int err, const char* path);

// Copies a run-time file name into a POSIX path: "\" becomes "/", and the
// trailing blanks and dots of the last component are dropped as Windows
// drops them ("." and ".." stay). False when name is null, empty or too long.
// Names stay case-sensitive (Windows matches them without regard to case,
// except in FileExists' wildcard search), and "C:" is no drive here.
bool PosixPath(const char* name, char* out, size_t size);

// The directory of the running executable, with its trailing "/"; "" when
// it cannot be read.
const char* PosixExeDir();
