// The functions that the commands of xBase source compile to where no other
// function does the work: SETTING (reads and changes the run-time settings:
// SET EXACT, SET DELETED, SET SOFTSEEK ...), DBLOCATE and DBCONTINUE (LOCATE
// and CONTINUE: the search condition kept in the area's scope items, so it
// goes when the table is closed), DBCLOSEALL (CLOSE ALL, CLOSE DATABASES)
// and QOUT / QQOUT (the ? and ?? statements: text to the standard output).
// Layer: rdd (calls core/ for parameters and results, builtins/ for the
// settings and the output conversion, errors/, vm/ for the call status, os/
// for the write to the standard output).
//
// Errors are raised like the other database functions': subsystem "DBCMD",
// the absence of an area in use as 2001, argument errors with the
// function's subCode (SETTING: 1099).
#include <cstring>

#include "builtins/dates.h"
#include "builtins/settings.h"
#include "core/mem.h"
#include "core/natives.h"
#include "errors/errors.h"
#include "os/os.h"
#include "rdd/dbcmd.h"
#include "rdd/rdd.h"
#include "vm/vm.h"

namespace {

constexpr uint16_t kLocateArg = 2019;   // DBLOCATE: a condition that is not a codeblock
constexpr uint16_t kSettingArg = 1099;  // SETTING: an unknown setting or a value of the wrong type

// The positions of the area's scope items that LOCATE keeps.
enum : int { kScopeFor = 0, kScopeForText = 1, kScopeWhile = 2, kScopeNext = 4, kScopeRecord = 5, kScopeRest = 6 };

bool IsBlock(const Item* it) { return it && it->type == IT_BLOCK; }

// The block's answer on the current record: true only for a logical .T.;
// *status gets the evaluation's status.
bool Holds(AreaObj* a, Item* block, uint16_t* status) {
  *status = AreaCall<am::ItemFn>(a, AM_EVALINAREA, block);
  return *status == 0 && RETURN_ITEM->type == IT_LOGICAL && RETURN_ITEM->i;
}

// Searches from the current record for the first one the for block accepts
// while the while block holds, at most count records when counting. The
// area's found flag tells the outcome; the status is the last method's.
uint16_t Search(AreaObj* a, Item* forBlock, Item* whileBlock, bool counting, int32_t count) {
  uint16_t status = 0;
  bool found = false;
  while (status == 0 && !a->eof) {
    if (IsBlock(whileBlock) && !Holds(a, whileBlock, &status)) break;
    if (!IsBlock(forBlock) || Holds(a, forBlock, &status)) {
      found = status == 0;
      break;
    }
    if (status) break;
    if (counting && --count <= 0) break;
    EventNotify(EV_SERVICE);
    status = AreaCall<am::SkipFn>(a, AM_SKIP, 1);
  }
  a->found = found;
  return status;
}

void ReturnText(const char* t) { ReturnCString(t ? t : ""); }

// Writes the parameters to the standard output, separated by blanks, with
// the conversion OUTERR uses.
void WriteParams(bool newLine) {
  OsHandle h = OsHandle(g_conOut);
  bool open = h != 0 && h != kNoFile;
  if (open && newLine) FileWrite32(h, "\r\n", 2);
  for (uint16_t i = 1; i <= g_argc; ++i) {
    char buf[128];
    const char* text = buf;
    uint32_t len = ItemToText(ParamItem(i, IM_ANY), true, buf, &text);
    if (!open) continue;
    if (i > 1) FileWrite32(h, " ", 1);
    if (len) FileWrite32(h, text, len);
  }
  ItemSetNil(RETURN_ITEM);
}

}  // namespace

// SETTING(which [, value]): the setting's value; with a value, the setting
// takes it (the answer is still the old value). which: 1 exact comparison,
// 2 fixed decimals, 3 decimals, 4 date format, 5 epoch, 6 search path,
// 7 default directory, 8 exclusive open, 9 soft seek, 10 deleted filter
// (the names SET_EXACT ... in xbrt.ch). An unknown number, or a value of
// the wrong type, is an argument error and changes nothing.
void Fn_SETTING() {
  Item* which = ParamItem(1, IM_NUMERIC);
  int32_t code = which ? ItemGetLong(which) : 0;
  Item* value = ParamItem(2, IM_ANY);
  if (value && value->type == IT_NIL) value = nullptr;
  uint8_t* flag = nullptr;
  char** text = nullptr;
  switch (code) {
    case 1: flag = &g_set.exact; break;
    case 2: flag = &g_set.fixed; break;
    case 8: flag = &g_set.exclusive; break;
    case 9: flag = &g_set.softSeek; break;
    case 10: flag = &g_set.deleted; break;
    case 4: text = &g_set.dateFormat; break;
    case 6: text = &g_set.path; break;
    case 7: text = &g_set.defaultDir; break;
    case 3: case 5: break;
    default:
      CommandPass(ErrorRaiseArg("DBCMD", kSettingArg, 0));
      return;
  }
  bool bad = false;
  if (flag) {
    ReturnLogical(*flag != 0);
    if (value && value->type != IT_LOGICAL) bad = true;
    else if (value) *flag = value->i != 0;
  } else if (text) {
    ReturnText(*text);
    if (value && !ItemIsString(value)) bad = true;
    else if (value) {
      char* t = CommandText(value);
      if (code == 4 && !DateSetFormat(t)) {
        MemFree(t);
        bad = true;
      } else {
        if (*text) MemFree(*text);
        *text = t;
      }
    }
  } else {
    uint16_t* number = code == 3 ? &g_set.decimals : &g_set.epoch;
    ItemSetLong(RETURN_ITEM, *number);
    if (value && !(value->type & IM_NUMERIC)) bad = true;
    else if (value) {
      int32_t n = ItemGetLong(value);
      // Decimals beyond what a number can show, or an epoch outside the
      // years a date can hold, are refused.
      if (n < 0 || (code == 3 && n > 15) || (code == 5 && (n < 100 || n > 9899))) {
        bad = true;
      } else {
        *number = uint16_t(n);
        if (code == 5) DateSetEpoch();
      }
    }
  }
  if (bad) {
    // The old value is the answer unless the error unwinds (the return
    // item then carries the unwinding's value).
    Item old = *RETURN_ITEM;
    Item* keep = CellNew(&old);
    if (CommandPass(ErrorRaiseArg("DBCMD", kSettingArg, 0)) != kStatusStop) *RETURN_ITEM = *keep;
    CellFree(keep);
  }
}

