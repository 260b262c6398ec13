// The DBF driver's methods: creating, opening and closing tables, the header
// and the field descriptors, lazy record reads and deferred writes (with the
// record window of exclusive tables), positioning with the phantom record,
// skipping, appending, deleting, field reads and writes by type, pack, zap,
// information, copying, relations and the event blocks.
// Layer: dbf (calls rdd/ for the default methods through the parent copy,
// core/, errors/, builtins/ for number and date text, os/ for files).
#include "dbf/dbf.h"

#include <cstring>

#include "builtins/dates.h"
#include "builtins/numbers.h"
#include "builtins/settings.h"
#include "core/mem.h"
#include "dbf/arealocks.h"
#include "dbf/locks.h"
#include "dbf/sort.h"
#include "errors/errors.h"
#include "os/filesearch.h"
#include "vm/vm.h"

// Implements table access for DBF files as a set of overrides over a parent method table, whose
// copy in g_dbfSuper serves the calls passed on. Moving to a record only sets the position and
// marks the buffer stale; the first method that needs the bytes loads them through DbfReadRecord.
// Changes go into the one-record buffer and mark it hot, and the commit that starts the next move,
// flush or close writes it out. Exclusive tables put a window of consecutive records between that
// buffer and the file, so a commit may reach the disk only at a later window flush. A related
// area's move is also postponed: it waits in pendingRelation until DbfForce carries it out.
AreaMethod g_dbfSuper[kAreaMethods];

namespace {

// The full path of the file an open or create last tried (reported by
// later errors of the area through its own copy).
char s_lastFile[1024];

inline DbfArea* D(AreaObj* a) { return AsDbf(a); }
inline uint16_t Super(AreaObj* a, uint16_t pos) { return TableCall<am::Void>(g_dbfSuper, pos, a); }

// Numbers in the file are stored low byte first and are put together byte by byte, so neither the
// host's byte order nor the alignment of p matters. The bytes 10 27 00 00 (hex) give 10000.
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Record numbers start at 1, so record 1 lies directly at headerLen. With headerLen 98 and
// recordLen 20, record 4 starts at 98 + 3 * 20 = 158. Passing recCount + 1 gives the end of the
// data, which is how DbfWriteEof uses it.
inline uint32_t RecordOffset(const DbfArea* a, uint32_t n) {
  return a->headerLen + (n - 1) * a->recordLen;
}

char* OwnCopy(const char* text) {
  size_t n = strlen(text);
  char* t = static_cast<char*>(MemAlloc(uint32_t(n + 1)));
  memcpy(t, text, n + 1);
  return t;
}

// Takes the pointer by reference to clear it, so DbfRelease can run after DbfClose without freeing
// the same text twice.
void FreeText(char*& t) {
  if (t) {
    MemFree(t);
    t = nullptr;
  }
}

// The base name of a file (no directory, no extension), at most 58
// characters: the alias of a table opened without one.
void BaseAlias(const char* file, char* out) {
  char name[kPathPartMax + 1];
  FileSplitPath(file, nullptr, nullptr, name, nullptr);
  size_t n = strlen(name);
  if (n > kNameMax) n = kNameMax;
  memcpy(out, name, n);
  out[n] = 0;
}

// The open record as given, with the file's base name (into alias) as the
// alias when it names none.
OpenRec WithAlias(const OpenRec* rec, char* alias) {
  OpenRec r = *rec;
  if (!r.alias || !r.alias[0]) {
    BaseAlias(r.file, alias);
    r.alias = alias;
  }
  return r;
}

// The window of an exclusive table: sized for about 64 KB of records, never
// more than one 16-bit transfer.
void WindowAlloc(DbfArea* a) {
  if (a->shared || a->recordLen == 0 || a->recordLen > 16384) return;
  // A record of 100 bytes gives room for 655 records, 65500 bytes. Keeping capacity times
  // recordLen within 65535 is what lets the window reads and flushes pass their sizes as uint16_t.
  // Tables that leave this function early work without a window, reading and writing single
  // records directly.
  uint32_t cap = 65535 / a->recordLen;
  if (cap < 2) return;
  a->window = static_cast<uint8_t*>(MemAlloc(cap * a->recordLen));
  a->windowCapacity = cap;
  a->windowFirst = 1;
  a->windowCount = 0;
  a->windowDirty = 0;
}

void WindowFree(DbfArea* a) {
  if (a->window) MemFree(a->window);
  a->window = nullptr;
  a->windowCapacity = a->windowCount = 0;
  a->windowDirty = 0;
}

// The range is half open: with windowFirst 1 and windowCount 655 it covers records 1 to 655. A
// window with a count of 0 contains no record, so DbfWindowDrop needs to reset only the count and
// the dirty flag.
inline bool InWindow(const DbfArea* a, uint32_t n) {
  return a->window && n >= a->windowFirst && n < a->windowFirst + a->windowCount;
}

void BufferBlank(DbfArea* a) {
  if (a->record) memset(a->record, ' ', a->recordLen);
}

}  // namespace

// ---- driver-internal operations ---------------------------------------------------

uint16_t DbfRaise(DbfArea* a, uint16_t genCode, uint16_t subCode, uint16_t flags, bool withOs, bool withFile) {
  // The system error code is fetched here, so a caller that passes withOs must raise directly
  // after the failed file call; another file operation in between could replace the code. Before
  // the area has its own fileName, the name comes from the last open or create attempt.
  ErrorInfo e = {};
  e.severity = 2;
  e.genCode = genCode;
  e.subCode = subCode;
  e.flags = flags;
  if (withOs) e.osCode = FileError();
  if (withFile) e.filename = a->fileName ? a->fileName : s_lastFile;
  return AreaRaise(&a->base, &e);
}

// Event numbers start at 1 while the array starts at 0. An empty slot or an item that is not a
// block is passed over silently. The block receives g_curArea, the current area's number, and not
// one taken from a.
void DbfEvent(DbfArea* a, int n) {
  Item* b = a->events[n - 1];
  if (b && b->type == IT_BLOCK) AreaEvalBlock(b, g_curArea);
}

// Methods that depend on the position call this first, because a parent's move may have left this
// area with a move still to make. It costs one test when nothing is pending. A nonzero status
// means the move failed and the caller must stop.
uint16_t DbfForce(DbfArea* a) {
  if (!a->pendingRelation) return 0;
  return AreaCall<am::Void>(&a->base, AM_RELATIONSFORCE);
}

// Writes one run from the lowest changed record to the window's end, unchanged records in between
// included. With windowFirst 1, windowCount 655, dirtyFirst 600 and 100-byte records, that is 56
// records, 5600 bytes, taken from offset 59900 of the window. The dirty flag goes down before the
// write, so an error handler that leads back here does not start the same write again.
uint16_t DbfWindowFlush(DbfArea* a) {
  if (!a->window || !a->windowDirty) return 0;
  uint32_t end = a->windowFirst + a->windowCount;
  uint32_t bytes = (end - a->dirtyFirst) * a->recordLen;
  const uint8_t* from = a->window + (a->dirtyFirst - a->windowFirst) * a->recordLen;
  a->windowDirty = 0;
  FileSeek(a->table, int32_t(RecordOffset(a, a->dirtyFirst)), 0);
  if (a->writer(a->table, from, uint16_t(bytes)) != bytes) return DbfRaise(a, EG_WRITE, 1011, 0, true, false);
  a->tableWritten = 1;
  return 0;
}

