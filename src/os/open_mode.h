// How the open mode bits of FileOpen become access and sharing, one rule for
// both platform implementations. Internal to os/.
#pragma once
#include <cstdint>

#include "os/os.h"

struct OsOpenMode {
  bool read, write;            // access asked for
  bool shareRead, shareWrite;  // what other handles may do meanwhile
};

// Read and write with FO_READWRITE, write only with FO_WRITE alone, else
// read. Sharing starts from read and write; FO_EXCLUSIVE removes write
// sharing; FO_DENYREAD or FO_EXCLUSIVE remove read sharing. FO_DENYNONE
// changes nothing.
inline OsOpenMode OsModeBits(uint32_t mode) {
  OsOpenMode m;
  m.read = (mode & FO_READWRITE) != 0 || (mode & FO_WRITE) == 0;
  m.write = (mode & (FO_READWRITE | FO_WRITE)) != 0;
  m.shareRead = (mode & (FO_DENYREAD | FO_EXCLUSIVE)) == 0;
  m.shareWrite = (mode & FO_EXCLUSIVE) == 0;
  return m;
}