// DBLOCATE([for], [while], [next], [record], [rest], [forText]): goes to the
// first record of the scope (every record from the top; next records, the
// one record, or from here with rest or a while block) that the for block
// accepts, and sets FOUND(); without one the area ends at the end of the
// scope with FOUND() .F. The conditions stay with the area for DBCONTINUE
// until the next DBLOCATE or the table's close. The answer is FOUND().
void Fn_DBLOCATE() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandPass(ErrorRaiseNoArea("DBCMD", 2001));
    return;
  }
  ReturnLogical(false);
  Item* forBlock = ParamItem(1, IM_ANY);
  if (forBlock && forBlock->type != IT_BLOCK && forBlock->type != IT_NIL) {
    CommandPass(ErrorRaiseArg("DBCMD", kLocateArg, 0));
    return;
  }
  Item* whileBlock = ParamItem(2, IT_BLOCK);
  Item* next = ParamItem(3, IM_NUMERIC);
  Item* record = ParamItem(4, IM_NUMERIC);
  Item* rest = ParamItem(5, IT_LOGICAL);
  Item* forText = ParamItem(6, IT_STRING);
  ScopeRec scope = {{IsBlock(forBlock) ? forBlock : nullptr, forText, whileBlock, nullptr, next, record, rest}};
  if (CommandPass(AreaCall<am::ScopeSetFn>(a, AM_SCOPESET, &scope))) return;
  uint16_t status = 0;
  bool counting = false;
  int32_t count = 0;
  if (record) {
    status = AreaCall<am::GoToFn>(a, AM_GOTO, uint32_t(ItemGetLong(record)));
    counting = true;
    count = 1;
  } else if (next) {
    counting = true;
    count = ItemGetLong(next);
    if (count <= 0) {
      a->found = 0;
      return;
    }
  } else if (!whileBlock && !(rest && rest->i)) {
    status = AreaCall<am::Void>(a, AM_GOTOP);
  }
  if (status == 0) status = Search(a, a->scope[kScopeFor], a->scope[kScopeWhile], counting, count);
  else a->found = 0;
  if (CommandPass(status) != kStatusStop) ReturnLogical(a->found != 0);
}

// DBCONTINUE(): goes on from the record after the current one with the
// conditions of the area's last DBLOCATE (its for and while blocks; a count
// or a record of that scope does not apply); FOUND() tells the outcome.
// Without a DBLOCATE since the table was opened FOUND() is .F. and the area
// stays where it is. The answer is FOUND().
void Fn_DBCONTINUE() {
  AreaObj* a = AreaCurrent();
  if (!a) {
    CommandPass(ErrorRaiseNoArea("DBCMD", 2001));
    return;
  }
  ReturnLogical(false);
  Item* forBlock = a->scope[kScopeFor];
  if (!IsBlock(forBlock)) {
    a->found = 0;
    return;
  }
  uint16_t status = AreaCall<am::SkipFn>(a, AM_SKIP, 1);
  if (status == 0) status = Search(a, forBlock, a->scope[kScopeWhile], false, 0);
  else a->found = 0;
  if (CommandPass(status) != kStatusStop) ReturnLogical(a->found != 0);
}

// DBCLOSEALL(): closes the table of every area in use; area 1 is then the
// current one.
void Fn_DBCLOSEALL() {
  // All or nothing: refused while any area is at work.
  for (uint16_t n = 1; n < kAreaCount; ++n)
    if (AreaObj* a = AreaAt(n); a && AreaCloseBusy(a)) {
      CommandPass(AreaBusyRaise());
      return;
    }
  for (uint16_t n = 1; n < kAreaCount; ++n) {
    AreaObj* a = AreaAt(n);
    if (!a) continue;
    AreaSelect(n);
    if (CommandPass(AreaCall<am::Void>(a, AM_CLOSE)) == kStatusStop) return;
    if (CommandPass(AreaCall<am::Void>(a, AM_RELEASE)) == kStatusStop) return;
  }
  AreaSelect(1);
}

// QOUT(...): a line end, then the values separated by blanks, on the
// standard output; QQOUT(...) the values without the line end. Texts go out
// as they are (Windows-1252).
void Fn_QOUT() { WriteParams(true); }
void Fn_QQOUT() { WriteParams(false); }