// Forgets the window's records together with changes not yet written. A caller that wants them
// kept must flush first, as DbfPack does; DbfZap drops them on purpose.
void DbfWindowDrop(DbfArea* a) {
  a->windowCount = 0;
  a->windowDirty = 0;
}

uint16_t DbfReadRecord(DbfArea* a) {
  uint32_t n = a->recNo;
  if (a->window) {
    if (!InWindow(a, n)) {
      // The refill below overwrites the window memory, so changed records still in it have to
      // reach the file first.
      if (uint16_t s = DbfWindowFlush(a)) return s;
      // Loads from record n up to the known end of the table, limited by the capacity: with 1000
      // records and n 950 it asks for 51. A record past the count still asks for 1, so the read
      // itself decides whether it exists.
      uint32_t want = a->recCount >= n ? a->recCount - n + 1 : 1;
      if (want > a->windowCapacity) want = a->windowCapacity;
      FileSeek(a->table, int32_t(RecordOffset(a, n)), 0);
      uint16_t got = a->reader(a->table, a->window, uint16_t(want * a->recordLen));
      // Only whole records count; a partial one at the end of the read is left out by the
      // division. If none is complete, the window stays empty and bufferValid is not set, so the
      // next access tries the file again.
      uint32_t records = got == 0xFFFF ? 0 : got / a->recordLen;
      a->windowFirst = n;
      a->windowCount = records;
      if (records == 0) return DbfRaise(a, EG_READ, 1010, 0, true, false);
    }
    memcpy(a->record, a->window + (n - a->windowFirst) * a->recordLen, a->recordLen);
  } else {
    FileSeek(a->table, int32_t(RecordOffset(a, n)), 0);
    if (a->reader(a->table, a->record, uint16_t(a->recordLen)) != a->recordLen)
      return DbfRaise(a, EG_READ, 1010, 0, true, false);
  }
  a->bufferValid = 1;
  a->onRecord = 1;
  // The first byte of each record is the deletion mark, '*' for deleted. That is why field offsets
  // start at 1.
  a->deleted = a->record[0] == '*';
  DbfEvent(a, DBF_EV_READ);
  return 0;
}

// Stores a record image under any record number, apart from the current position: DbfPack writes
// to a lower number than the one it has just read. With a window the bytes are only copied there
// and status 0 does not yet mean they are on disk; a write error can then appear at a later flush.
uint16_t DbfWriteRecordAt(DbfArea* a, uint32_t n, const uint8_t* bytes) {
  if (a->window) {
    if (!InWindow(a, n)) {
      // A record directly behind the window's last one is added to it, which lets a run of appends
      // collect into one write. With 655 records held at capacity 655, record 656 does not fit:
      // the window is flushed and starts again at 656 with a count of 1. The window must stay
      // without gaps, since flushes and lookups treat it as one run.
      bool extends = a->windowCount > 0 && n == a->windowFirst + a->windowCount &&
                     a->windowCount < a->windowCapacity;
      if (!extends) {
        if (uint16_t s = DbfWindowFlush(a)) return s;
        a->windowFirst = n;
        a->windowCount = 0;
      }
      ++a->windowCount;
    }
    memcpy(a->window + (n - a->windowFirst) * a->recordLen, bytes, a->recordLen);
    // Keeps the lowest changed record number, because the flush writes from there to the window's
    // end. The first change after a flush sets it anew, whatever value is left from before.
    if (!a->windowDirty || n < a->dirtyFirst) a->dirtyFirst = n;
    a->windowDirty = 1;
    a->tableWritten = 1;
    return 0;
  }
  FileSeek(a->table, int32_t(RecordOffset(a, n)), 0);
  if (a->writer(a->table, bytes, uint16_t(a->recordLen)) != a->recordLen)
    return DbfRaise(a, EG_WRITE, 1011, 0, true, false);
  a->tableWritten = 1;
  return 0;
}

uint16_t DbfWriteRecord(DbfArea* a) {
  uint16_t s = DbfWriteRecordAt(a, a->recNo, a->record);
  if (s) return s;
  DbfEvent(a, DBF_EV_WRITE);
  return 0;
}

// Works out the count from the file's length and not from the header, which may lag behind. With
// headerLen 98, recordLen 20 and a size of 159, it gets 61 / 20 = 3; the division drops the single
// end mark. The window is flushed first so that its appended records are part of the size. A
// failed seek or a file shorter than its header gives 0.
uint32_t DbfCountFromFile(DbfArea* a) {
  DbfWindowFlush(a);
  uint32_t size = FileSeek(a->table, 0, 2);
  if (size == 0xFFFFFFFFu || size < a->headerLen || a->recordLen == 0) return 0;
  return (size - a->headerLen) / a->recordLen;
}

// Updates only recCount, and only for shared tables, where other processes can add records. For an
// exclusive table the count in memory is the right one.
void DbfHeaderRefresh(DbfArea* a) {
  if (a->shared) a->recCount = DbfCountFromFile(a);
}

// Fills the header image in the area before writing it, so DbfInfo then reports the new values
// too. The year is stored as an offset: 2024 becomes 124. Bytes 28 and 29 are the only ones not
// set here and keep what was read from the file. recCount, headerLen, recordLen and hasMemo must
// be final before the call.
uint16_t DbfWriteHeader(DbfArea* a) {
  uint8_t* h = a->header;
  h[0] = a->hasMemo ? kDbfVersionMemo : kDbfVersion;
  OsTime t;
  OsLocalTime(&t);
  h[1] = uint8_t(t.year - 1900);
  h[2] = uint8_t(t.month);
  h[3] = uint8_t(t.day);
  Put32(h + 4, a->recCount);
  Put16(h + 8, a->headerLen);
  Put16(h + 10, a->recordLen);
  memset(h + 12, 0, 16);
  memset(h + 30, 0, 2);
  FileSeek(a->table, 0, 0);
  uint16_t w = a->writer(a->table, h, kDbfHeaderSize);
  a->headerStale = 0;
  a->tableWritten = 1;
  if (w != kDbfHeaderSize) return DbfRaise(a, EG_WRITE, 1011, 0, true, true);
  return 0;
}

// Puts the end mark where record recCount + 1 would begin: offset 158 for headerLen 98, recordLen
// 20 and 3 records. Pending window records go out first, so the data in front of the mark is
// complete. The second write relies on the position that the first one leaves, so the pair must
// stay together.
uint16_t DbfWriteEof(DbfArea* a) {
  if (uint16_t s = DbfWindowFlush(a)) return s;
  static const uint8_t eof = kDbfEofMark;
  FileSeek(a->table, int32_t(RecordOffset(a, a->recCount + 1)), 0);
  a->writer(a->table, &eof, 1);
  a->writer(a->table, &eof, 0);
  a->tableWritten = 1;
  return 0;
}

// ---- methods -----------------------------------------------------------------------

