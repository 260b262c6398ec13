// The entry of a pcode DLL: its own run-time instance, started when the DLL
// is loaded and stopped (without ending the process) when it is freed, and
// the five exports through which a caller runs the DLL's functions. Layer:
// dllbridge (calls core/ for start-up, symbols and items, vm/ for DoCall,
// dllbridge/bridge for copying values in).
//
// Storage: arguments handed in are copied at once into an array held in a
// cell of this instance; the result of the last run is copied out of the
// return item into a second cell, whose address "_DllGetEval@0" gives. Both
// stay reachable for this instance's collector; nothing of the caller's
// storage is ever kept.
//
// This file is linked into every pcode DLL (never into the run-time library)
// and exports exactly these five names: on Windows through pcodedll.def under
// their decorated names, elsewhere through the version script pcodedll.map.
#include <cstdint>

#include "core/item.h"
#include "core/rt.h"
#include "core/symbols.h"
#include "dllbridge/bridge.h"
#include "vm/vm.h"

namespace {

bool s_up;              // the instance started
DynSym* s_selected;     // the function of the next run
Item* s_args;           // cell: array of the arguments appended since the last run
Item* s_result;         // cell: the result of the last run
Item s_nil;             // what "_DllGetEval@0" gives when the instance is down

void DllStartInstance() {
  g_rtEmbedded = true;
  if (RtStart(xb_symbols, xb_symbols + xb_symbolCount - 1) != 0) return;
  s_result = CellNew(nullptr);
  NewArray(0);
  s_args = CellNew(RETURN_ITEM);
  ItemSetNil(RETURN_ITEM);
  s_selected = nullptr;
  s_up = true;
  RtRunInits();
}

void DllStopInstance() {
  if (!s_up) return;
  s_up = false;
  // The cells go with the instance's cell area.
  s_args = s_result = nullptr;
  s_selected = nullptr;
  RtStop(0);
}

}  // namespace

extern "C" {

// The dynamic symbol of a name (upper-cased as every lookup does), or 0. Its
// word at offset 12 is the function: non-zero exactly when it has code.
void* XB_STDCALL DllGetSymbol(const char* name) {
  if (!s_up || !name) return nullptr;
  return SymbolFind(name);
}

void XB_STDCALL DllPutSymbol(void* symbol) { s_selected = static_cast<DynSym*>(symbol); }

// Appends one argument: the value is copied into this instance's storage.
void XB_STDCALL DllPutItem(Item* item) {
  if (!s_up || !item) return;
  BridgeCopyIn(item, RETURN_ITEM);
  ArrayResize(s_args, 1);
  ArraySetItem(s_args, ArrayLength(s_args), RETURN_ITEM);
  ItemSetNil(RETURN_ITEM);
}

// Runs the selected function with count arguments: those appended since the
// last run, in order (NIL for any missing). Appended arguments are dropped
// afterwards. The result is kept for "_DllGetEval@0".
void XB_STDCALL DllDo(uint32_t count) {
  if (!s_up) return;
  ItemSetNil(s_result);
  uint32_t have = ArrayLength(s_args);
  if (s_selected && s_selected->func && count <= 0xFFFF) {
    Item* savedTop = g_stackTop;
    PushSymbol(s_selected);
    PushNil();
    for (uint32_t i = 1; i <= count; i++) {
      if (i <= have)
        StackPushCopy(ItemArrayElems(s_args) + (i - 1));
      else
        PushNil();
    }
    DoCall(uint16_t(count));
    *s_result = *RETURN_ITEM;
    ItemSetNil(RETURN_ITEM);
    g_stackTop = savedTop;
    // An unwinding that nothing caught ends at this boundary, as it ends a
    // main procedure: the next run starts afresh.
    g_callStatus = 0;
  }
  ArrayResize(s_args, -int32_t(have));
}

// The result of the last run (NIL before the first).
Item* XB_STDCALL DllGetEval() { return s_up ? s_result : &s_nil; }

}  // extern "C"

#if defined(_WIN32)
// Called by the C run-time's DLL entry after the static constructors ran.
extern "C" int XB_STDCALL DllMain(void* instance, unsigned long reason, void* reserved) {
  (void)instance;
  enum : unsigned long { kProcessDetach = 0, kProcessAttach = 1 };
  if (reason == kProcessAttach) {
    DllStartInstance();
  } else if (reason == kProcessDetach) {
    // At process exit (reserved not null) the process is going anyway.
    if (!reserved) DllStopInstance();
  }
  return 1;
}
#else
__attribute__((constructor)) static void DllLoaded() { DllStartInstance(); }
__attribute__((destructor)) static void DllUnloaded() { DllStopInstance(); }
#endif
