// What the xBase database commands share: naming a work area by an item (a
// number, digits in a string or an alias), as DBPICKAREA, DBSETRELATION and
// any later command that takes an area do it; copies of the texts they are
// given; and the record of an open or a create in progress.
// Layer: rdd (the definitions call core/ for symbols and memory, errors/ for the
// missing-alias error).
#pragma once
#include <cstdint>

#include "core/item.h"
#include "vm/vm.h"

struct AreaObj;

// A command passes on the status of what it called: a stop (an error that
// unwinds) becomes the native call's status as well. The status itself.
inline uint16_t CommandPass(uint16_t status) {
  if (status == kStatusStop) g_callStatus = kStatusStop;
  return status;
}

// The no-area error of a command, DBCMD/2001; its status. The command's
// result is NIL, set before raising: an error block that breaks carries its
// value in the return item.
uint16_t CommandNoArea();

// AreaFromItem's answer when the missing-alias error asked to unwind (the
// call status is then the unwinding status too).
constexpr uint16_t kAreaUnwind = 0xFFFF;

// The area number an item names:
//   - a number: its low 16 bits;
//   - a string: leading blanks skipped, then its leading digits read as a
//     decimal number, or, when it does not begin with a digit, an alias:
//     "No existe el alias" is raised (retry allowed) while the alias is bound
//     to no area, so an error handler may open a table under that alias and
//     retry;
//   - any other type (or no item): 0.
// A number of 256 or more gives 0 (the lowest free area, for a selection).
uint16_t AreaFromItem(const Item* it);

// Closing an area while the database layer works on it (g_areaBusy, area.h)
// is refused: DBSHUTAREA, DBCLOSEALL, DBOPENAREA over an area in use and
// DBRELSOFF raise DBCMD/kAreaBusy, genCode 22 "Error de cierre", canDefault,
// and leave everything as it was. An area is busy while one of its methods
// runs, and so is closing a child of a busy area (the parent's relation
// records go with the child). Once the program is ending nothing below
// returns any more, so every area may be closed.
constexpr uint16_t kAreaBusy = 1017;
// Whether closing area a now is refused.
bool AreaCloseBusy(const AreaObj* a);
// Whether ending the relations of area a now is refused.
bool AreaRelationsBusy(const AreaObj* a);
// Raises the refusal for the running command; its status.
uint16_t AreaBusyRaise();

// The text of a string item as a MemAlloc'd NUL-terminated copy (the
// caller frees it).
char* CommandText(const Item* s);
// The text of a string item into buf, at most 255 characters and a NUL;
// "" when text is no string (or null).
void CommandText255(const Item* text, char* buf);

// An open or a create in progress: the area object and the texts that
// DBOPENAREA or DBNEWTABLE allocated for it, from their allocation until the
// command has given the area to the work-area table or released it. The
// records live on the command's own native stack, innermost first (an error
// handler may open another table while an open waits on its error). When the
// program ends while one is in progress (the default error handler ends it
// from inside the open's error), the stop of the database layer
// (AreaCloseAll) closes and releases the area and frees the texts, as the
// command would have.
struct AreaInProgress {
  AreaObj* area;            // null once the table holds it or it is released
  char* texts[2];           // MemAlloc'd copies, or null
  AreaInProgress* outer;
};
extern AreaInProgress* g_areasInProgress;

// Pushing and popping a command's record (pop frees the texts still held).
void AreaInProgressPush(AreaInProgress* rec);
void AreaInProgressPop(AreaInProgress* rec);
// Called by AreaCloseAll: closes and releases every area still in progress
// that the work-area table does not hold, frees their texts, and empties the
// list.
void AreaInProgressDrop();