namespace {

// This method, DbfEof and DbfFound all carry out a waiting relation first, because that move is
// what sets the three flags. The output is filled even when the move fails, and the status reports
// the failure.
uint16_t DbfBof(AreaObj* area, uint16_t* out) {
  uint16_t s = DbfForce(D(area));
  *out = area->bof ? 1 : 0;
  return s;
}
uint16_t DbfEof(AreaObj* area, uint16_t* out) {
  uint16_t s = DbfForce(D(area));
  *out = area->eof ? 1 : 0;
  return s;
}
uint16_t DbfFound(AreaObj* area, uint16_t* out) {
  uint16_t s = DbfForce(D(area));
  *out = area->found ? 1 : 0;
  return s;
}

// On an empty table record 1 is beyond the count, so the move ends on the phantom record with bof
// and eof both set. The final call gets direction 1, so any further move goes forward; DbfGoBottom
// passes -1 for the opposite reason.
uint16_t DbfGoTop(AreaObj* area) {
  area->topFlag = 1;
  area->bottomFlag = 0;
  uint16_t s = AreaCall<am::GoToFn>(area, AM_GOTO, 1u);
  if (s) return s;
  return AreaCall<am::SkipFn>(area, AM_SKIPHIDDEN, 1);
}

uint16_t DbfGoBottom(AreaObj* area) {
  DbfArea* a = D(area);
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (s) return s;
  // The count must be renewed before it is passed on below. DbfGoTo refreshes it only for a number
  // above the known count, so going to an old recCount would stop short of records added by other
  // processes.
  DbfHeaderRefresh(a);
  area->topFlag = 0;
  area->bottomFlag = 1;
  s = AreaCall<am::GoToFn>(area, AM_GOTO, a->recCount);
  if (s) return s;
  return AreaCall<am::SkipFn>(area, AM_SKIPHIDDEN, -1);
}

uint16_t DbfGoToItem(AreaObj* area, Item* item) {
  if (item && (item->type & IM_NUMERIC))
    return AreaCall<am::GoToFn>(area, AM_GOTO, uint32_t(ItemGetLong(item)));
  return DbfRaise(D(area), EG_DATATYPE, 1020, 0, false, false);
}

uint16_t DbfSkipPhysical(AreaObj* area, int32_t n) {
  DbfArea* a = D(area);
  if (n != 0) {
    // The sum is made in 64 bits so it cannot wrap. From record 3, a skip of -5 gives -2, which
    // becomes 0 and leads to the phantom record; a target past the end lands there as well.
    int64_t target = int64_t(a->recNo) + n;
    if (target < 0) target = 0;
    return AreaCall<am::GoToFn>(area, AM_GOTO, uint32_t(target));
  }
  // A skip of 0 goes to the same record again, which commits changes and makes a real record be
  // read afresh. The move overwrites bof and eof, so both are put back afterwards.
  int32_t bof = area->bof, eof = area->eof;
  uint16_t s = AreaCall<am::GoToFn>(area, AM_GOTO, a->recNo);
  area->bof = bof;
  area->eof = eof;
  return s;
}

uint16_t DbfSkip(AreaObj* area, int32_t n) {
  DbfArea* a = D(area);
  if (uint16_t s = DbfForce(a)) return s;
  area->topFlag = area->bottomFlag = 0;
  // With deleted records hidden or a filter set, the target cannot be computed from the record
  // number alone, so the parent's skip does the work. Otherwise one direct move is enough.
  if (n == 0 || g_set.deleted || area->filterBlock)
    return TableCall<am::SkipFn>(g_dbfSuper, AM_SKIP, area, n);
  uint16_t s = AreaCall<am::SkipFn>(area, AM_SKIPPHYSICAL, n);
  // Skipping back past the first record has landed on the phantom record. The position is moved to
  // the top and bof set again, since DbfGoTo clears it: skip -5 from record 2 ends on record 1
  // with bof set.
  if (s == 0 && area->bof && n < 0) {
    s = AreaCall<am::Void>(area, AM_GOTOP);
    area->bof = 1;
  }
  // The phantom record sets bof and eof together, so the flag that does not match the direction is
  // cleared here.
  if (n < 0) area->eof = 0;
  if (n > 0) area->bof = 0;
  return s;
}

uint16_t DbfFieldSlots(AreaObj* area, uint16_t n) {
  DbfArea* a = D(area);
  uint16_t s = TableCall<am::FieldSlotsFn>(g_dbfSuper, AM_FIELDSLOTS, area, n);
  if (s) return s;
  if (a->fieldOffsets) MemFree(a->fieldOffsets);
  a->fieldOffsets = n ? static_cast<uint16_t*>(MemAllocZero(uint32_t(n) * 2)) : nullptr;
  return 0;
}

uint16_t DbfAddField(AreaObj* area, FieldRec* rec) {
  DbfArea* a = D(area);
  if (area->fieldCount >= area->fieldCapacity) return 0;  // nothing beyond the slots
  // The fixed lengths are set in a copy, which leaves the caller's record unchanged.
  FieldRec r = *rec;
  switch (r.type) {
    case IT_DATE: r.length = 8; break;
    case IT_LOGICAL: r.length = 1; break;
    case IT_MEMO: r.length = 10; break;
  }
  // A field starts where the record ended so far. With recordLen starting at 1 for the deletion
  // mark, a 10-character text, a date and a logical get the offsets 1, 11 and 19, and recordLen
  // ends at 20. The offset is stored before the parent adds the field, while fieldCount is still
  // this field's index.
  a->fieldOffsets[area->fieldCount] = uint16_t(a->recordLen);
  a->recordLen += r.length;
  return TableCall<am::AddFieldFn>(g_dbfSuper, AM_ADDFIELD, area, &r);
}

uint16_t DbfNew(AreaObj* area) {
  DbfArea* a = D(area);
  uint16_t s = Super(area, AM_NEW);
  if (s) return s;
  a->table = kNoFile;
  a->memo = kNoFile;
  a->madeFiles = 0;
  a->recordLen = 1;
  a->reader = FileRead;
  a->writer = FileWrite;
  return 0;
}

// Opens a file through the search, repeating while the area's Error method
// asks to try again. kNoFile after a refused or defaulted error (*status).
OsHandle OpenRetrying(DbfArea* a, const char* name, const char* ext, uint32_t mode, uint16_t subCode,
                      uint16_t* status) {
  ErrorInfo e = {};
  e.severity = 2;
  e.subCode = subCode;
  e.flags = EF_CANRETRY | EF_CANDEFAULT;
  for (;;) {
    OsHandle h = FileOpenSearch(name, ext, mode, nullptr, &e);
    // The name is copied to a static buffer that outlives this call, cut to 1023 characters if
    // needed. DbfOpenSteps and DbfCreate take the area's fileName from it after a successful open.
    if (e.filename) {
      strncpy(s_lastFile, e.filename, sizeof s_lastFile - 1);
      s_lastFile[sizeof s_lastFile - 1] = 0;
      e.filename = s_lastFile;
    }
    if (h != kNoFile) {
      *status = 0;
      return h;
    }
    uint16_t s = AreaRaise(&a->base, &e);
    // Status 1 from the error method means try again. A stop status goes to the caller unchanged,
    // and other values become 1, so a failed open is reported as nonzero even when the error was
    // defaulted.
    if (s != 1) {
      *status = s == kStatusStop ? s : 1;
      return kNoFile;
    }
  }
}

uint16_t DbfCorrupt(DbfArea* a) { return DbfRaise(a, EG_CORRUPTION, 1012, 0, true, true); }

// Moves the blocks prepared for the next open into this area, which then owns them until DbfClose
// frees them. Clearing the pending slots keeps another open from taking the same blocks.
void TakeEvents(DbfArea* a) {
  for (int i = 0; i < kDbfEventBlocks; ++i) {
    a->events[i] = g_pendingEvents[i];
    g_pendingEvents[i] = nullptr;
  }
}

// Reads the header, opens the memo file if there is one, builds the fields and then calls the
// parent's open. It returns on the first failure without undoing everything; DbfOpen answers a
// nonzero status by closing the area, and that releases the files and memory obtained so far.
uint16_t DbfOpenSteps(DbfArea* a, OpenRec* rec) {
  AreaObj* area = &a->base;
  a->shared = rec->shared;
  a->readOnly = rec->readOnly;
  uint32_t mode = (a->shared ? 0x10C0u : 0x1090u) | (a->readOnly ? 0u : uint32_t(FO_READWRITE));
  uint16_t s;
  a->table = OpenRetrying(a, rec->file, ".dbf", mode, 1001, &s);
  if (a->table == kNoFile) return s;
  a->fileName = OwnCopy(s_lastFile);
  if (a->reader(a->table, a->header, kDbfHeaderSize) != kDbfHeaderSize ||
      (a->header[0] != kDbfVersion && a->header[0] != kDbfVersionMemo))
    return DbfCorrupt(a);
  a->recordLen = Get16(a->header + 10);
  a->headerLen = Get16(a->header + 8);
  a->recCount = Get32(a->header + 4);
  // Remembered because adding the fields below builds up recordLen again from their lengths.
  uint32_t headerRecordLen = a->recordLen;
  if (a->headerLen < kDbfHeaderSize + 1 || headerRecordLen == 0) return DbfCorrupt(a);
  if (a->header[0] == kDbfVersionMemo) {
    a->hasMemo = 1;
    s = DbfMemoOpen(a, rec->file);
    if (s) return s == kStatusStop ? s : 1;
  }
  // The division ignores the terminator bytes after the descriptors. With 32-byte header and
  // descriptors, a headerLen of 98 gives 66 / 32 = 2 fields.
  uint32_t fields = (a->headerLen - kDbfHeaderSize) / kDbfFieldSize;
  // The slots come first because DbfAddField writes into the offset array allocated by this call.
  if ((s = AreaCall<am::FieldSlotsFn>(area, AM_FIELDSLOTS, uint16_t(fields)))) return s;
  uint32_t bytes = fields * kDbfFieldSize;
  uint8_t* desc = bytes ? static_cast<uint8_t*>(MemAlloc(bytes)) : nullptr;
  FileSeek(a->table, int32_t(kDbfHeaderSize), 0);
  if (bytes && a->reader(a->table, desc, uint16_t(bytes)) != bytes) {
    MemFree(desc);
    return DbfCorrupt(a);
  }
  a->recordLen = 1;
  for (uint32_t i = 0; i < fields; ++i) {
    const uint8_t* d = desc + i * kDbfFieldSize;
    char name[12];
    memcpy(name, d, 11);
    name[11] = 0;
    FieldRec f = {name, 0, 0, d[16], 0};
    switch (d[11]) {
      // Text fields use the byte that holds the decimals of a number as the high half of their
      // length: 44 and 1 mean 44 + 256 = 300 characters.
      case 'C': f.type = IT_STRING; f.length = Get16(d + 16); break;
      case 'N': f.type = IT_DOUBLE; f.decimals = d[17]; break;
      case 'D': f.type = IT_DATE; break;
      case 'L': f.type = IT_LOGICAL; break;
      case 'M': f.type = IT_MEMO; break;
      default:
        MemFree(desc);
        return DbfCorrupt(a);
    }
    if ((s = AreaCall<am::AddFieldFn>(area, AM_ADDFIELD, &f))) {
      MemFree(desc);
      return s;
    }
  }
  if (desc) MemFree(desc);
  // Fields that run past the record would be read beyond the buffer.
  if (a->recordLen > headerRecordLen) return DbfCorrupt(a);
  // The header's length wins over the sum of the fields. It may be larger, and records must be
  // stepped over and buffered by the length they really have in the file.
  a->recordLen = headerRecordLen;
  return TableCall<am::OpenFn>(g_dbfSuper, AM_OPEN, area, rec);
}

uint16_t DbfOpen(AreaObj* area, OpenRec* rec) {
  DbfArea* a = D(area);
  char alias[kNameMax + 1];
  OpenRec r = WithAlias(rec, alias);
  uint16_t s = DbfOpenSteps(a, &r);
  if (s) {
    AreaCall<am::Void>(area, AM_CLOSE);
    return s;
  }
  a->record = static_cast<uint8_t*>(MemAlloc(a->recordLen));
  a->bufferValid = 0;
  WindowAlloc(a);
  TakeEvents(a);
  DbfEvent(a, DBF_EV_OPEN);
  return AreaCall<am::Void>(area, AM_GOTOP);
}

uint16_t DbfCreate(AreaObj* area, OpenRec* rec) {
  DbfArea* a = D(area);
  char alias[kNameMax + 1];
  OpenRec r = WithAlias(rec, alias);
  uint16_t s = TableCall<am::OpenFn>(g_dbfSuper, AM_CREATE, area, &r);
  if (s) return s;
  uint16_t n = area->fieldCount;
  uint32_t bytes = uint32_t(n) * kDbfFieldSize;
  a->recCount = 0;
  // The file first, the descriptors' buffer after it, and that buffer is
  // given back before anything else may raise: an error of the create can
  // end the program from inside the error handler, and nothing allocated
  // here is then left behind.
  a->table = OpenRetrying(a, r.file, ".dbf", 0x1182, 1004, &s);
  bool created = a->table != kNoFile;
  if (created) {
    a->fileName = OwnCopy(s_lastFile);
    a->madeFiles = kMadeTable;
    uint8_t* desc = static_cast<uint8_t*>(MemAllocZero(bytes + 3));
    uint32_t recordLen = 1;
    for (uint16_t i = 0; i < n; ++i) {
      FieldBinding* f = &area->fields[i];
      uint8_t* d = desc + i * kDbfFieldSize;
      const char* fname = SymName(f->name);
      memcpy(d, fname, strnlen(fname, 10));
      uint16_t len = f->length, dec = f->decimals;
      switch (f->type) {
        case IT_STRING: d[11] = 'C'; d[16] = uint8_t(len); d[17] = uint8_t(len >> 8); break;
        case IT_INTEGER: case IT_DOUBLE: d[11] = 'N'; d[16] = uint8_t(len); d[17] = uint8_t(dec); break;
        case IT_LOGICAL: d[11] = 'L'; d[16] = 1; len = 1; break;
        case IT_DATE: d[11] = 'D'; d[16] = 8; len = 8; break;
        case IT_MEMO: d[11] = 'M'; d[16] = 10; len = 10; a->hasMemo = 1; break;
        default: d[11] = 'U'; d[16] = uint8_t(len); d[17] = uint8_t(dec); break;
      }
      recordLen += len;
    }
    desc[bytes] = kDbfHeaderEnd;
    desc[bytes + 1] = 0;
    desc[bytes + 2] = kDbfEofMark;
    a->recordLen = recordLen;
    a->headerLen = uint32_t(n) * kDbfFieldSize + kDbfHeaderSize + 2;
    FileSeek(a->table, int32_t(kDbfHeaderSize), 0);
    bool whole = a->writer(a->table, desc, uint16_t(bytes + 3)) == bytes + 3;
    MemFree(desc);
    s = DbfWriteHeader(a);
    if (s == 0 && !whole) s = DbfRaise(a, EG_WRITE, 1011, 0, true, true);
    if (s == 0 && a->hasMemo) s = DbfMemoCreate(a, r.file);
  }
  if (!created || s) {
    // Close removes the files made here (madeFiles); a file that could not
    // be created is one that was there before, or none, and stays as it is.
    AreaCall<am::Void>(area, AM_CLOSE);
    return s ? s : 1;
  }
  a->madeFiles = 0;
  a->record = static_cast<uint8_t*>(MemAlloc(a->recordLen));
  a->bufferValid = 0;
  WindowAlloc(a);
  return AreaCall<am::Void>(area, AM_GOTOP);
}

uint16_t DbfClose(AreaObj* area) {
  DbfArea* a = D(area);
  AreaCall<am::Void>(area, AM_RELATIONSCLEAR);
  uint16_t status = 0;
  if (a->table != kNoFile) {
    status = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
    AreaCall<am::UnlockFn>(area, AM_UNLOCK, 0u);
    if (a->headerStale) {
      // A shared table's header is rewritten under the header lock, with
      // the count the file's size gives.
      bool locked = a->shared && DbfHeaderLockForRewrite(a);
      if (locked || !a->shared) {
        DbfWriteHeader(a);
        DbfWriteEof(a);
      }
      if (locked) HeaderUnlock(a->table);
    }
    DbfWindowFlush(a);
    if (a->tableWritten) FileFlush(a->table);
    FileClose(a->table);
    a->table = kNoFile;
    if (a->memo != kNoFile) {
      if (a->memoWritten) FileFlush(a->memo);
      FileClose(a->memo);
      a->memo = kNoFile;
    }
  }
  if (a->fieldOffsets) MemFree(a->fieldOffsets);
  a->fieldOffsets = nullptr;
  if (a->record) MemFree(a->record);
  a->record = nullptr;
  a->bufferValid = 0;
  if (a->lockList) MemFree(a->lockList);
  a->lockList = nullptr;
  a->lockCount = a->lockCapacity = 0;
  WindowFree(a);
  // A create that did not finish: what it made goes, once closed.
  if ((a->madeFiles & kMadeTable) && a->fileName) FileDelete(a->fileName);
  if ((a->madeFiles & kMadeMemo) && a->memoName) FileDelete(a->memoName);
  a->madeFiles = 0;
  FreeText(a->fileName);
  FreeText(a->memoName);
  DbfEvent(a, DBF_EV_CLOSE);
  for (Item*& e : a->events)
    if (e) {
      CellFree(e);
      e = nullptr;
    }
  Super(area, AM_CLOSE);
  return status;
}

// Frees the memory only and does not touch the files. After DbfClose the pointers are already null
// and just the parent's release is left to do.
uint16_t DbfRelease(AreaObj* area) {
  DbfArea* a = D(area);
  if (a->fieldOffsets) MemFree(a->fieldOffsets);
  a->fieldOffsets = nullptr;
  if (a->record) MemFree(a->record);
  a->record = nullptr;
  WindowFree(a);
  FreeText(a->fileName);
  FreeText(a->memoName);
  return Super(area, AM_RELEASE);
}

// Brings changes down in stages: the record buffer into the window or file, then the header if it
// is stale, then the window, and last the system's buffers. A shared table's header is written
// only when its lock is granted; if not, headerStale stays set and a later flush or close tries
// again.
uint16_t DbfFlush(AreaObj* area) {
  DbfArea* a = D(area);
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (a->headerStale) {
    if (a->shared) {
      if (DbfHeaderLockForRewrite(a)) {
        DbfWriteHeader(a);
        HeaderUnlock(a->table);
      }
    } else {
      DbfWriteEof(a);
      DbfWriteHeader(a);
    }
  }
  DbfWindowFlush(a);
  if (a->tableWritten) {
    FileFlush(a->table);
    a->tableWritten = 0;
  }
  if (a->memoWritten && a->memo != kNoFile) {
    FileFlush(a->memo);
    a->memoWritten = 0;
  }
  return s;
}

uint16_t DbfRecordPrepareM(AreaObj* area) { return DbfRecordPrepare(area); }
uint16_t DbfRecordCommitM(AreaObj* area) { return DbfRecordCommit(area); }

uint16_t DbfAppendM(AreaObj* area, int32_t release) { return DbfAppend(area, release); }

// Sets the deletion flag of the current record, read and prepared for a
// change first; *marked tells whether there was a record (the phantom
// record has no flag).
uint16_t MarkDeleted(AreaObj* area, bool deleted, bool* marked) {
  DbfArea* a = D(area);
  *marked = false;
  if (uint16_t s = DbfForce(a)) return s;
  if (!a->onRecord) return 0;
  if (!a->bufferValid)
    if (uint16_t s = DbfReadRecord(a)) return s;
  if (!a->hot)
    if (uint16_t s = AreaCall<am::Void>(area, AM_RECORDPREPARE)) return s;
  a->record[0] = deleted ? '*' : ' ';
  a->deleted = deleted ? 1 : 0;
  *marked = true;
  return 0;
}

uint16_t DbfDelete(AreaObj* area) {
  bool marked;
  uint16_t s = MarkDeleted(area, true, &marked);
  if (marked) DbfEvent(D(area), DBF_EV_DELETE);
  return s;
}

uint16_t DbfRecall(AreaObj* area) {
  bool marked;
  return MarkDeleted(area, false, &marked);
}

// The phantom record needs no read: DbfGoTo has marked its blank buffer valid and cleared the
// deleted flag, so the answer is false.
uint16_t DbfDeleted(AreaObj* area, uint16_t* out) {
  DbfArea* a = D(area);
  *out = 0;
  if (uint16_t s = DbfForce(a)) return s;
  if (!a->bufferValid)
    if (uint16_t s = DbfReadRecord(a)) return s;
  *out = a->deleted ? 1 : 0;
  return 0;
}

// Hands out the area's own buffer, not a copy. Its contents change with the next move or read, and
// closing the area frees it.
uint16_t DbfRecordBuffer(AreaObj* area, uint8_t** out) {
  DbfArea* a = D(area);
  if (uint16_t s = DbfForce(a)) return s;
  if (!a->bufferValid)
    if (uint16_t s = DbfReadRecord(a)) return s;
  *out = a->record;
  return 0;
}

uint16_t DbfRecordReplace(AreaObj* area, const uint8_t* image) {
  DbfArea* a = D(area);
  if (!a->hot)
    if (uint16_t s = AreaCall<am::Void>(area, AM_RECORDPREPARE)) return s;
  // The image must be recordLen bytes long and in this table's layout, with the deletion mark in
  // byte 0; the deleted flag is then taken from that byte. The prepare step has to come first,
  // since it may load the old record into the same buffer.
  memcpy(a->record, image, a->recordLen);
  a->bufferValid = 1;
  a->deleted = a->record[0] == '*';
  return 0;
}

uint16_t DbfRecCount(AreaObj* area, uint32_t* count) {
  DbfArea* a = D(area);
  DbfHeaderRefresh(a);
  *count = a->recCount;
  return 0;
}

// The caller chooses the number type by the item it passes in; an item of another type is left
// unchanged.
uint16_t DbfRecNo(AreaObj* area, Item* item) {
  DbfArea* a = D(area);
  uint16_t s = DbfForce(a);
  if (item->type == IT_INTEGER) item->i = int32_t(a->recNo);
  else if (item->type == IT_DOUBLE) item->d = double(a->recNo);
  return s;
}

uint16_t DbfInfo(AreaObj* area, uint16_t code, Item* result) {
  DbfArea* a = area ? D(area) : nullptr;
  auto text = [result](const char* t) {
    ReturnCString(t);
    *result = *RETURN_ITEM;
  };
  // These answers do not need an open table, so they come before the test for a null area. Code 2
  // is the question that DbfCopyRecords puts to its target, and true allows whole records to be
  // copied.
  switch (code) {
    case 1: case 2: ItemSetLogical(result, true); return 0;
    case 9: text(".dbf"); return 0;
    case 101: text("3.19"); return 0;
  }
  if (!a) return TableCall<am::InfoFn>(g_dbfSuper, AM_INFO, area, code, result);
  switch (code) {
    // Codes 3, 4 and 7 are read from the header image, so they show the header as last read or
    // filled in for writing. For the date, 1900 is added back to the stored year: 124 gives 2024.
    case 3: ItemSetLong(result, Get16(a->header + 8)); return 0;
    case 4: ItemSetDate(result, DateEncode(a->header[3], a->header[2], uint16_t(a->header[1] + 1900))); return 0;
    case 7: ItemSetLong(result, Get16(a->header + 10)); return 0;
    case 8: {
      NewArray(a->lockCount);
      // The new array is held in its own cell while it is filled and released once the result has
      // it. Array positions start at 1, the lock list at 0.
      Item* array = CellNew(RETURN_ITEM);
      for (uint16_t i = 0; i < a->lockCount; ++i) {
        Item n;
        ItemSetLong(&n, int32_t(a->lockList[i]));
        ArraySetItem(array, i + 1u, &n);
      }
      *result = *array;
      CellFree(array);
      return 0;
    }
    case 20: ItemSetLogical(result, a->fileLocked); return 0;
    case 23: ItemSetLong(result, int32_t(a->table)); return 0;
    case 31: ItemSetLong(result, a->lockCount); return 0;
    case 32: ItemSetLogical(result, a->bufferValid); return 0;
    case 36: ItemSetLogical(result, a->shared); return 0;
  }
  return TableCall<am::InfoFn>(g_dbfSuper, AM_INFO, area, code, result);
}

// Reports the full DbfArea and not just AreaObj, because D() treats an area pointer as a DbfArea
// and the driver's fields have to fit behind it.
uint16_t DbfAreaSize(AreaObj*, uint16_t* size) {
  *size = uint16_t(sizeof(DbfArea));
  return 0;
}

uint16_t DbfDriverName(AreaObj*, char* buf) {
  strcpy(buf, "DBF");
  return 0;
}

// Moves the kept records down in place. With records 2 and 4 of 5 deleted, 3 is written to 2 and 5
// to 3, and the count becomes 3. The target number is never above the one being read, so no unread
// record is overwritten. The header is only marked stale; a later flush or close writes the new
// count and end mark.
uint16_t DbfPack(AreaObj* area) {
  DbfArea* a = D(area);
  if (a->shared) return DbfRaise(a, EG_SHARED, 1023, 0, false, false);
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (s) return s;
  a->headerStale = 1;
  uint32_t kept = 0, count = a->recCount;
  for (uint32_t j = 1; j <= count; ++j) {
    if ((s = AreaCall<am::GoToFn>(area, AM_GOTO, j))) return s;
    // The move only marks the buffer stale, so the read is made explicitly to get the deletion
    // mark and the bytes to copy.
    if ((s = DbfReadRecord(a))) return s;
    if (a->deleted) continue;
    ++kept;
    if (kept != j && (s = DbfWriteRecordAt(a, kept, a->record))) return s;
  }
  // The moved records must be in the file before the window is dropped. Dropping it is needed
  // because it can still hold records beyond the new count, which stays at the old value during
  // the loop so that DbfGoTo accepts each number.
  if ((s = DbfWindowFlush(a))) return s;
  DbfWindowDrop(a);
  a->recCount = kept;
  return AreaCall<am::GoToFn>(area, AM_GOTO, 1u);
}

uint16_t DbfZap(AreaObj* area) {
  DbfArea* a = D(area);
  if (a->shared) return DbfRaise(a, EG_SHARED, 1023, 0, false, false);
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (s) return s;
  // The commit above leaves nothing hot, so the following move cannot put a record back into the
  // dropped window.
  DbfWindowDrop(a);
  if ((s = AreaCall<am::GoToFn>(area, AM_GOTO, 0u))) return s;
  a->headerStale = 1;
  a->recCount = 0;
  // The move to 0 has set recNo from the old count. With recCount now 0, the phantom record is
  // number 1.
  a->recNo = 1;
  BufferBlank(a);
  if (a->hasMemo) return DbfMemoZap(a);
  return 0;
}

uint16_t DbfCopyRecords(AreaObj* area, TransferRec* r) {
  DbfArea* a = D(area);
  if (uint16_t s = DbfForce(a)) return s;
  // Whole records are copied only for equal structures without memo fields. A memo field holds
  // just a reference into this table's own memo file, which would mean nothing in the target.
  if ((r->flags & TR_SAMESTRUCT) && !a->hasMemo) {
    Item answer;
    ItemSetNil(&answer);
    AreaCall<am::InfoFn>(r->target, AM_INFO, uint16_t(2), &answer);
    if (answer.type == IT_LOGICAL && answer.i) r->flags |= TR_WHOLERECORDS;
  }
  return TableCall<am::TransferFn>(g_dbfSuper, AM_COPYRECORDS, area, r);
}

uint16_t DbfCopyRecord(AreaObj* area, TransferRec* r) {
  DbfArea* a = D(area);
  if (!(r->flags & TR_WHOLERECORDS)) return TableCall<am::TransferFn>(g_dbfSuper, AM_COPYRECORD, area, r);
  uint16_t s = AreaCall<am::AppendFn>(r->target, AM_APPEND, 1);
  if (s) return s;
  // Moving to a record does not load it, so the buffer has to be read before its image is handed
  // to the target.
  if (!a->bufferValid && (s = DbfReadRecord(a))) return s;
  if ((s = AreaCall<am::RecordReplaceFn>(r->target, AM_RECORDREPLACE, a->record))) return s;
  // The image already carries the '*' mark; this call also runs the target's own delete method,
  // which in this driver raises the delete event.
  if (a->deleted) s = AreaCall<am::Void>(r->target, AM_DELETE);
  return s;
}

// The resync comes first and leaves the relation pending, so this area takes up the parent's
// position at its next use.
uint16_t DbfChildAttach(AreaObj* area, RelationRec* rel) {
  AreaCall<am::RelationFn>(area, AM_CHILDRESYNC, rel);
  return TableCall<am::RelationFn>(g_dbfSuper, AM_CHILDATTACH, area, rel);
}

uint16_t DbfChildDetach(AreaObj* area, RelationRec* rel) {
  DbfArea* a = D(area);
  // A pending move still refers to this relation. It is carried out before the detach so that
  // pendingRelation does not keep a pointer to a relation that is gone.
  if (a->pendingRelation == rel) AreaCall<am::Void>(area, AM_RELATIONSFORCE);
  return TableCall<am::RelationFn>(g_dbfSuper, AM_CHILDDETACH, area, rel);
}

// Notes the relation instead of moving, so a parent can skip through many records while this area
// moves only when it is used. Changes are committed now, while the position is still the old one,
// and the notice is passed on to this area's own children.
uint16_t DbfChildResync(AreaObj* area, RelationRec* rel) {
  DbfArea* a = D(area);
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (s) return s;
  a->pendingRelation = rel;
  return AreaCall<am::Void>(area, AM_RESYNCCHILDREN);
}

uint16_t DbfRelationsForce(AreaObj* area) {
  DbfArea* a = D(area);
  RelationRec* rel = a->pendingRelation;
  if (!rel) return 0;
  // Cleared before the expression is evaluated, because that can use this area again and would
  // otherwise come back here through DbfForce without end.
  a->pendingRelation = nullptr;
  uint16_t s = AreaCall<am::RelationFn>(area, AM_RELATIONEVAL, rel);
  // Target 0 leads to the phantom record. It stays 0 when the parent is at its end, when the
  // evaluation fails or when its result is not a number.
  uint32_t target = 0;
  if (s == 0 && !rel->parent->eof && (area->result->type & IM_NUMERIC))
    target = uint32_t(ItemGetLong(area->result));
  s = AreaCall<am::GoToFn>(area, AM_GOTO, target);
  // The phantom record sets bof and eof. A child without a match shows eof and not found, so bof
  // is cleared again.
  area->found = D(area)->onRecord;
  area->bof = 0;
  return s;
}

uint16_t DbfFilterSet(AreaObj* area, FilterRec* f) {
  if (uint16_t s = DbfForce(D(area))) return s;
  return TableCall<am::FilterSetFn>(g_dbfSuper, AM_FILTERSET, area, f);
}

uint16_t DbfGoToM(AreaObj* area, uint32_t n) { return DbfGoTo(area, n); }
uint16_t DbfFieldGetM(AreaObj* area, uint16_t pos, Item* item) { return DbfFieldGet(area, pos, item); }
uint16_t DbfFieldPutM(AreaObj* area, uint16_t pos, Item* item) { return DbfFieldPut(area, pos, item); }
uint16_t DbfMemoLengthM(AreaObj* area, uint16_t pos, uint32_t* len) { return DbfMemoLength(area, pos, len); }

}  // namespace

