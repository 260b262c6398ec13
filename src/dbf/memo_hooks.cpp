// The memo hooks of the DBF driver before DBT files are read and written:
// the memo file is opened and created with the table (so tables with memo
// fields open, and the file has its empty 512-byte header), and the memo
// texts themselves are an unsupported operation. The memo layer
// (dbf/memo.*) replaces this file.
// Layer: dbf (calls os/ for files, rdd/ for the unsupported error).
#include <cstring>

#include "dbf/dbf.h"
#include "errors/errors.h"
#include "os/filesearch.h"

namespace {

uint16_t MemoFile(DbfArea* a, const char* tableName, uint32_t mode, uint16_t subCode) {
  ErrorInfo e = {};
  e.severity = 2;
  e.subCode = subCode;
  e.flags = EF_CANRETRY | EF_CANDEFAULT;
  for (;;) {
    a->memo = FileOpenSearch(tableName, ".dbt", mode, nullptr, &e);
    if (a->memo != kNoFile) return 0;
    uint16_t s = AreaRaise(&a->base, &e);
    if (s != 1) return s == 0xFFFF ? s : 1;
  }
}

}  // namespace

uint16_t DbfMemoOpen(DbfArea* a, const char* tableName) {
  uint32_t mode = (a->shared ? 0x18C0u : 0x1890u) | (a->readOnly ? 0u : uint32_t(FO_READWRITE));
  return MemoFile(a, tableName, mode, 1002);
}

uint16_t DbfMemoCreate(DbfArea* a, const char* tableName) {
  uint16_t s = MemoFile(a, tableName, 0x1982, 1005);
  if (s) return s;
  uint8_t header[512] = {1};
  if (a->writer(a->memo, header, sizeof header) != sizeof header)
    return DbfRaise(a, EG_CREATE, 1005, EF_CANDEFAULT, true, true);
  a->memoWritten = 1;
  return 0;
}

uint16_t DbfMemoZap(DbfArea* a) {
  uint8_t header[512] = {1};
  FileSeek(a->memo, 0, 0);
  if (a->writer(a->memo, header, sizeof header) != sizeof header)
    return DbfRaise(a, EG_WRITE, 1011, 0, true, false);
  a->writer(a->memo, header, 0);
  a->memoWritten = 1;
  return 0;
}

uint16_t DbfMemoGet(DbfArea* a, uint16_t, Item*) { return AreaUnsupported(&a->base); }
uint16_t DbfMemoPut(DbfArea* a, uint16_t, Item*) { return AreaUnsupported(&a->base); }
uint16_t DbfMemoLengthOf(DbfArea* a, uint16_t, uint32_t* len) {
  *len = 0;
  (void)a;
  return 0;
}
