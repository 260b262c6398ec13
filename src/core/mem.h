// Memory manager: tracked blocks on the private heap, and the mark-and-sweep
// collector of managed objects. Layer: core (calls os/ for the heap).
//
// Blocks: every allocation of the run-time comes through MemAlloc/MemRealloc
// and is counted in the bytes in use (the bytes requested, heads not
// included); small blocks come from size-classed pools carved from the
// private heap, large ones from the heap itself (mem.cpp). A null from the
// heap is internal error 5304, so callers never see null.
//
// Collector: objects live in a doubly linked list (newest at the tail, which is
// the entry point). A collection moves every object found reachable from the
// roots (publics, privates, cells, the evaluation stack) to a fresh list and
// frees what is left in the old one. Marks alternate between epochs 0 and 1.
#pragma once
#include <cstdint>
#include "core/item.h"

int HeapStart();  // 0 on success, 1 when the heap cannot be created
void HeapStop();
void* HeapRawAlloc(uint32_t n);
void* HeapRawRealloc(void* p, uint32_t n);
void HeapRawFree(void* p);

void* MemAlloc(uint32_t n);
void* MemAllocZero(uint32_t n);
void* MemRealloc(void* p, uint32_t n);
void MemFree(void* p);
uint32_t MemUsed();
extern uint32_t g_memUsed;     // the bytes in use (MemUsed)
extern uint32_t g_gcBaseline;  // the bytes in use at the end of the last collection
uint32_t MemPeak();

// Collector.
GcHeader* GcNewObject(uint8_t kind);
// A managed object with `extra` bytes of its own after the header, in the same
// block (counted in the bytes in use as the header and the data blocks they
// replace would be); flags are GP_* values. Only the header is zeroed.
GcHeader* GcNewObjectWith(uint8_t kind, uint32_t extra, uint16_t flags);
// Objects held outside the collector's lists (mark kMarkFixed): never freed
// by a collection; GcAdopt hands one back to the collector as an ordinary
// object, and GcFreeFixed frees one.
GcHeader* GcNewFixed(uint8_t kind);
void GcAdopt(GcHeader* h);
void GcCollect();
void GcForce();
void GcMarkItem(Item* item);
uint32_t GcObjectCount();  // live objects in the list (for tests and the leak report)
constexpr uint32_t kGcClock = 4000000;
// Whether the clock says a collection is due (a total that fell since the
// last collection counts as due): the test GcCollect makes first.
inline bool GcClockDue() { return uint32_t(g_memUsed - g_gcBaseline) >= kGcClock; }

// The roots that live outside core (memvar table, private slots) are marked
// through this hook, which the memvar subsystem installs.
using GcRootMarker = void (*)();
extern GcRootMarker g_gcMarkMemvars;

// Set by the class system when the first class is created; the leak report is
// written only when it is set.
extern bool g_classSystemStarted;

void MemShutdown();