// ---- positioning, hot and cold, appending, fields ----------------------------------------

uint16_t DbfGoTo(AreaObj* area, uint32_t n) {
  DbfArea* a = D(area);
  // The commit writes to recNo, so it must finish before recNo changes. If it fails, the area
  // stays where it is.
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (s) return s;
  // An explicit move replaces one still waiting from a relation.
  a->pendingRelation = nullptr;
  // The file's size is asked for only when n lies beyond the known count, since another process
  // may have appended that record. Moves within the count avoid the extra file call.
  if (a->shared && n > a->recCount) DbfHeaderRefresh(a);
  area->found = 0;
  if (n >= 1 && n <= a->recCount) {
    a->recNo = n;
    a->onRecord = 1;
    area->bof = area->eof = 0;
    // Nothing is read here. Skipping over records whose fields are not used therefore costs no
    // record read.
    a->bufferValid = 0;
  } else {
    // The phantom record is one past the last: with 3 records, going to 9 gives recNo 4 with bof
    // and eof set. Its buffer is blank and counts as valid, so field reads return empty values
    // without touching the file.
    a->recNo = a->recCount + 1;
    a->onRecord = 0;
    area->bof = area->eof = 1;
    a->deleted = 0;
    BufferBlank(a);
    a->bufferValid = 1;
  }
  DbfEvent(a, DBF_EV_GOTO);
  if (area->relations) return AreaCall<am::Void>(area, AM_RESYNCCHILDREN);
  return 0;
}

