// Memo fields of the DBF driver: the DBT file opened and created with its
// table, MemoLength, the memo FieldGet and FieldPut, and Zap's reset of the
// file, over the memo module (dbf/memo.h).
// Layer: dbf (calls dbf/memo, os/ for opening, rdd/ for raising errors,
// core/ for items and memory).
#include <cstring>

#include "core/mem.h"
#include "dbf/dbf.h"
#include "dbf/memo.h"
#include "errors/errors.h"
#include "os/filesearch.h"

namespace {

MemoIo Io(DbfArea* a) { return {a->memo, a->reader, a->writer}; }

void KeepName(DbfArea* a, const char* name) {
  if (a->memoName) MemFree(a->memoName);
  a->memoName = nullptr;
  if (!name) return;
  size_t n = strlen(name);
  a->memoName = static_cast<char*>(MemAlloc(uint32_t(n + 1)));
  memcpy(a->memoName, name, n + 1);
}

// Opens or creates the memo file, repeating while the area's Error method
// asks to try again.
uint16_t MemoFile(DbfArea* a, const char* tableName, uint32_t mode, uint16_t subCode) {
  ErrorInfo e = {};
  e.severity = 2;
  e.subCode = subCode;
  e.flags = EF_CANRETRY | EF_CANDEFAULT;
  for (;;) {
    a->memo = FileOpenSearch(tableName, ".dbt", mode, nullptr, &e);
    KeepName(a, e.filename);
    if (a->memo != kNoFile) return 0;
    uint16_t s = AreaRaise(&a->base, &e);
    if (s != 1) return s == 0xFFFF ? s : 1;
  }
}

// Error 1011 of a memo write: the OS code and the memo file's name.
uint16_t MemoWriteError(DbfArea* a) {
  ErrorInfo e = {};
  e.severity = 2;
  e.genCode = EG_WRITE;
  e.subCode = 1011;
  e.osCode = FileError();
  e.filename = a->memoName ? a->memoName : a->fileName;
  return AreaRaise(&a->base, &e);
}

inline char* FieldText(DbfArea* a, uint16_t pos) {
  return reinterpret_cast<char*>(a->record + a->fieldOffsets[pos]);
}

}  // namespace

uint16_t DbfMemoOpen(DbfArea* a, const char* tableName) {
  uint32_t mode = (a->shared ? 0x18C0u : 0x1890u) | (a->readOnly ? 0u : uint32_t(FO_READWRITE));
  return MemoFile(a, tableName, mode, 1002);
}

uint16_t DbfMemoCreate(DbfArea* a, const char* tableName) {
  uint16_t s = MemoFile(a, tableName, 0x1982, 1005);
  if (s) return s;
  a->madeFiles |= kMadeMemo;
  if (!MemoWriteHeader(Io(a))) {
    ErrorInfo e = {};
    e.severity = 2;
    e.genCode = EG_CREATE;
    e.subCode = 1005;
    e.flags = EF_CANDEFAULT;
    e.osCode = FileError();
    e.filename = a->memoName;
    return AreaRaise(&a->base, &e);
  }
  a->memoWritten = 1;
  return 0;
}

uint16_t DbfMemoZap(DbfArea* a) {
  if (a->memo == kNoFile) return 0;
  a->memoWritten = 1;
  if (!MemoReset(Io(a))) return MemoWriteError(a);
  return 0;
}

uint16_t DbfMemoLengthOf(DbfArea* a, uint16_t pos, uint32_t* len) {
  *len = 0;
  if (a->memo == kNoFile) return 0;
  *len = MemoLengthAt(Io(a), MemoFieldBlock(FieldText(a, pos)));
  return 0;
}

uint16_t DbfMemoGet(DbfArea* a, uint16_t pos, Item* item) {
  if (a->memo == kNoFile || !ItemIsString(item) || ItemStrLen(item) == 0) return 0;
  uint32_t block = MemoFieldBlock(FieldText(a, pos));
  if (block) MemoRead(Io(a), block, ItemStrText(item), ItemStrLen(item));
  return 0;
}

uint16_t DbfMemoPut(DbfArea* a, uint16_t pos, Item* item) {
  char* field = FieldText(a, pos);
  uint32_t block = 0, n = ItemStrLen(item);
  if (a->memo != kNoFile && n > 0) {
    a->memoWritten = 1;
    if (!MemoWrite(Io(a), a->shared != 0, MemoFieldBlock(field), ItemStrText(item), n, &block))
      return MemoWriteError(a);
  }
  MemoFieldSet(field, block);
  return 0;
}
