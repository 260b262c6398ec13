// The class system: the class table, methods keyed by the CRC-32 of their
// message names, message dispatch for SEND, CLASSNAME/CLASSH answers, QSUPER.
// Layer: classes (calls core/, vm/, errors/ for the no-method raise).
#pragma once
#include <cstdint>
#include "core/item.h"
#include "core/symbols.h"

struct MethodEntry {
  DynSym* message;     // 0
  uint32_t key;        // 4
  XbFunc function;     // 8
  uint8_t scope;       // 12
  uint8_t kind;        // 13
  uint16_t slot;       // 14
  uint16_t definer;    // 16
  uint8_t spare[2];    // 18
  void* owner;         // 20
  DynSym* target;      // 24
};
static_assert(sizeof(MethodEntry) == 28);

uint16_t ClassCreate(uint16_t methodCapacity, DynSym* name);
MethodEntry* ClassAddMethod(uint16_t handle, DynSym* message, XbFunc function);
void ClassBind(Item* array, uint16_t handle);
const char* ClassName(uint16_t handle);
// The function that answers the SEND in the running frame (message in
// g_frame[0], receiver in g_frame[1]).
XbFunc ClassFindMethod();
uint16_t ClassCount();
void ClassShutdown();
void RunProperty();