// Must succeed before the record buffer is changed. A shared table needs the file lock or a lock
// on the current record. The record is loaded if necessary, because the commit writes the whole
// buffer and would otherwise store bytes of another record around the changed field.
uint16_t DbfRecordPrepare(AreaObj* area) {
  DbfArea* a = D(area);
  bool allowed = !a->shared || a->fileLocked;
  for (uint16_t i = 0; !allowed && i < a->lockCount; ++i) allowed = a->lockList[i] == a->recNo;
  if (!allowed) return DbfRaise(a, EG_UNLOCKED, 1022, 0, false, false);
  if (a->readOnly) return DbfRaise(a, EG_READONLY, 1025, 0, false, false);
  if (!a->bufferValid)
    if (uint16_t s = DbfReadRecord(a)) return s;
  a->hot = 1;
  return 0;
}

uint16_t DbfRecordCommit(AreaObj* area) {
  DbfArea* a = D(area);
  if (a->hot) {
    // A failed write returns with hot still set, so the change stays pending and the move that
    // asked for the commit does not take place.
    if (uint16_t s = DbfWriteRecord(a)) return s;
    a->hot = 0;
    a->headerStale = 1;
    // The update event is for changes to existing records: one just appended, or one now marked
    // deleted, does not raise it.
    if (!a->appended && !a->deleted) DbfEvent(a, DBF_EV_UPDATE);
  }
  a->appended = 0;
  return 0;
}

