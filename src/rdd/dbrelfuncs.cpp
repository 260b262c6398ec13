// xBase functions over filters, scopes, relations and the pending event
// blocks: DBALIASOF, DBFLUSHALL, DBFILTERON, DBFILTEROFF, DBFILTERTEXT,
// DBEVALSCOPE, DBEVENTBLOCKS, DBSETRELATION, DBRELSOFF, DBRELTEXT and
// DBRELAREA, each a call of one or two methods of the current area.
// Layer: rdd (calls core/ for parameters and results, errors/, vm/ for the
// call status).
//
// Errors are raised with subsystem "DBCMD": the absence of an area in use
// as 2001 (the query functions give an empty result instead), argument
// errors with the function's subCode.
#include <cstring>

#include "builtins/settings.h"
#include "core/mem.h"
#include "core/natives.h"
#include "errors/errors.h"
#include "rdd/dbcmd.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

namespace {

constexpr uint16_t kEvalArg = 2019;      // DBEVALSCOPE: no codeblock
constexpr uint16_t kRelationArg = 1004;  // DBSETRELATION: no child area or no codeblock
constexpr uint16_t kRelationSelf = 1013; // DBSETRELATION: the child is the parent, or leads back to it

// Parameter n when it has one of the types of mask, else null.
Item* Typed(uint16_t n, uint16_t mask) { return ParamItem(n, mask); }

// Whether target can be reached from area through relations (area itself,
// its children, theirs ...). seen marks the areas already walked, by number.
bool Reaches(AreaObj* area, AreaObj* target, uint8_t* seen) {
  if (area == target) return true;
  if (seen[area->number]) return false;
  seen[area->number] = 1;
  for (RelationRec* r = area->relations; r; r = r->next)
    if (Reaches(r->child, target, seen)) return true;
  return false;
}

}  // namespace

// DBALIASOF([n]): the alias of area n (0 or absent: the current area); ""
// for a free area or a number of 256 or more.
void Fn_DBALIASOF() {
  ReturnCString("");
  Item* it = Typed(1, IM_NUMERIC);
  int32_t n = it ? ItemGetLong(it) : 0;
  if (n < 0 || n >= int32_t(kAreaCount)) return;
  AreaObj* a = n == 0 ? AreaCurrent() : AreaAt(uint16_t(n));
  if (!a) return;
  char buf[kNameMax + 2];
  memset(buf, 0, sizeof buf);
  uint16_t s = AreaCall<am::BufferFn>(a, AM_ALIAS, buf);
  buf[sizeof buf - 1] = 0;
  ReturnCString(buf);
  CommandPass(s);
}

// DBFLUSHALL(): writes the changes of every area in use.
void Fn_DBFLUSHALL() {
  for (uint16_t n = 1; n < kAreaCount; ++n)
    if (AreaObj* a = AreaAt(n)) CommandPass(AreaCall<am::Void>(a, AM_FLUSH));
}

// DBFILTERON([block], [text]): the records the block does not accept are
// hidden; the text is what DBFILTERTEXT() gives back.
void Fn_DBFILTERON() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  FilterRec f = {Typed(1, IT_BLOCK), Typed(2, IT_STRING)};
  CommandPass(AreaCall<am::FilterSetFn>(a, AM_FILTERSET, &f));
}

// DBFILTEROFF(): every record visible again.
void Fn_DBFILTEROFF() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  FilterRec f = {nullptr, nullptr};
  CommandPass(AreaCall<am::FilterSetFn>(a, AM_FILTERSET, &f));
}

// DBFILTERTEXT(): the text of the current filter; "" without one.
void Fn_DBFILTERTEXT() {
  ReturnCString("");
  AreaObj* a = AreaCurrent();
  if (!a) return;
  char buf[256 + 1];
  memset(buf, 0, sizeof buf);
  uint16_t s = AreaCall<am::BufferFn>(a, AM_FILTERTEXT, buf);
  buf[256] = 0;
  if (s == 0) ReturnCString(buf);
  CommandPass(s);
}

