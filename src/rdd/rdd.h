// The database driver core: the records callers hand to the area methods,
// the typed signatures of every method position, the default method table
// that every driver inherits, the driver registry (drivers found by name,
// loaded on first use, reference-counted by the areas that use them) and the
// driver modules linked into the program.
// Layer: rdd (calls core/, vm/ for evaluating blocks, errors/, macro/ for
// Compile, builtins/settings for the deleted filter and the exclusive
// setting). Drivers (dbf/, ntx/) build on this header.
//
// Driver life cycle (per registry record):
//   registered (no module, no table)
//     -> loaded     [DriverLoad: module attached, table built by GETFUNCTABLE]
//     -> in use     [DriverAcquire: one reference per open work area]
//     -> unloaded   [DriverReleaseTable / DriverReleaseName reaching 0, or
//                    the stop event: DriverUnload calls WEP, frees the table]
//   An unloaded driver is loaded again (its table rebuilt) by the next load.
//
// Method tables are built by copying the parent's table (the default table
// for a driver without a parent) into the new table and into the driver's
// own parent copy, then laying the driver's own non-null entries over it.
// A driver's methods reach their parent's implementation only through that
// parent copy, never through their own table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "builtins/areaops.h"
#include "core/item.h"
#include "rdd/area.h"

struct ErrorInfo;

// ---- records handed to the methods -----------------------------------------

// Field record (AddField).
struct FieldRec {
  const char* name;    // 0 NUL-terminated
  uint16_t type;       // 4 item type code
  uint16_t floatMark;  // 6 'F' or 0
  uint16_t length;     // 8
  uint16_t decimals;   // 10
};
static_assert(sizeof(FieldRec) == 12);

// Open record (Open, Create).
struct OpenRec {
  uint16_t area;       // 0
  const char* file;    // 4
  const char* alias;   // 8 or null
  int32_t shared;      // 12
  int32_t readOnly;    // 16
};
static_assert(sizeof(OpenRec) == 20 && offsetof(OpenRec, shared) == 12);

// Evaluation record (EvalScope); every entry may be null.
struct EvalRec {
  Item* block;
  Item* forBlock;
  Item* whileBlock;
  Item* next;
  Item* record;
  Item* rest;
};
static_assert(sizeof(EvalRec) == 24);

// Transfer record (CopyRecords, CopyRecord).
enum : uint16_t { TR_SAMESTRUCT = 1, TR_WHOLERECORDS = 2 };
struct FieldPair {
  uint16_t source;  // 0-based field positions
  uint16_t target;
};
struct TransferRec {
  AreaObj* target;
  Item* forBlock;
  Item* whileBlock;
  Item* next;
  Item* record;
  Item* rest;
  uint16_t flags;
  uint16_t pairCount;
  FieldPair* pairs;
};
static_assert(sizeof(TransferRec) == 32 && offsetof(TransferRec, flags) == 24);

// Scope record (ScopeSet): seven item addresses, each may be null.
struct ScopeRec {
  Item* items[7];
};

// Filter record (FilterSet).
struct FilterRec {
  Item* block;
  Item* text;
};

// Relation record: owned by the parent area, its items are cells.
struct RelationRec {
  Item* block;
  Item* text;
  AreaObj* parent;
  AreaObj* child;
  RelationRec* next;
};

// Relation-setting record (RelationAdd).
struct RelationSetRec {
  Item* block;
  Item* text;
  AreaObj* parent;
  AreaObj* child;
};

// Buffer sizes the callers of DriverName and FieldName provide.
constexpr uint16_t kDriverNameBuf = 59;
constexpr uint16_t kFieldNameMax = 10;

// ---- typed signatures of the positions ---------------------------------------