uint16_t DbfAppend(AreaObj* area, int32_t releaseLocks) {
  DbfArea* a = D(area);
  uint16_t s = AreaCall<am::Void>(area, AM_RECORDCOMMIT);
  if (s) return s;
  if (a->readOnly) return DbfRaise(a, EG_READONLY, 1025, 0, false, false);
  a->pendingRelation = nullptr;
  if (a->shared) {
    // The header lock serialises appends: under it the count comes from the
    // file size and the new record is locked.
    if (releaseLocks && a->lockCount) RecordLocksRelease(a);
    bool granted;
    s = DbfAppendLock(a, &granted);
    // Without the lock nothing has been changed yet, so the area keeps its position and count.
    if (!granted) return s;
  }
  // Blanks also put a space into byte 0, so the new record starts as not deleted. With 10 records
  // it becomes number 11. It is marked hot, so an exclusive table gets it at the next commit,
  // together with the fields filled in by then.
  BufferBlank(a);
  a->bufferValid = 1;
  ++a->recCount;
  a->recNo = a->recCount;
  a->headerStale = 1;
  a->hot = 1;
  a->appended = 1;
  a->onRecord = 1;
  a->deleted = 0;
  area->eof = area->bof = area->found = 0;
  if (a->shared) {
    // Written at once, so that other processes see the longer file; the
    // write event runs after the header lock is given back.
    s = DbfWriteRecordAt(a, a->recNo, a->record);
    // The header lock is given back even when the write failed, or other processes could not
    // append.
    HeaderUnlock(a->table);
    if (s == 0) DbfEvent(a, DBF_EV_WRITE);
  }
  DbfEvent(a, DBF_EV_APPEND);
  return s;
}

