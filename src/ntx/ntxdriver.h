// The DBFNTX driver: the DBF driver with NTX orders. Its own methods (laid
// over the DBF table by NtxGetFuncTable), the records its index methods take,
// the order condition of the next creation, and the internal operations the
// index functions and key maintenance use. Layer: ntx (calls dbf/, rdd/).
//
// Orders of an area live in the DBF part: orderCount handles in orders[0..),
// curOrder the controlling one (1-based, 0 = physical order). Every method
// that reads or moves through an order first brings the records up to date
// (NtxCommit), and for a shared order holds the index lock around its page
// reads.
#pragma once
#include <cstdint>

#include "core/item.h"
#include "dbf/dbfntx.h"
#include "ntx/ntx.h"
#include "rdd/rdd.h"

struct DbfArea;

// Order-list record (IndexOpen, IndexSelect) and order-info record
// (IndexInfo): the index file name, the order (a name or a number, or null
// for the controlling order), the result item (set to null for no answer),
// and for IndexInfo the new value, when one is given.
struct NtxOrderListRec {
  Item* bag;
  Item* order;
  Item* result;
  Item* value;
};

// Order-creation record (IndexCreate).
struct NtxCreateRec {
  void* unused;
  const char* fileName;   // required
  const char* orderName;  // or null
  uint8_t unique;
  Item* keyBlock;         // or null: the key text is compiled
  Item* keyText;          // string item
};

// Order information codes.
enum : uint16_t {
  OI_FOR = 1, OI_KEY = 2, OI_POSITION = 3, OI_NAME = 5, OI_NUMBER = 6, OI_FILE = 7, OI_EXT = 8,
  OI_KEYCOUNT = 26, OI_SCOPETOP = 39, OI_SCOPEBOTTOM = 40, OI_SCOPETOPCLEAR = 41,
  OI_SCOPEBOTTOMCLEAR = 42,
};

// The conditions of the next index creation (IndexCondition), one per
// process; consumed and cleared by the next IndexCreate or IndexRebuild.
struct NtxCondition {
  bool set;
  char* forText;
  Item* forBlock;     // cells, or null
  Item* whileBlock;
  Item* evalBlock;
  int32_t evalStep;
  int32_t start;
  int32_t next;
  int32_t record;
  bool rest;
  bool descending;
  bool scoped;
  bool all;
};
extern NtxCondition g_ntxCondition;
// Fills the condition from up to 11 values (null or of another type: absent):
// FOR text, FOR block, ALL, WHILE block, EVAL block, EVAL step, start record,
// NEXT, RECORD, REST, descending. The previous condition is released first.
void NtxConditionSet(Item* const args[11]);
void NtxConditionClear();

// DBF's table as the driver inherited it (g_ntxSuper, dbf/dbfntx.h) is what
// DBFNTX's methods call for the table itself; NtxOwnMethods fills the
// driver's own positions.

// Internal operations.
NtxOrder* NtxOrderOf(AreaObj* area, uint16_t n);  // 1-based; null when none
uint16_t NtxCommit(AreaObj* area);                // the update before any order work
// Raises an error of the driver through the area's Error method (severity
// 2, the codes, flags, file name, OS code and tries given); its status.
uint16_t NtxRaise(AreaObj* area, uint16_t genCode, uint16_t subCode, uint16_t flags, const char* file,
                  uint16_t osCode = 0, uint16_t tries = 0);
// What opening and creating an order share: the name of an order whose file
// gives none (the file's base name, at most 10 characters, upper-cased,
// into name[11]), and the field a key of exactly one field name reads (its
// 0-based position, or -1).
void NtxNameFromFile(const char* path, char* name);
int16_t NtxKeyField(AreaObj* area, const char* keyText);
uint16_t NtxLock(AreaObj* area, NtxOrder* order);
uint16_t NtxUnlock(AreaObj* area, NtxOrder* order);
// Makes the page stack point at the record's key; false when it is not in
// the order (1210 raised for a plain order).
bool NtxRelocate(AreaObj* area, NtxOrder* order, uint32_t record);
uint16_t NtxBuild(AreaObj* area, NtxOrder* order);
// Close's part in index creation: the file of an order that this area was
// still making (its build ended the program, or an error that ended it was
// raised after the file existed) is closed and removed, and the order freed.
void NtxMakingDrop(AreaObj* area);
// RecordPrepare and RecordCommit: the keys of a changing record kept up to
// date in every order (ntx/maintain.cpp).
void NtxMaintainMethods(AreaMethod* own);
