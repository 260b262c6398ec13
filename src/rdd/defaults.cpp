// The default method table: the implementation of every one of the 92
// positions that a driver inherits when it has none of its own, working on
// the base part of the area object (fields, alias, flags, filter, scope,
// relations, the result item). Layer: rdd (calls core/, vm/ to evaluate
// blocks, macro/ for Compile, errors/, builtins/settings).
//
// Items an area keeps (the result, the filter, the scope, relation blocks)
// are cells, so the collector sees them while the area lives.
#include <cstring>

#include "builtins/settings.h"
#include "builtins/strings.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "macro/macro.h"
#include "rdd/dbcmd.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

// Supplies the fallback behaviour a driver inherits, and builds the table that holds it. Control
// reaches the functions through AreaCall, and they call each other the same way, so a driver's own
// method is picked up in the middle of a default loop such as skipping or scope evaluation. Block
// values travel through RETURN_ITEM and, for relation and in-area evaluation, are also kept in the
// area's result cell. An area goes through DefNew, the field definitions, DefOpen, DefClose and
// finally DefRelease, which frees the object. Status 0 means success throughout, and a caller
// normally stops at the first other value.
Item* g_pendingEvents[kEventBlocks];

namespace {

// Takes the pointer by reference and clears it, so releasing the same slot twice, or an empty one,
// does nothing.
inline void CellRelease(Item*& cell) {
  if (cell) {
    CellFree(cell);
    cell = nullptr;
  }
}
// A null item stays null, which is how an absent filter, text or scope entry is stored.
inline Item* CellCopy(const Item* item) { return item ? CellNew(item) : nullptr; }

inline bool IsNumeric(const Item* it) { return it && (it->type & IM_NUMERIC); }
inline int32_t LongOf(const Item* it) { return ItemGetLong(it); }

// ---- flags ----------------------------------------------------------------------

uint16_t DefBof(AreaObj* a, uint16_t* out) { *out = a->bof ? 1 : 0; return 0; }
uint16_t DefEof(AreaObj* a, uint16_t* out) { *out = a->eof ? 1 : 0; return 0; }
uint16_t DefFound(AreaObj* a, uint16_t* out) { *out = a->found ? 1 : 0; return 0; }

// ---- skipping ---------------------------------------------------------------------

uint16_t DefSkip(AreaObj* a, int32_t n) {
  // A skip of zero goes straight to the physical skip: hidden records are not passed over and the
  // top and bottom flags stay as they are. DBSETRELATION uses it after adding a relation.
  if (n == 0) return AreaCall<am::SkipFn>(a, AM_SKIPPHYSICAL, 0);
  // Cleared because DefSkipHidden reads these flags to tell a move to the top or bottom from a
  // plain skip.
  a->topFlag = a->bottomFlag = 0;
  int32_t dir = n > 0 ? 1 : -1;
  uint16_t status;
  do {
    // Each round moves one physical record and then passes over hidden ones, so n counts visible
    // records. With n = -2, dir is -1 and n goes -2, -1, 0, which is two rounds unless an end or a
    // failure comes first.
    status = AreaCall<am::SkipFn>(a, AM_SKIPPHYSICAL, dir);
    if (status == 0) status = AreaCall<am::SkipFn>(a, AM_SKIPHIDDEN, dir);
    n -= dir;
  } while (!a->bof && !a->eof && n != 0 && status == 0);
  // The flag of the end opposite to the move is switched off, whatever the steps above left in it.
  if (dir < 0) a->eof = 0;
  else a->bof = 0;
  return status;
}

// Whether the current record is hidden: by the filter block, then by the
// deleted filter. *status receives a failing method's status.
bool Hidden(AreaObj* a, uint16_t* status) {
  if (a->filterBlock && a->filterBlock->type == IT_BLOCK) {
    uint16_t s = AreaEvalBlock(a->filterBlock, a->number);
    // Only a logical false hides the record here. A failing block, or a value of another type,
    // leaves the decision to the deleted test below.
    if (s == 0 && RETURN_ITEM->type == IT_LOGICAL && !RETURN_ITEM->i) return true;
  }
  if (g_set.deleted) {
    uint16_t del = 0;
    uint16_t s = AreaCall<am::OutLogical>(a, AM_DELETED, &del);
    if (s) {
      *status = s;
      // False here means "not known", so the caller has to look at the status as well as the
      // answer.
      return false;
    }
    return del != 0;
  }
  return false;
}

uint16_t DefSkipHidden(AreaObj* a, int32_t dir) {
  // Copied before the loop, so the end cases below depend on how the call began and not on what
  // the skips do to the flags.
  bool top = a->topFlag != 0, bottom = a->bottomFlag != 0;
  uint16_t status = 0;
  for (;;) {
    if (a->bof || a->eof || status) break;
    if (!Hidden(a, &status) || status) break;
    // The filter block is free code and may have moved the area, so the ends are tested again
    // before another step.
    if (a->bof || a->eof) break;
    status = AreaCall<am::SkipFn>(a, AM_SKIPPHYSICAL, dir);
  }
  if (status == 0) {
    if (top && a->eof) {
      // A move to the top that ran off the end found no visible record: both flags are set, as for
      // an empty table. The next branch does the same for a move to the bottom.
      a->bof = 1;
    } else if (bottom && a->bof) {
      a->eof = 1;
    } else if (a->bof && dir == -1) {
      // A backward skip that hit the beginning may stand on a hidden record, so the area goes to
      // its top through the method table. The flags are set afterwards because that move can
      // change them, and the caller still has to see bof.
      status = AreaCall<am::Void>(a, AM_GOTOP);
      a->bof = 1;
      a->eof = 0;
    }
  }
  return status;
}

// ---- fields -------------------------------------------------------------------------

uint16_t DefFieldSlots(AreaObj* a, uint16_t n) {
  // The old array is freed outright, so its bindings must not be on the name chains that DefOpen
  // builds.
  if (a->fields) MemFree(a->fields);
  a->fields = n ? static_cast<FieldBinding*>(MemAllocZero(uint32_t(n) * sizeof(FieldBinding))) : nullptr;
  a->fieldCapacity = n;
  return 0;
}

uint16_t DefAddField(AreaObj* a, FieldRec* rec) {
  // With no slot left the field is passed over and the status is still 0, so AM_FIELDSLOTS has to
  // reserve enough slots beforehand.
  if (a->fieldCount >= a->fieldCapacity) return 0;
  FieldBinding* f = &a->fields[a->fieldCount];
  memset(f, 0, sizeof *f);
  f->type = rec->type;
  f->floatMark = rec->floatMark;
  f->length = rec->length;
  f->decimals = rec->decimals;
  // Positions count from 0 here, as in AreaFieldRead, while DefFieldInfo and DefFieldName take
  // numbers from 1.
  f->position = a->fieldCount;
  // The name becomes a shared symbol, so the record's text need not outlive this call, and DefOpen
  // can hang the binding on that symbol.
  f->name = SymbolFindOrCreate(rec->name);
  ++a->fieldCount;
  return 0;
}

// The type code of a structure array's type letter.
void TypeOfLetter(uint8_t c, uint16_t* type, uint16_t* floatMark) {
  *floatMark = 0;
  // F and N give the same type; floatMark alone tells them apart. An unknown letter gives type 0.
  switch (c) {
    case 'C': case 'c': *type = IT_STRING; break;
    case 'D': case 'd': *type = IT_DATE; break;
    case 'F': case 'f': *type = IT_DOUBLE; *floatMark = 'F'; break;
    case 'L': case 'l': *type = IT_LOGICAL; break;
    case 'M': case 'm': *type = IT_MEMO; break;
    case 'N': case 'n': *type = IT_DOUBLE; break;
    default: *type = 0; break;
  }
}

// Expects an array of {name, type, length, decimals} arrays. A malformed element ends the work
// with status 1, and the fields added before it stay in the area.
uint16_t DefDefineFields(AreaObj* a, Item* structure) {
  if (!structure || structure->type != IT_ARRAY) return 1;
  uint32_t n = ArrayLength(structure);
  // Slots are reserved before the first field is added, since DefAddField takes nothing beyond the
  // capacity.
  uint16_t status = AreaCall<am::FieldSlotsFn>(a, AM_FIELDSLOTS, uint16_t(n));
  if (status) return status;
  for (uint32_t i = 1; i <= n; ++i) {
    Item elem, name, type, len, dec;
    ArrayGetItem(structure, i, IM_ANY, &elem);
    if (elem.type != IT_ARRAY) return 1;
    ArrayGetItem(&elem, 1, IM_ANY, &name);
    ArrayGetItem(&elem, 2, IM_ANY, &type);
    ArrayGetItem(&elem, 3, IM_ANY, &len);
    ArrayGetItem(&elem, 4, IM_ANY, &dec);
    if (!ItemIsString(&type) || ItemStrLen(&type) == 0 || !IsNumeric(&len) || !IsNumeric(&dec) ||
        !ItemIsString(&name) || ItemStrLen(&name) == 0)
      return 1;
    FieldRec rec;
    char upper[kNameMax + 1];
    const char* text = ItemStrText(&name);
    uint32_t k = 0;
    // The name is put in upper case and cut at kNameMax characters or at a zero byte, whichever
    // comes first.
    while (k < kNameMax && k < ItemStrLen(&name) && text[k]) {
      upper[k] = char(CharUpper(uint8_t(text[k])));
      ++k;
    }
    upper[k] = 0;
    // Points into a buffer local to this round of the loop, so an AM_ADDFIELD method must take
    // what it needs from the name before it returns.
    rec.name = upper;
    // Just the first character of the type counts: "Numeric" is read as "N".
    TypeOfLetter(uint8_t(ItemStrText(&type)[0]), &rec.type, &rec.floatMark);
    rec.length = uint16_t(LongOf(&len));
    rec.decimals = uint16_t(LongOf(&dec));
    status = AreaCall<am::AddFieldFn>(a, AM_ADDFIELD, &rec);
  }
  return status;
}

uint16_t DefFieldCount(AreaObj* a, uint16_t* count) {
  *count = a->fieldCount;
  return 0;
}

// Field numbers run from 1; one out of range gives status 1 without raising an error, whereas an
// unknown code raises the unsupported error.
uint16_t DefFieldInfo(AreaObj* a, uint16_t n, uint16_t code, Item* result) {
  if (n < 1 || n > a->fieldCount) return 1;
  FieldBinding* f = &a->fields[n - 1];
  switch (code) {
    case 1: {
      const char* name = SymName(f->name);
      uint32_t len = uint32_t(strlen(name));
      // NewString leaves the new string in RETURN_ITEM and returns its text, so the characters are
      // filled in before the item is copied to the result.
      char* t = NewString(len);
      memcpy(t, name, len);
      *result = *RETURN_ITEM;
      return 0;
    }
    case 2: {
      // Stays 'U' for a type without a letter below, such as the 0 that TypeOfLetter gives for an
      // unknown one. A field defined as F reads back as N, since floatMark is not consulted.
      char c = 'U';
      switch (f->type) {
        case IT_STRING: c = 'C'; break;
        case IT_MEMO: c = 'M'; break;
        case IT_LOGICAL: c = 'L'; break;
        case IT_INTEGER: case IT_DOUBLE: c = 'N'; break;
        case IT_DATE: c = 'D'; break;
      }
      char* t = NewString(1);
      t[0] = c;
      *result = *RETURN_ITEM;
      return 0;
    }
    case 3: ItemSetLong(result, f->length); return 0;
    case 4: ItemSetLong(result, f->decimals); return 0;
  }
  return AreaUnsupported(a);
}

uint16_t DefFieldName(AreaObj* a, uint16_t n, char* buf) {
  // For a number out of range the buffer is left untouched with status 0, so the caller should
  // have emptied it.
  if (n < 1 || n > a->fieldCount) return 0;
  const char* name = SymName(a->fields[n - 1].name);
  // The buffer needs room for kFieldNameMax characters and the closing zero.
  size_t len = strnlen(name, kFieldNameMax);
  memcpy(buf, name, len);
  buf[len] = 0;
  return 0;
}

uint16_t DefRecordInfo(AreaObj* a, Item* id, uint16_t code, Item* result) {
  switch (code) {
    // The base area has no record state of its own to report, so these codes answer false; code 4
    // hands the given id back, or nil without one.
    case 1: case 2: case 5: ItemSetLogical(result, false); return 0;
    case 4: if (id) *result = *id; else ItemSetNil(result); return 0;
  }
  return AreaUnsupported(a);
}

uint16_t DefAlias(AreaObj* a, char* buf) {
  // Without an alias the buffer is not written; DBALIASOF clears its own first and so returns "".
  if (!a->alias) return 0;
  strcpy(buf, SymName(a->alias));
  return 0;
}

// ---- opening and closing ------------------------------------------------------------

// Optional blanks or tabs, a letter (codes 64..90, 97..122) or underscore,
// then underscores, digits and such letters, then only blanks or tabs.
bool ValidAlias(const char* t) {
  // Takes the byte unsigned, so codes above 127 fail both ranges instead of turning negative.
  auto isLetter = [](uint8_t c) { return (c >= 64 && c <= 90) || (c >= 97 && c <= 122) || c == '_'; };
  while (*t == ' ' || *t == '\t') ++t;
  if (!isLetter(uint8_t(*t))) return false;
  ++t;
  while (isLetter(uint8_t(*t)) || (*t >= '0' && *t <= '9')) ++t;
  while (*t == ' ' || *t == '\t') ++t;
  // Anything left after the closing blanks refuses the name: " cust1 " passes, while "cust 1"
  // stops at the 1 and fails.
  return *t == 0;
}

// The open fails whatever the error's answer: an answer that lets the error
// default (0) still gives the failure status 1, so the driver closes its
// files and the opener releases the area. (Taken as done, the area would
// stay out of the work-area table with its files open.)
uint16_t AliasError(AreaObj* a, uint16_t genCode, uint16_t subCode, const char* alias) {
  ErrorInfo e = {};
  e.severity = 2;
  e.genCode = genCode;
  e.subCode = subCode;
  e.flags = EF_CANDEFAULT;
  e.subsystem = "DBCMD";
  e.operation = alias;
  uint16_t s = AreaRaise(a, &e);
  return s ? s : 1;
}

// Lets DefOpen treat an alias made of blanks as no alias at all, rather than as a bad one.
bool Blank(const char* t) {
  while (*t == ' ' || *t == '\t') ++t;
  return *t == 0;
}

// Serves both AM_OPEN and AM_CREATE. The fields must be defined by now, because the loop links
// just those already in the area.
uint16_t DefOpen(AreaObj* a, OpenRec* rec) {
  a->number = rec->area;
  for (uint16_t i = 0; i < a->fieldCount; ++i) {
    FieldBinding* f = &a->fields[i];
    f->area = a->number;
    // Each binding goes to the head of its name's chain, so one name can lead to fields in several
    // areas, the latest opened first. DefClose takes the bindings off again.
    f->next = f->name->fields;
    f->name->fields = f;
  }
  if (rec->alias && !Blank(rec->alias)) {
    if (!ValidAlias(rec->alias)) return AliasError(a, EG_BADALIAS, 1010, rec->alias);
    DynSym* sym = SymbolFindOrCreate(rec->alias);
    // A nonzero area number on the symbol means the alias is taken; DefClose sets it back to 0.
    if (sym->area != 0) return AliasError(a, EG_DUPALIAS, 1011, rec->alias);
    a->alias = sym;
    sym->area = a->number;
  }
  // Entered last, so an area whose alias is refused does not appear in the work-area table.
  AreaSetEntry(a->number, a);
  return 0;
}

// Removes the relations of parent whose child is child (no ChildDetach).
void DropRelationsInto(AreaObj* parent, AreaObj* child) {
  // Walking by the address of the link lets the first relation be removed like any other. The
  // child needs no detach call, since DefClose resets its parentCount itself.
  RelationRec** link = &parent->relations;
  while (RelationRec* r = *link) {
    if (r->child == child) {
      *link = r->next;
      CellRelease(r->block);
      CellRelease(r->text);
      MemFree(r);
    } else {
      link = &r->next;
    }
  }
}

uint16_t DefClose(AreaObj* a) {
  // These three go through the method table, so a driver that overrides them also gets to drop
  // what it keeps for filters, relations and scopes.
  AreaCall<am::Void>(a, AM_FILTERCLEAR);
  AreaCall<am::Void>(a, AM_RELATIONSCLEAR);
  AreaCall<am::Void>(a, AM_SCOPECLEAR);
  // parentCount is the number of relations leading into this area. The parents are searched only
  // when there are some, and their relations must go before this object is freed, as they hold a
  // pointer to it.
  if (a->parentCount > 0) {
    for (uint16_t n = 1; n < kAreaCount; ++n)
      if (AreaObj* other = AreaAt(n)) DropRelationsInto(other, a);
    a->parentCount = 0;
  }
  for (uint16_t i = 0; i < a->fieldCount; ++i) {
    FieldBinding* f = &a->fields[i];
    FieldBinding** link = &f->name->fields;
    while (*link && *link != f) link = &(*link)->next;
    // A binding that is not on its chain, as in an area that was not opened, is simply passed
    // over.
    if (*link) *link = f->next;
    f->next = nullptr;
  }
  // The symbol is released only if it still names this area.
  if (a->alias && a->alias->area == a->number) a->alias->area = 0;
  return 0;
}

// Creates the result cell early, because DefCompile, DefEvalInArea and DefRelationEval write
// through it without testing it for null.
uint16_t DefNew(AreaObj* a) {
  Item nil;
  ItemSetNil(&nil);
  a->result = CellNew(&nil);
  return 0;
}

// DefClose has to run first: the name chains point into the field array freed here, and parents'
// relations point at the area itself.
uint16_t DefRelease(AreaObj* a) {
  if (a->fields) MemFree(a->fields);
  a->fields = nullptr;
  a->fieldCount = a->fieldCapacity = 0;
  CellRelease(a->result);
  for (Item*& s : a->scope) CellRelease(s);
  CellRelease(a->filterBlock);
  CellRelease(a->filterText);
  // The slot is cleared only when it still holds this very area, so another area under that number
  // is not lost.
  if (a->number && AreaAt(a->number) == a) AreaSetEntry(a->number, nullptr);
  if (a->methods) {
    // After this no method can be called on the area, so it comes after everything that might need
    // one.
    DriverReleaseTable(a->methods);
    a->methods = nullptr;
  }
  // Slot 0 can hold a second pointer to this area, which must not outlast the memory freed next.
  if (g_workAreas[0] == a) g_workAreas[0] = nullptr;
  MemFree(a);
  return 0;
}

uint16_t DefAreaSize(AreaObj*, uint16_t* size) {
  *size = kAreaBaseSize;
  return 0;
}

// ---- information -------------------------------------------------------------------------

uint16_t DefInfo(AreaObj* a, uint16_t code, Item* result) {
  // The area may be null for the codes handled here, hence the tests on a. Other codes give nil
  // and status 1; that includes code 8, which DBLOCKEDRECS asks for, so a driver with locks has to
  // answer it.
  switch (code) {
    case 1: case 2: ItemSetLogical(result, false); return 0;
    case 22: {
      int32_t n = 0;
      for (RelationRec* r = a ? a->relations : nullptr; r; r = r->next) ++n;
      ItemSetLong(result, n);
      return 0;
    }
    case 26: ItemSetLogical(result, a && a->bof); return 0;
    case 27: ItemSetLogical(result, a && a->eof); return 0;
    case 28:
      if (a && a->scope[1]) {
        *result = *a->scope[1];
      } else {
        // NewString(0) puts an empty string in RETURN_ITEM, so the result is a string even when
        // this scope entry is not set.
        NewString(0);
        *result = *RETURN_ITEM;
      }
      return 0;
    case 29: ItemSetLogical(result, a && a->found); return 0;
    case 30: ItemSetLong(result, a ? a->fieldCount : 0); return 0;
    case 33:
      if (a && a->alias) {
        const char* name = SymName(a->alias);
        uint32_t len = uint32_t(strlen(name));
        memcpy(NewString(len), name, len);
        *result = *RETURN_ITEM;
      } else {
        ItemSetNil(result);
      }
      return 0;
    case 102: ItemSetDouble(result, 3.0, 0, g_set.decimals); return 0;
  }
  ItemSetNil(result);
  return 1;
}

// ---- scopes -------------------------------------------------------------------------------

// The loop shared by EvalScope and CopyRecords: visit calls back for each
// qualifying record.
template <class Visit>
uint16_t ScopeLoop(AreaObj* a, Item* forBlock, Item* whileBlock, Item* next, Item* record, Item* rest,
                   Visit visit) {
  // A record number takes precedence over a count, and a count over the while block and rest flag
  // when choosing the start. The while and for blocks are applied in all these cases.
  uint16_t status = 0;
  bool counting = false;
  int32_t count = 0;
  if (IsNumeric(record)) {
    // A single record is treated as a count of 1 after moving there.
    status = AreaCall<am::GoToFn>(a, AM_GOTO, uint32_t(LongOf(record)));
    counting = true;
    count = 1;
  } else if (IsNumeric(next)) {
    counting = true;
    count = LongOf(next);
    // A count of zero or less visits nothing and does not move the area.
    if (count <= 0) return 0;
  } else {
    // A while block or a true rest flag starts at the current record; otherwise the scope starts
    // at the top.
    bool fromHere = (whileBlock && whileBlock->type == IT_BLOCK) ||
                    (rest && rest->type == IT_LOGICAL && rest->i);
    if (!fromHere) status = AreaCall<am::Void>(a, AM_GOTOP);
  }
  bool goOn = true;
  while (status == 0 && !a->eof && goOn) {
    if (whileBlock && whileBlock->type == IT_BLOCK) {
      uint16_t s = AreaCall<am::ItemFn>(a, AM_EVALINAREA, whileBlock);
      // A while block that fails or gives anything but true ends the loop quietly: its status is
      // not passed on.
      if (s || !(RETURN_ITEM->type == IT_LOGICAL && RETURN_ITEM->i)) goOn = false;
    }
    if (goOn) {
      bool qualifies = true;
      if (forBlock && forBlock->type == IT_BLOCK) {
        uint16_t s = AreaCall<am::ItemFn>(a, AM_EVALINAREA, forBlock);
        // A failing for block makes the record not qualify, and the loop goes on.
        qualifies = s == 0 && RETURN_ITEM->type == IT_LOGICAL && RETURN_ITEM->i;
      }
      if (qualifies) status = visit();
      // The count covers records looked at, not just those that qualify. With a count of 3 it goes
      // 2, 1, 0; the loop then ends without a skip, leaving the area on the third record.
      if (counting && --count <= 0) goOn = false;
      if (status == 0 && goOn) {
        EventNotify(EV_SERVICE);
        // Skips through the method table, so filtered and deleted records are passed over as in an
        // ordinary skip.
        status = AreaCall<am::SkipFn>(a, AM_SKIP, 1);
      }
    }
  }
  return status;
}

uint16_t DefEvalScope(AreaObj* a, EvalRec* r) {
  return ScopeLoop(a, r->forBlock, r->whileBlock, r->next, r->record, r->rest, [&]() -> uint16_t {
    // Without a block the scope is still walked, with nothing done at each record.
    if (!r->block || r->block->type != IT_BLOCK) return 0;
    // The value the block returns does not stop the loop; a nonzero status does.
    return AreaCall<am::ItemFn>(a, AM_EVALINAREA, r->block);
  });
}

// Each qualifying record goes through AM_COPYRECORD, so a driver can replace the copying of one
// record and keep this loop.
uint16_t DefCopyRecords(AreaObj* a, TransferRec* r) {
  return ScopeLoop(a, r->forBlock, r->whileBlock, r->next, r->record, r->rest,
                   [&]() -> uint16_t { return AreaCall<am::TransferFn>(a, AM_COPYRECORD, r); });
}

uint16_t DefCopyRecord(AreaObj* a, TransferRec* r) {
  AreaObj* t = r->target;
  // The new record in the target must exist before any field is put. A failure here skips the
  // fields and the deleted mark, and its status is returned.
  uint16_t status = AreaCall<am::AppendFn>(t, AM_APPEND, 1);
  for (uint16_t i = 0; status == 0 && i < r->pairCount; ++i) {
    Item* v = StackPushRaw();
    // AreaFieldRead can return before it writes the item, when the memo length fails, so the slot
    // starts as a valid nil.
    ItemSetNil(v);
    status = AreaFieldRead(a, r->pairs[i].source, v);
    if (status == 0) status = AreaCall<am::FieldPutFn>(t, AM_FIELDPUT, r->pairs[i].target, v);
    // Runs on failure too, which keeps the stack level for the next pair and for the caller.
    StackPop();
  }
  if (status == 0) {
    uint16_t del = 0;
    status = AreaCall<am::OutLogical>(a, AM_DELETED, &del);
    // The deleted mark is carried over to the copy once the fields are written.
    if (status == 0 && del) status = AreaCall<am::Void>(t, AM_DELETE);
  }
  return status;
}

// ---- relations --------------------------------------------------------------------------

uint16_t DefChildDetach(AreaObj* a, RelationRec*) {
  // Keeps parentCount equal to the number of relations into this area; DefClose relies on it to
  // decide whether to search for parents.
  --a->parentCount;
  return 0;
}
uint16_t DefChildAttach(AreaObj* a, RelationRec*) {
  ++a->parentCount;
  return 0;
}

// Stops at the first child that fails. The default table has no method for AM_CHILDRESYNC beyond
// the unsupported error, so the child's driver must provide one.
uint16_t DefResyncChildren(AreaObj* a) {
  uint16_t status = 0;
  for (RelationRec* r = a->relations; r && status == 0; r = r->next)
    status = AreaCall<am::RelationFn>(r->child, AM_CHILDRESYNC, r);
  return status;
}

uint16_t DefRelationsClear(AreaObj* a) {
  uint16_t status = 0;
  while (RelationRec* r = a->relations) {
    // Unlinked before the child is told, so the list holds no relation that is about to be freed.
    // A failing detach does not stop the loop; the last status is returned.
    a->relations = r->next;
    status = AreaCall<am::RelationFn>(r->child, AM_CHILDDETACH, r);
    CellRelease(r->block);
    CellRelease(r->text);
    MemFree(r);
  }
  return status;
}

RelationRec* RelationN(AreaObj* a, uint16_t n) {
  // 0 and 1 both mean the first relation. For n = 3 the countdown gives 2, 1, 0, which is two
  // steps to the third; a number past the end gives null.
  if (n == 0) n = 1;
  RelationRec* r = a->relations;
  while (r && --n > 0) r = r->next;
  return r;
}

uint16_t DefRelationArea(AreaObj* a, uint16_t n, uint16_t* area) {
  // Without such a relation the output is left alone; DBRELAREA starts it at 0 for that reason.
  if (RelationN(a, n)) *area = RelationN(a, n)->child->number;
  return 0;
}

uint16_t DefRelationText(AreaObj* a, uint16_t n, char* buf) {
  RelationRec* r = RelationN(a, n);
  CommandText255(r ? r->text : nullptr, buf);
  return 0;
}

uint16_t DefRelationEval(AreaObj* a, RelationRec* r) {
  // The parent is at work too: the block must not end this relation.
  AreaBusyMark parentBusy(r->parent);
  // Evaluated with the parent selected, as the block's fields are the parent's, while the value is
  // stored in the result cell of the area the method was called on.
  uint16_t status = AreaEvalBlock(r->block, r->parent->number);
  if (status == 0) *a->result = *RETURN_ITEM;
  return status;
}

uint16_t DefRelationAdd(AreaObj* a, RelationSetRec* s) {
  RelationRec* r = static_cast<RelationRec*>(MemAllocZero(sizeof(RelationRec)));
  // Block and text are copied into cells of the relation's own, so they outlive the caller's
  // parameters. DefRelationsClear or DropRelationsInto frees them.
  r->block = CellCopy(s->block);
  r->text = CellCopy(s->text);
  r->parent = s->parent;
  r->child = s->child;
  // Added at the end, so relation numbers follow the order in which they were set.
  RelationRec** link = &a->relations;
  while (*link) link = &(*link)->next;
  *link = r;
  return AreaCall<am::RelationFn>(r->child, AM_CHILDATTACH, r);
}

// ---- filters and scopes --------------------------------------------------------------------

uint16_t DefIndexInfo(AreaObj*, uint16_t, void*) { return 0; }

uint16_t DefFilterClear(AreaObj* a) {
  CellRelease(a->filterBlock);
  CellRelease(a->filterText);
  return 0;
}

uint16_t DefScopeClear(AreaObj* a) {
  for (Item*& s : a->scope) CellRelease(s);
  return 0;
}

uint16_t DefFilterText(AreaObj* a, char* buf) {
  CommandText255(a->filterText, buf);
  return 0;
}

uint16_t DefFilterSet(AreaObj* a, FilterRec* f) {
  // The old cells are freed before the new ones are made, so f must not point at the area's own
  // filter items. Two null members, as DBFILTEROFF passes, just leave no filter.
  AreaCall<am::Void>(a, AM_FILTERCLEAR);
  a->filterBlock = CellCopy(f->block);
  a->filterText = CellCopy(f->text);
  return 0;
}

uint16_t DefScopeSet(AreaObj* a, ScopeRec* s) {
  // As with the filter, the old entries are gone before the copies are made; a null entry stays
  // unset.
  AreaCall<am::Void>(a, AM_SCOPECLEAR);
  for (int i = 0; i < 7; ++i) a->scope[i] = CellCopy(s->items[i]);
  return 0;
}

// ---- expressions -----------------------------------------------------------------------------

char s_compileBuf[256 + 8];

uint16_t DefCompile(AreaObj* a, const char* text) {
  if (!text) InternalError(1254);
  size_t len = strlen(text);
  // The longest text, 256 characters, takes 260 with the wrapping and one more for the closing
  // zero, which fits the buffer of 264.
  if (len > 256) InternalError(1255);
  memcpy(s_compileBuf, "{||", 3);
  memcpy(s_compileBuf + 3, text, len);
  // The text is wrapped as a codeblock without parameters: "A+1" becomes "{||A+1}", 7 characters,
  // which is the len + 4 pushed below.
  s_compileBuf[3 + len] = '}';
  s_compileBuf[4 + len] = 0;
  // Emptied first, so a failed compile leaves nil and not an earlier result.
  ItemSetNil(a->result);
  PushString(s_compileBuf, uint32_t(len + 4));
  // The stack top as it was before the push; going back to it drops the text or the compiled value
  // in one step.
  Item* base = g_stackTop - 1;
  uint16_t status = MacroRun();
  if (status) {
    g_stackTop = base;
    return 2;
  }
  *RETURN_ITEM = *g_stackTop;
  g_stackTop = base;
  *a->result = *RETURN_ITEM;
  return 0;
}

// The area may be null or without a method table, since AreaRaise comes here directly in those
// cases.
uint16_t DefError(AreaObj* a, ErrorInfo* info) {
  char buf[kDriverNameBuf + 1];
  bool local = false;
  if (!info->subsystem) {
    strcpy(buf, "???DRIVE");
    // The name is asked for only if the driver has its own method. The default one raises the
    // unsupported error, which would come back here without a subsystem and go round without end.
    if (a && a->methods && a->methods[AM_DRIVERNAME] != g_defaultMethods[AM_DRIVERNAME])
      AreaCall<am::BufferFn>(a, AM_DRIVERNAME, buf);
    info->subsystem = buf;
    local = true;
  }
  uint16_t status = ErrorRaiseInfo(info);
  // The name sits in a buffer of this call, so the pointer must not stay in the caller's record
  // after the return.
  if (local) info->subsystem = nullptr;
  return status;
}

uint16_t DefEvalInArea(AreaObj* a, Item* block) {
  uint16_t status = AreaEvalBlock(block, a->number);
  if (status) {
    // A failed evaluation leaves nil, so a later reader of the result does not take up an old
    // value.
    ItemSetNil(a->result);
    return status;
  }
  // A number without a display width gets one before it is stored, so both copies carry it.
  if ((RETURN_ITEM->type & IM_NUMERIC) && RETURN_ITEM->width == 0) NumberWidth(RETURN_ITEM);
  *a->result = *RETURN_ITEM;
  return 0;
}

uint16_t DefUnsupported(AreaObj* a) { return AreaUnsupported(a); }

}  // namespace