// Field positions start at 0 here. The item is also an input: its width can replace the field's
// length when a number is read, and for text it must already be a string whose length limits the
// copy.
uint16_t DbfFieldGet(AreaObj* area, uint16_t pos, Item* item) {
  DbfArea* a = D(area);
  if (uint16_t s = DbfForce(a)) return s;
  if (pos >= area->fieldCount) return DbfRaise(a, EG_DATATYPE, 1020, 0, false, false);
  if (!a->bufferValid)
    if (uint16_t s = DbfReadRecord(a)) return s;
  FieldBinding* f = &area->fields[pos];
  const char* p = reinterpret_cast<const char*>(a->record + a->fieldOffsets[pos]);
  switch (f->type) {
    case IT_DOUBLE: case IT_INTEGER: {
      // A width given by the caller decides how many characters are parsed; 0 means the full field
      // length. The resulting item still gets the field's own length and decimals.
      double v = NumFromText(p, item->width ? item->width : f->length);
      ItemSetDouble(item, v, f->length, f->decimals);
      return 0;
    }
    case IT_DATE: {
      int32_t day = DateFromDigits(p, 8);
      ItemSetDate(item, day);
      return 0;
    }
    case IT_LOGICAL: {
      char c = p[0];
      ItemSetLogical(item, c == 'T' || c == 't' || c == 'Y' || c == 'y');
      return 0;
    }
    case IT_STRING: {
      if (!ItemIsString(item)) return DbfRaise(a, EG_DATATYPE, 1020, 0, false, false);
      uint32_t len = ItemStrLen(item);
      // The shorter of the two lengths is copied. With a 10-character field and a 4-character
      // string, 4 bytes are taken; a longer string keeps its remaining bytes as they were.
      if (len > f->length) len = f->length;
      memcpy(ItemStrText(item), p, len);
      return 0;
    }
    case IT_MEMO:
      return DbfMemoGet(a, pos, item);
  }
  return DbfRaise(a, EG_DATATYPE, 1020, 0, false, false);
}

