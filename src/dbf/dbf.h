// The DBF driver: tables in DBF files (a 32-byte header, one 32-byte
// descriptor per field, then fixed-length records), the DBF part of the area
// object, and the driver-internal operations that the lock, memo and index
// layers plug into. Layer: dbf (calls rdd/, core/, errors/, builtins/ for
// number and date text, os/ for files).
//
// Area states and the function of each transition:
//   new        [DbfNew: handles -1, record length 1]
//   -> open    [DbfOpen / DbfCreate: files open, fields known, buffer
//               allocated, then GoTop]
//   -> on a record or on the phantom record count + 1 [DbfGoTo]
//   -> hot     [DbfRecordPrepare: the buffer holds changes not yet written]
//   -> cold    [DbfRecordCommit: the buffer written by DbfWriteRecord]
//   -> closed  [DbfClose: header rewritten when stale, files closed]
//   -> released [DbfRelease]
//
// Record buffer invariants:
//   - bufferValid: the buffer holds the current record's bytes (read by
//     DbfReadRecord, or blanks on the phantom record and after an append);
//   - hot implies bufferValid and onRecord;
//   - a hot record is written before the area moves, flushes or closes.
//
// Exclusive tables keep a window of consecutive records in memory (read
// ahead while scanning, written behind while appending); the window is
// written out before anything else touches the file (flush, close, header
// rewrites, pack, zap) and is never used by a shared table, whose records
// travel one at a time so that other processes see every change.
//
// Plug-in points for shared use: DbfRecordPrepare (the record or file lock
// decides whether a change may start), DbfAppend (the header lock serialises
// appends in a shared table), DbfHeaderRefresh (the count re-read from the
// file size under the header lock) and the memo hooks of FieldGet, FieldPut
// and MemoLength for "M" fields (DbfMemoGet, DbfMemoPut, DbfMemoLength).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/item.h"
#include "os/os.h"
#include "rdd/rdd.h"

// File layout.
constexpr uint32_t kDbfHeaderSize = 32;
constexpr uint32_t kDbfFieldSize = 32;
constexpr uint8_t kDbfVersion = 0x03;
constexpr uint8_t kDbfVersionMemo = 0x83;
constexpr uint8_t kDbfHeaderEnd = 0x0D;
constexpr uint8_t kDbfEofMark = 0x1A;

// The 32-byte field descriptor as stored.
struct DbfFieldDesc {
  char name[11];         // 0 upper case, NUL-terminated, NUL-padded
  char type;             // 11 'C', 'D', 'L', 'M', 'N'
  uint8_t offset[4];     // 12 zero when written here (other tools store the offset)
  uint8_t length;        // 16 ("C": the low byte of the length)
  uint8_t decimals;      // 17 ("C": the high byte of the length)
  uint8_t zero[14];      // 18
};
static_assert(sizeof(DbfFieldDesc) == 32 && offsetof(DbfFieldDesc, length) == 16);

using DbfReader = uint16_t (*)(OsHandle h, void* buf, uint16_t count);
using DbfWriter = uint16_t (*)(OsHandle h, const void* buf, uint16_t count);

constexpr int kDbfOrderMax = 15;
constexpr int kDbfEventBlocks = 8;
// Event blocks, by number from 1.
enum : int {
  DBF_EV_OPEN = 1, DBF_EV_CLOSE = 2, DBF_EV_APPEND = 3, DBF_EV_UPDATE = 4, DBF_EV_DELETE = 5,
  DBF_EV_READ = 6, DBF_EV_WRITE = 7, DBF_EV_GOTO = 8,
};

// The area object of a DBF table: the base part, then the DBF part.
struct DbfArea {
  AreaObj base;
  uint8_t header[kDbfHeaderSize];  // the file header as read or about to be written
  uint16_t* fieldOffsets;          // one per field: its offset in the record
  uint32_t headerLen;
  uint32_t recordLen;
  uint32_t recCount;               // as far as this area knows
  uint32_t recNo;                  // 1..count, or count + 1 (the phantom record)
  OsHandle table;                  // -1 when closed
  int32_t hasMemo;
  OsHandle memo;                   // -1 when none
  int32_t shared;
  int32_t readOnly;
  int32_t onRecord;                // the current record exists (not the phantom)
  int32_t deleted;                 // deletion flag of the buffer (valid with it)
  int32_t fileLocked;              // this area holds the file lock
  uint32_t* lockList;              // record locks held, in the order taken
  uint16_t lockCount;
  int32_t headerStale;             // the header on disk must be rewritten
  int32_t hot;                     // the buffer holds changes not yet written
  int32_t appended;                // the current record is a fresh append
  uint8_t* record;                 // record-length bytes
  int32_t bufferValid;
  RelationRec* pendingRelation;    // the area must be positioned from it first
  uint16_t curOrder;               // for the index driver
  uint16_t orderCount;
  void* orders[kDbfOrderMax];
  int32_t tableWritten;
  int32_t memoWritten;
  DbfReader reader;                // FileRead (set by New)
  DbfWriter writer;                // FileWrite (set by New)
  Item* events[kDbfEventBlocks];   // cells taken at open, or null