namespace am {
using Void = uint16_t (*)(AreaObj*);
using OutLogical = uint16_t (*)(AreaObj*, uint16_t* out);           // 0, 1, 2, 15
using GoToFn = uint16_t (*)(AreaObj*, uint32_t rec);                 // 4
using ItemFn = uint16_t (*)(AreaObj*, Item* item);                   // 5, 31, 80
using SeekFn = uint16_t (*)(AreaObj*, int32_t soft, Item* key, int32_t last);  // 7
using SkipFn = uint16_t (*)(AreaObj*, int32_t count);                // 8, 9, 10
using AddFieldFn = uint16_t (*)(AreaObj*, FieldRec* rec);            // 11
using AppendFn = uint16_t (*)(AreaObj*, int32_t releaseLocks);       // 12
using DefineFieldsFn = uint16_t (*)(AreaObj*, Item* structure);      // 13
using FieldCountFn = uint16_t (*)(AreaObj*, uint16_t* count);        // 16
using FieldInfoFn = uint16_t (*)(AreaObj*, uint16_t n, uint16_t code, Item* result);  // 18
using FieldNameFn = uint16_t (*)(AreaObj*, uint16_t n, char* buf);   // 19
using RecordBufferFn = uint16_t (*)(AreaObj*, uint8_t** out);        // 21
using FieldGetFn = AreaFieldGetFn;                                   // 22
using MemoLengthFn = AreaMemoLengthFn;                               // 23
using RecordReplaceFn = uint16_t (*)(AreaObj*, const uint8_t* image);  // 26
using FieldPutFn = AreaFieldPutFn;                                   // 27
using RecCountFn = uint16_t (*)(AreaObj*, uint32_t* count);          // 29
using RecordInfoFn = uint16_t (*)(AreaObj*, Item* id, uint16_t code, Item* result);  // 30
using FieldSlotsFn = uint16_t (*)(AreaObj*, uint16_t count);         // 32
using BufferFn = uint16_t (*)(AreaObj*, char* buf);                  // 33, 41, 72
using OpenFn = uint16_t (*)(AreaObj*, OpenRec* rec);                 // 35, 38
using InfoFn = uint16_t (*)(AreaObj*, uint16_t code, Item* result);  // 36
using AreaSizeFn = uint16_t (*)(AreaObj*, uint16_t* size);           // 40
using EvalScopeFn = uint16_t (*)(AreaObj*, EvalRec* rec);            // 42
using TransferFn = uint16_t (*)(AreaObj*, TransferRec* rec);         // 46, 47
using RelationFn = uint16_t (*)(AreaObj*, RelationRec* rel);         // 49, 50, 51, 56
using RelationAreaFn = uint16_t (*)(AreaObj*, uint16_t n, uint16_t* area);  // 55
using RelationTextFn = uint16_t (*)(AreaObj*, uint16_t n, char* buf);       // 57
using RelationAddFn = uint16_t (*)(AreaObj*, RelationSetRec* rec);          // 58
using FilterSetFn = uint16_t (*)(AreaObj*, FilterRec* rec);          // 74
using ScopeSetFn = uint16_t (*)(AreaObj*, ScopeRec* rec);            // 75
using CompileFn = uint16_t (*)(AreaObj*, const char* text);          // 78
using ErrorFn = uint16_t (*)(AreaObj*, ErrorInfo* info);             // 79
using LockFn = uint16_t (*)(AreaObj*, AreaLockRec* rec);             // 82
using UnlockFn = uint16_t (*)(AreaObj*, uint32_t rec);               // 83
}  // namespace am

// A call through an area's own table at a position, with that position's
// signature: AreaCall<am::SkipFn>(area, AM_SKIP, 1). The area counts as
// busy until the method returns (g_areaBusy).
template <class Fn, class... A>
inline uint16_t AreaCall(AreaObj* area, uint16_t pos, A... args) {
  AreaBusyMark busy(area);
  return reinterpret_cast<Fn>(area->methods[pos])(area, args...);
}
// The same through another table (a driver's parent copy).
template <class Fn, class... A>
inline uint16_t TableCall(AreaMethod* table, uint16_t pos, AreaObj* area, A... args) {
  return reinterpret_cast<Fn>(table[pos])(area, args...);
}

// ---- the default method table -----------------------------------------------