uint16_t DbfFieldPut(AreaObj* area, uint16_t pos, Item* item) {
  DbfArea* a = D(area);
  if (uint16_t s = DbfForce(a)) return s;
  if (pos >= area->fieldCount) return DbfRaise(a, EG_DATATYPE, 1020, 0, false, false);
  // Writing to the phantom record is ignored and reported as success.
  if (!a->onRecord) return 0;
  if (!a->hot)
    if (uint16_t s = AreaCall<am::Void>(area, AM_RECORDPREPARE)) return s;
  FieldBinding* f = &area->fields[pos];
  char* p = reinterpret_cast<char*>(a->record + a->fieldOffsets[pos]);
  if (item->type & IM_HOLDSREF) item = ItemDeref(item);
  uint16_t t = item->type;
  if (ItemIsString(item)) {
    if (f->type == IT_STRING) {
      uint32_t len = ItemStrLen(item);
      if (len > f->length) len = f->length;
      // Longer text is cut to the field and shorter text filled up with blanks: "AB" in a field of
      // 5 is stored with three spaces, so nothing of the old value remains.
      memcpy(p, ItemStrText(item), len);
      memset(p + len, ' ', f->length - len);
      return 0;
    }
    if (f->type == IT_MEMO) return DbfMemoPut(a, pos, item);
  } else if (t == IT_LOGICAL) {
    if (f->type == IT_LOGICAL) {
      p[0] = item->i ? 'T' : 'F';
      return 0;
    }
  } else if (t == IT_INTEGER || t == IT_DOUBLE) {
    if (f->type == IT_DOUBLE || f->type == IT_INTEGER) {
      if (t == IT_INTEGER) NumFormatLong(p, item->i, f->length, f->decimals);
      else NumFormatDouble(item->d, f->length, f->decimals, p);
      // A '*' in the first place tells that the number did not fit. The formatted text is already
      // in the hot record buffer, so a defaulted error does not bring the old value back.
      if (f->length && p[0] == '*') return DbfRaise(a, EG_DATAWIDTH, 1021, EF_CANDEFAULT, false, false);
      return 0;
    }
  } else if (t == IT_DATE) {
    if (f->type == IT_DATE) {
      DateToDigits(p, item->i);
      return 0;
    }
  }
  // Value and field types that do not match end up here, for example a string given to a date
  // field. No conversion is tried.
  return DbfRaise(a, EG_DATATYPE, 1020, 0, false, false);
}

// A position out of range or a field that is not a memo gives length 0 with success, not an error
// as in DbfFieldGet.
uint16_t DbfMemoLength(AreaObj* area, uint16_t pos, uint32_t* len) {
  DbfArea* a = D(area);
  *len = 0;
  if (uint16_t s = DbfForce(a)) return s;
  if (!a->bufferValid)
    if (uint16_t s = DbfReadRecord(a)) return s;
  if (pos >= area->fieldCount || area->fields[pos].type != IT_MEMO) return 0;
  return DbfMemoLengthOf(a, pos, len);
}

// ---- the method table -------------------------------------------------------------------

uint16_t DbfGetFuncTable(uint16_t* count, AreaMethod* table) {
  *count = kAreaMethods;
  // With a null table only the number of methods is returned, so a caller can ask for the size
  // first.
  if (!table) return 0;
  // Slots not assigned below stay empty, which leaves those methods to the parent; AM_SKIPHIDDEN,
  // used by DbfGoTop and DbfGoBottom, is one of them. A new override needs its line here, or calls
  // through the table will not reach it.
  AreaMethod own[kAreaMethods] = {};
  own[AM_BOF] = AreaMethodOf(DbfBof);
  own[AM_EOF] = AreaMethodOf(DbfEof);
  own[AM_FOUND] = AreaMethodOf(DbfFound);
  own[AM_GOBOTTOM] = AreaMethodOf(DbfGoBottom);
  own[AM_GOTO] = AreaMethodOf(DbfGoToM);
  own[AM_GOTOITEM] = AreaMethodOf(DbfGoToItem);
  own[AM_GOTOP] = AreaMethodOf(DbfGoTop);
  own[AM_SKIP] = AreaMethodOf(DbfSkip);
  own[AM_SKIPPHYSICAL] = AreaMethodOf(DbfSkipPhysical);
  own[AM_ADDFIELD] = AreaMethodOf(DbfAddField);
  own[AM_APPEND] = AreaMethodOf(DbfAppendM);
  own[AM_DELETE] = AreaMethodOf(DbfDelete);
  own[AM_DELETED] = AreaMethodOf(DbfDeleted);
  own[AM_FLUSH] = AreaMethodOf(DbfFlush);
  own[AM_RECORDBUFFER] = AreaMethodOf(DbfRecordBuffer);
  own[AM_FIELDGET] = AreaMethodOf(DbfFieldGetM);
  own[AM_MEMOLENGTH] = AreaMethodOf(DbfMemoLengthM);
  own[AM_RECORDCOMMIT] = AreaMethodOf(DbfRecordCommitM);
  own[AM_RECORDPREPARE] = AreaMethodOf(DbfRecordPrepareM);
  own[AM_RECORDREPLACE] = AreaMethodOf(DbfRecordReplace);
  own[AM_FIELDPUT] = AreaMethodOf(DbfFieldPutM);
  own[AM_RECALL] = AreaMethodOf(DbfRecall);
  own[AM_RECCOUNT] = AreaMethodOf(DbfRecCount);
  own[AM_RECNO] = AreaMethodOf(DbfRecNo);
  own[AM_FIELDSLOTS] = AreaMethodOf(DbfFieldSlots);
  own[AM_CLOSE] = AreaMethodOf(DbfClose);
  own[AM_CREATE] = AreaMethodOf(DbfCreate);
  own[AM_INFO] = AreaMethodOf(DbfInfo);
  own[AM_NEW] = AreaMethodOf(DbfNew);
  own[AM_OPEN] = AreaMethodOf(DbfOpen);
  own[AM_RELEASE] = AreaMethodOf(DbfRelease);
  own[AM_AREASIZE] = AreaMethodOf(DbfAreaSize);
  own[AM_DRIVERNAME] = AreaMethodOf(DbfDriverName);
  own[AM_PACK] = AreaMethodOf(DbfPack);
  own[AM_SORT] = AreaMethodOf(DbfSort);
  own[AM_COPYRECORDS] = AreaMethodOf(DbfCopyRecords);
  own[AM_COPYRECORD] = AreaMethodOf(DbfCopyRecord);
  own[AM_ZAP] = AreaMethodOf(DbfZap);
  own[AM_CHILDDETACH] = AreaMethodOf(DbfChildDetach);
  own[AM_CHILDATTACH] = AreaMethodOf(DbfChildAttach);
  own[AM_CHILDRESYNC] = AreaMethodOf(DbfChildResync);
  own[AM_RELATIONSFORCE] = AreaMethodOf(DbfRelationsForce);
  own[AM_FILTERSET] = AreaMethodOf(DbfFilterSet);
  own[AM_LOCK] = AreaMethodOf(DbfLock);
  own[AM_UNLOCK] = AreaMethodOf(DbfUnlock);
  return DriverBuildTable(table, nullptr, g_dbfSuper, own);
}