  // Kept by this implementation beyond the file's own state.
  uint16_t lockCapacity;           // entries allocated in lockList
  char* fileName;                  // full path of the open table (owned)
  char* memoName;                  // full path of the memo file (owned), or null
  uint8_t* window;                 // exclusive tables: records kept in memory
  uint32_t windowFirst;            // record number of the window's first record
  uint32_t windowCount;            // records in the window
  uint32_t windowCapacity;         // records the window holds
  int32_t windowDirty;             // records of the window not yet written
  uint32_t dirtyFirst;             // the first dirty record (with windowDirty)
  // The files a create in progress has made (kMadeTable, kMadeMemo): Close
  // removes them, so a create that fails, or whose error ends the program,
  // leaves none of them behind. Cleared once the table is whole.
  uint32_t madeFiles;
};
constexpr uint32_t kMadeTable = 1, kMadeMemo = 2;
static_assert(offsetof(DbfArea, base) == 0);

inline DbfArea* AsDbf(AreaObj* a) { return reinterpret_cast<DbfArea*>(a); }

// The DBF driver's own methods (filled into positions by DbfGetFuncTable)
// and its parent copy (the default table as it was when the table was
// built). The index driver calls DBF's implementation through its own
// parent copy.
extern AreaMethod g_dbfSuper[kAreaMethods];
uint16_t DbfGetFuncTable(uint16_t* count, AreaMethod* table);

// ---- driver-internal operations ------------------------------------------------

// Raises a DBF error: severity 2, the genCode, subCode and flags given, the
// last OS error when withOs, the table's file name when withFile; through the
// area's Error method. Returns its status.
uint16_t DbfRaise(DbfArea* a, uint16_t genCode, uint16_t subCode, uint16_t flags, bool withOs,
                  bool withFile);
// Reads the current record into the buffer (1010 on a short read).
uint16_t DbfReadRecord(DbfArea* a);
// Writes the buffer at the current record (1011 on a short write).
uint16_t DbfWriteRecord(DbfArea* a);
// Writes record n (1-based) from bytes, through the window when exclusive.
uint16_t DbfWriteRecordAt(DbfArea* a, uint32_t n, const uint8_t* bytes);
// Writes the window's dirty records to the file; 0 or the error's status.
uint16_t DbfWindowFlush(DbfArea* a);
// Forgets the window (after the file changed under it: pack, zap).
void DbfWindowDrop(DbfArea* a);
// (file size - header length) / record length, rounded down.
uint32_t DbfCountFromFile(DbfArea* a);
// Builds the header image (version, today, count, lengths) and writes it at
// offset 0; clears header stale and marks the table written.
uint16_t DbfWriteHeader(DbfArea* a);
// Shared tables: the count re-read from the file size (the lock layer takes
// the header lock around it where the protocol asks).
void DbfHeaderRefresh(DbfArea* a);
// Writes the end-of-file mark after the last record and cuts the file there.
uint16_t DbfWriteEof(DbfArea* a);
// Evaluates event block n (1..8) if present; its result is ignored.
void DbfEvent(DbfArea* a, int n);
// Calls RelationsForce when a relation is pending; its status.
uint16_t DbfForce(DbfArea* a);

// The DBF methods other layers call directly (or through the parent copy).
uint16_t DbfGoTo(AreaObj* area, uint32_t n);
uint16_t DbfRecordCommit(AreaObj* area);
uint16_t DbfRecordPrepare(AreaObj* area);
uint16_t DbfAppend(AreaObj* area, int32_t releaseLocks);
uint16_t DbfFieldGet(AreaObj* area, uint16_t pos, Item* item);
uint16_t DbfFieldPut(AreaObj* area, uint16_t pos, Item* item);
uint16_t DbfMemoLength(AreaObj* area, uint16_t pos, uint32_t* len);

// ---- memo hooks (DBT files) ---------------------------------------------------------

// Reads the memo of field pos of the current record into item (a memo string
// prepared by the caller of its MemoLength); writes item as the memo of
// field pos; tells the length of the memo's text (dbf/memo_fields.cpp).
uint16_t DbfMemoGet(DbfArea* a, uint16_t pos, Item* item);
uint16_t DbfMemoPut(DbfArea* a, uint16_t pos, Item* item);
uint16_t DbfMemoLengthOf(DbfArea* a, uint16_t pos, uint32_t* len);
// Opens / creates the memo file of a table being opened / created; 0 or the
// status of the error raised (the table is closed by the caller).
uint16_t DbfMemoOpen(DbfArea* a, const char* tableName);
uint16_t DbfMemoCreate(DbfArea* a, const char* tableName);
// Zap: the memo file back to its empty header.
uint16_t DbfMemoZap(DbfArea* a);
