// The work-area table, the current area number, area selection and the
// field-chain lookup. Layer: rdd (calls core/ for memory, errors/ for the
// internal error of an impossible area number).
#include "rdd/area.h"

#include <cstring>

#include "core/mem.h"
#include "errors/errors.h"

// Before the database layer starts the table is this all-empty one.
static AreaObj* s_preStart[kAreaCount];

AreaObj** g_workAreas = s_preStart;
uint16_t g_curArea = 1;
uint16_t g_areaBusy[kAreaCount];

void AreaTableStart() {
  if (g_workAreas != s_preStart) return;
  g_workAreas = static_cast<AreaObj**>(MemAllocZero(kAreaCount * sizeof(AreaObj*)));
  memset(g_areaBusy, 0, sizeof g_areaBusy);
  g_curArea = 1;
}

void AreaTableStop() {
  if (g_workAreas != s_preStart) MemFree(g_workAreas);
  g_workAreas = s_preStart;
  memset(s_preStart, 0, sizeof s_preStart);
  g_curArea = 1;
}

bool AreaTableStarted() { return g_workAreas != s_preStart; }

uint16_t AreaSelect(uint16_t n) {
  uint16_t previous = g_curArea;
  if (n == 0) {
    n = 1;
    while (n < kAreaCount && g_workAreas[n]) ++n;
  }
  if (n >= kAreaCount) InternalError(1101);
  if (!AreaTableStarted()) return previous;
  g_curArea = n;
  g_workAreas[0] = g_workAreas[n];
  return previous;
}

void AreaSetEntry(uint16_t n, AreaObj* area) {
  if (n == 0 || n >= kAreaCount || !AreaTableStarted()) return;
  g_workAreas[n] = area;
  if (n == g_curArea) g_workAreas[0] = area;
}

FieldBinding* AreaFindField(DynSym* sym, uint16_t n) {
  for (FieldBinding* f = sym->fields; f; f = f->next)
    if (f->area == n) return f;
  return nullptr;
}