// ---- shared helpers ----------------------------------------------------------------------

uint16_t AreaUnsupported(AreaObj* area) {
  // The subsystem stays null on purpose of DefError, which fills in the driver's name when it
  // finds none.
  ErrorInfo e = {};
  e.severity = 2;
  e.genCode = EG_UNSUPPORTED;
  return AreaRaise(area, &e);
}

uint16_t AreaRaise(AreaObj* area, ErrorInfo* info) {
  // Without a table there is no AM_ERROR to call, so the default handler is used directly.
  if (!area || !area->methods) return DefError(area, info);
  return AreaCall<am::ErrorFn>(area, AM_ERROR, info);
}

// Leaves the block's value in RETURN_ITEM. The earlier area is selected again whether or not the
// block failed.
uint16_t AreaEvalBlock(const Item* block, uint16_t n) {
  uint16_t previous = AreaSelect(n);
  PushSymbol(g_symEVAL ? g_symEVAL : SymbolFindOrCreate("EVAL"));
  // The call frame is the EVAL symbol followed by the block, with no arguments after it, hence the
  // 0 below.
  PushItem(block);
  uint16_t status = BlockCall(0);
  AreaSelect(previous);
  return status;
}

// Takes a position counted from 0 that must be valid, as it is not checked. The item is first
// given the field's type and size, and AM_FIELDGET then fills it in.
uint16_t AreaFieldRead(AreaObj* area, uint16_t pos, Item* out) {
  FieldBinding* f = &area->fields[pos];
  switch (f->type) {
    case IT_STRING:
      NewString(f->length);
      *out = *RETURN_ITEM;
      break;
    case IT_MEMO: {
      uint32_t len = 0;
      // A memo's size is not in the field definition, so it is asked for before the string is
      // allocated.
      uint16_t status = AreaCall<am::MemoLengthFn>(area, AM_MEMOLENGTH, pos, &len);
      if (status) return status;
      NewString(len);
      RETURN_ITEM->type = IT_MEMO;
      *out = *RETURN_ITEM;
      break;
    }
    case IT_DOUBLE:
      // A field of length 10 with 2 decimals starts as 0.0 with width 10 and 2 decimals, so the
      // value read is shown in the field's own format.
      ItemSetDouble(out, 0.0, f->length, f->decimals);
      break;
    default:
      ItemSetNil(out);
      out->type = f->type;
      out->width = f->length;
      break;
  }
  return AreaCall<am::FieldGetFn>(area, AM_FIELDGET, pos, out);
}

