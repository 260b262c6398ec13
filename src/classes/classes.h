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
// The property runner: the method function of entries that stand for data
// (kind 1 instance variable, 2 class variable, 3/4 reserved, other kinds
// delegate to the target message's entry).
void RunProperty();

// The method entries of a class in their order (descending key), with their
// count; null for a handle outside the table.
const MethodEntry* ClassMethods(uint16_t handle, uint16_t* count);
// Makes super the superclass of a class (QSUPER and scope 2 follow it).
void ClassSetSuper(uint16_t handle, uint16_t super);
// Sets the owner identity of a class (a module's symbol table).
void ClassSetOwner(uint16_t handle, void* owner);
