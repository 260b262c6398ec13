// Variables named through dynamic symbols: the memvar table (PUBLIC and
// PRIVATE variables), the private stack, statics, fields and aliases, and the
// native routines other subsystems use to create and assign memvars.
// Layer: vm (calls core/, errors/ for raising, rdd/area.h for field access).
//
// Memvar table: kMemvarCapacity items, slots numbered from 1, allocated on the
// first PUBLIC or PRIVATE creation.
//   - publics fill slots 1 .. g_memvarPublics upwards;
//   - privates fill from the top down: the bound marker L starts at
//     capacity - 1, a new private takes slot L + 1 and L decreases, so the
//     privates occupy slots L + 2 .. capacity;
//   - invariant: g_memvarPublics <= L + 1 (the two never overlap); the table
//     is full when a creation would break it (internal error 669).
// Private stack: one entry per live private, newest on top; each entry keeps
// the slot its symbol showed before (restored when the creating call returns).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/item.h"
#include "core/symbols.h"

constexpr uint32_t kMemvarCapacity = 65535;

struct PrivateEntry {
  uint16_t savedSlot;  // 0 the symbol's slot before this private hid it (0 = none)
  uint16_t pad;        // 2
  Item* frame;         // 4 frame base of the call that created the private
  DynSym* sym;         // 8
};
static_assert(sizeof(PrivateEntry) == 12);
static_assert(offsetof(PrivateEntry, frame) == 4 && offsetof(PrivateEntry, sym) == 8);

// The table's state (read by tests and the collector's root marker).
extern Item* g_memvars;            // slot s is g_memvars[s]; null until first use
extern uint32_t g_memvarPublics;   // public count
extern int32_t g_memvarBound;      // the private bound marker L
extern PrivateEntry* g_privates;   // the private stack
extern uint32_t g_privateCount;

// The item of a memvar slot (1-based).
Item* MemvarSlot(uint16_t slot);
// Creates a PUBLIC (NIL) for sym; returns its slot. Full table: 669.
uint16_t MemvarCreatePublic(DynSym* sym);
// Creates a PRIVATE (NIL) of the running call for sym; returns its slot.
uint16_t MemvarCreatePrivate(DynSym* sym);
// Assigns value to the memvar of sym, creating a PRIVATE of the running call
// when no memvar of that name is visible (as POPMEMVAR).
void MemvarAssign(DynSym* sym, const Item* value);
// The visible memvar item of sym, or null.
Item* MemvarFind(DynSym* sym);
// Releases the privates created by the returning call (g_frame is still its
// frame base) and clears VF_PRIVATES.
void MemvarReleasePrivates();
// Shutdown: no publics, every cell discarded, return item NIL, a forced
// collection, the table and the private stack freed.
void MemvarShutdown();

// The local-variable rules, shared by statics and block locals:
// POPLOCAL's store of the top into var (through var when it holds a
// reference), and PUSHLOCALREF's push of a reference to var (a copy of var
// when it already holds one).
void VmStoreToVar(Item* var);
void VmPushRefToVar(Item* var);