void AreaCloseAll() {
  AreaInProgressDrop();
  for (uint16_t n = 1; n < kAreaCount; ++n) {
    AreaObj* a = AreaAt(n);
    if (!a) continue;
    AreaCall<am::Void>(a, AM_CLOSE);
    // Released only if the table still holds the area after the close; otherwise the pointer may
    // no longer be good.
    if (AreaAt(n) == a) AreaCall<am::Void>(a, AM_RELEASE);
  }
  AreaSelect(1);
}

// Filled by the constructor of s_defaultTableInit during static initialization, so static
// initializers in other files cannot count on its contents.
AreaMethod g_defaultMethods[kAreaMethods];

namespace {
struct DefaultTableInit {
  DefaultTableInit() {
    // This must come before the assignments below, which overwrite it. Positions not listed, among
    // them AM_SKIPPHYSICAL, AM_GOTO, AM_GOTOP and AM_FIELDGET, keep raising the unsupported error
    // until a driver supplies them.
    for (AreaMethod& m : g_defaultMethods) m = AreaMethodOf(DefUnsupported);
    AreaMethod* t = g_defaultMethods;
    t[AM_BOF] = AreaMethodOf(DefBof);
    t[AM_EOF] = AreaMethodOf(DefEof);
    t[AM_FOUND] = AreaMethodOf(DefFound);
    t[AM_SKIP] = AreaMethodOf(DefSkip);
    t[AM_SKIPHIDDEN] = AreaMethodOf(DefSkipHidden);
    t[AM_ADDFIELD] = AreaMethodOf(DefAddField);
    t[AM_DEFINEFIELDS] = AreaMethodOf(DefDefineFields);
    t[AM_FIELDCOUNT] = AreaMethodOf(DefFieldCount);
    t[AM_FIELDINFO] = AreaMethodOf(DefFieldInfo);
    t[AM_FIELDNAME] = AreaMethodOf(DefFieldName);
    t[AM_RECORDINFO] = AreaMethodOf(DefRecordInfo);
    t[AM_FIELDSLOTS] = AreaMethodOf(DefFieldSlots);
    t[AM_ALIAS] = AreaMethodOf(DefAlias);
    t[AM_CLOSE] = AreaMethodOf(DefClose);
    t[AM_CREATE] = AreaMethodOf(DefOpen);
    t[AM_INFO] = AreaMethodOf(DefInfo);
    t[AM_NEW] = AreaMethodOf(DefNew);
    t[AM_OPEN] = AreaMethodOf(DefOpen);
    t[AM_RELEASE] = AreaMethodOf(DefRelease);
    t[AM_AREASIZE] = AreaMethodOf(DefAreaSize);
    t[AM_EVALSCOPE] = AreaMethodOf(DefEvalScope);
    t[AM_COPYRECORDS] = AreaMethodOf(DefCopyRecords);
    t[AM_COPYRECORD] = AreaMethodOf(DefCopyRecord);
    t[AM_CHILDDETACH] = AreaMethodOf(DefChildDetach);
    t[AM_CHILDATTACH] = AreaMethodOf(DefChildAttach);
    t[AM_RESYNCCHILDREN] = AreaMethodOf(DefResyncChildren);
    t[AM_RELATIONSCLEAR] = AreaMethodOf(DefRelationsClear);
    t[AM_RELATIONAREA] = AreaMethodOf(DefRelationArea);
    t[AM_RELATIONEVAL] = AreaMethodOf(DefRelationEval);
    t[AM_RELATIONTEXT] = AreaMethodOf(DefRelationText);
    t[AM_RELATIONADD] = AreaMethodOf(DefRelationAdd);
    t[AM_INDEXINFO] = AreaMethodOf(DefIndexInfo);
    t[AM_FILTERCLEAR] = AreaMethodOf(DefFilterClear);
    t[AM_SCOPECLEAR] = AreaMethodOf(DefScopeClear);
    t[AM_FILTERTEXT] = AreaMethodOf(DefFilterText);
    t[AM_FILTERSET] = AreaMethodOf(DefFilterSet);
    t[AM_SCOPESET] = AreaMethodOf(DefScopeSet);
    t[AM_COMPILE] = AreaMethodOf(DefCompile);
    t[AM_ERROR] = AreaMethodOf(DefError);
    t[AM_EVALINAREA] = AreaMethodOf(DefEvalInArea);
  }
} s_defaultTableInit;
}  // namespace