// The built-in table every driver inherits from (92 entries, each filled).
extern AreaMethod g_defaultMethods[kAreaMethods];
// The size of the base part (the default AreaSize).
constexpr uint16_t kAreaBaseSize = uint16_t(sizeof(AreaObj));

// Raises the unsupported-operation error (genCode 30) through the area's
// Error method; the default of every position without an implementation.
uint16_t AreaUnsupported(AreaObj* area);
// Raises an error through the area's Error method (subsystem "DBCMD" for the
// alias errors of the base open, the driver's name when the info has none).
uint16_t AreaRaise(AreaObj* area, ErrorInfo* info);
// Evaluates a block item with no arguments, area n current for the call;
// the status of the evaluation, the value in the return item.
uint16_t AreaEvalBlock(const Item* block, uint16_t n);

// Reads field pos (0-based) of area into out, prepared from the descriptor
// as the virtual machine prepares a field read.
uint16_t AreaFieldRead(AreaObj* area, uint16_t pos, Item* out);

// The pending event blocks of the next table to be opened (cells or null);
// an Open takes all eight into its area and empties them.
constexpr int kEventBlocks = 8;
extern Item* g_pendingEvents[kEventBlocks];

// Closes and releases every area 1..255 in use, then selects area 1.
void AreaCloseAll();

// ---- the driver registry ------------------------------------------------------

using GetFuncTableFn = uint16_t (*)(uint16_t* count, AreaMethod* table);
using WepFn = uint16_t (*)(uint16_t zero);
using DriverEntryFn = uint16_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);

// A driver module linked into the program: its name, its entry function,
// GETFUNCTABLE first and an optional WEP.
struct DriverModule {
  const char* name;          // upper case
  DriverEntryFn entry;       // called once when the module is attached
  uint16_t methodCount;      // 1 or 2
  const char* method1Name;   // "GETFUNCTABLE"
  void* method1;
  const char* method2Name;   // "WEP" or null
  void* method2;
};

// A driver record of the registry.
struct DriverRec {
  char name[60];              // upper-cased, trimmed, at most 58 significant
  uint16_t kind;
  const DriverModule* module;  // set when attached
  uint16_t references;
  AreaMethod* table;          // allocated and filled at first load
};

constexpr int kDriverMax = 32;
extern DriverRec g_drivers[kDriverMax];
extern int8_t g_driverCount;

// The driver module table (static, in link order) and its length.
extern const DriverModule* const g_driverModules[];
extern const uint32_t g_driverModuleCount;

// Status of DriverLoad.
enum : uint16_t {
  DL_OK = 0, DL_UNREGISTERED = 1, DL_NOMODULE = 4, DL_NOGETFUNC = 5, DL_GETFUNCFAILED = 6,
  DL_NOTREGISTERED = 7, DL_PARENTFAILED = 8,
};

// The registry's name rule: trailing blanks removed within the first 58
// characters, cut at 58, a..z upper-cased, into out (60 bytes).
void DriverNameRule(const char* name, char* out);
DriverRec* DriverFind(const char* name);
uint16_t DriverLoad(const char* name, DriverRec** out);
uint16_t DriverAcquire(const char* name, AreaMethod** table);
void DriverReleaseTable(AreaMethod* table);
uint16_t DriverReleaseName(const char* name);
void DriverUnload(DriverRec* rec);
bool ModuleUsable(const char* name);
// Builds a driver's method table: copies the parent's table (the default
// table when parent is null) into table and into parentCopy, then lays the
// non-null entries of own over it. 8 when the parent cannot be loaded.
uint16_t DriverBuildTable(AreaMethod* table, const char* parent, AreaMethod* parentCopy,
                          const AreaMethod* own);

// The default driver name (null when none is set).
extern char* g_defaultDriver;
// The default driver for queries without an area: the default name, else
// "DBFNTX" (registered with kind 1, else internal error 9006).
const char* DriverDefaultForQuery();

// The database layer's start (0x510B) and stop (0x510C) events.
void RddEvent(uint32_t event);
bool RddStarted();