// DBEVALSCOPE(block, [for], [while], [next], [record], [rest]): evaluates
// the block on every record of the scope that the for block accepts.
void Fn_DBEVALSCOPE() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  Item* block = Typed(1, IT_BLOCK);
  if (!block) {
    CommandPass(ErrorRaiseArg("DBCMD", kEvalArg, 0));
    return;
  }
  EvalRec r = {block,           Typed(2, IT_BLOCK),   Typed(3, IT_BLOCK),
               Typed(4, IM_NUMERIC), Typed(5, IM_NUMERIC), Typed(6, IT_LOGICAL)};
  CommandPass(AreaCall<am::EvalScopeFn>(a, AM_EVALSCOPE, &r));
}

// DBEVENTBLOCKS([b1] ... [b8]): the event blocks the next table opened
// takes; a position without a codeblock is left empty.
void Fn_DBEVENTBLOCKS() {
  for (int i = 0; i < kEventBlocks; ++i) {
    if (g_pendingEvents[i]) {
      CellFree(g_pendingEvents[i]);
      g_pendingEvents[i] = nullptr;
    }
    if (Item* b = Typed(uint16_t(i + 1), IT_BLOCK)) g_pendingEvents[i] = CellNew(b);
  }
}

// DBSETRELATION(area, block, [text]): the child area follows the current
// area: at each move the block, evaluated in the current area, gives the
// child's record (or key, in an indexed child).
void Fn_DBSETRELATION() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandNoArea();
    return;
  }
  uint16_t n = AreaFromItem(ParamItem(1, IM_ANY));
  if (n == kAreaUnwind) return;
  AreaObj* child = n ? AreaAt(n) : nullptr;
  if (!child) {
    CommandPass(ErrorRaiseArg("DBCMD", kRelationArg, 0));
    return;
  }
  // A relation into the current area itself, or into an area that already
  // leads back to it through relations, would make the news of a move go
  // round for ever: refused the same way.
  uint8_t seen[kAreaCount] = {};
  if (Reaches(child, a, seen)) {
    ErrorInfo e = {};
    e.severity = 2;
    e.genCode = EG_ARG;
    e.subCode = kRelationSelf;
    e.subsystem = "DBCMD";
    e.flags = EF_CANDEFAULT;
    e.operation = "DBSETRELATION";
    CommandPass(ErrorRaiseInfo(&e));
    return;
  }
  Item* block = Typed(2, IT_BLOCK);
  if (!block) {
    CommandPass(ErrorRaiseArg("DBCMD", kRelationArg, 0));
    return;
  }
  RelationSetRec r = {block, Typed(3, IT_STRING), a, child};
  if (CommandPass(AreaCall<am::RelationAddFn>(a, AM_RELATIONADD, &r))) return;
  CommandPass(AreaCall<am::SkipFn>(a, AM_SKIP, 0));
}

// DBRELSOFF(): ends the current area's relations.
void Fn_DBRELSOFF() {
  AreaObj* a = AreaCurrent();
  if (!a) return;
  if (AreaRelationsBusy(a)) {
    CommandPass(AreaBusyRaise());
    return;
  }
  CommandPass(AreaCall<am::Void>(a, AM_RELATIONSCLEAR));
}

// DBRELTEXT([n]): the text of relation n (0 or absent: the first); "" when
// there is none.
void Fn_DBRELTEXT() {
  ReturnCString("");
  AreaObj* a = AreaCurrent();
  if (!a) return;
  Item* it = Typed(1, IM_NUMERIC);
  char buf[256 + 1];
  memset(buf, 0, sizeof buf);
  uint16_t s = AreaCall<am::RelationTextFn>(a, AM_RELATIONTEXT, uint16_t(it ? ItemGetLong(it) : 0), buf);
  buf[256] = 0;
  if (s == 0) ReturnCString(buf);
  CommandPass(s);
}

// DBRELAREA([n]): the child area number of relation n; 0 when there is none.
void Fn_DBRELAREA() {
  ItemSetLong(RETURN_ITEM, 0);
  AreaObj* a = AreaCurrent();
  if (!a) return;
  Item* it = Typed(1, IM_NUMERIC);
  uint16_t area = 0;
  uint16_t s = AreaCall<am::RelationAreaFn>(a, AM_RELATIONAREA, uint16_t(it ? ItemGetLong(it) : 0), &area);
  if (s == 0) ItemSetLong(RETURN_ITEM, area);
  CommandPass(s);
}
