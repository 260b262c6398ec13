// Recorder.dll: a native DLL (no run-time inside) that speaks the pcode-DLL
// protocol and records every call it receives, so that tests can see exactly
// what the bridge handed over. Each event is appended to a log (read through
// the extra export RecorderLog) and printed on standard output with the
// prefix "[recorder] " (what the process tests read).
//
// Known functions (anything else gives symbol handle 0):
//   ECHO        returns a copy of its first argument, held in this DLL
//   STRRESULT   returns a string whose text lives in this DLL and changes
//               with every run ("texto de la DLL 1", "... 2", ...) in the
//               same storage
//   ARRAYRESULT returns {7, "dos", sub, block, sub, ref, <itself>, obj} where
//               sub = {3.5, .T.} (the same array twice) and obj is an array
//               bound to class 5
//   NOCODE      a record whose word at offset 12 is 0 (must never run)
// Results and arguments are built in static storage laid out as the
// run-time's items and managed headers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/item.h"
#include "dll_export.h"

namespace {

// A symbol record as the bridge sees it: only the word at offset 12 matters.
struct FakeSym {
  const char* name;
  uint32_t pad[2];
  uint32_t code;  // +12
  uint32_t crc;
};
static_assert(sizeof(void*) != 4 || offsetof(FakeSym, code) == 12);

FakeSym g_syms[] = {
    {"ECHO", {0, 0}, 1, 0},
    {"STRRESULT", {0, 0}, 1, 0},
    {"ARRAYRESULT", {0, 0}, 1, 0},
    {"NOCODE", {0, 0}, 0, 0},
};

char g_log[16384];
size_t g_logLen;

void Log(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  size_t n = strlen(line);
  if (g_logLen + n + 2 < sizeof g_log) {
    memcpy(g_log + g_logLen, line, n);
    g_logLen += n;
    g_log[g_logLen++] = '\n';
    g_log[g_logLen] = 0;
  }
  printf("[recorder] %s\n", line);
  fflush(stdout);
}

// Static string storage.
struct StrBox {
  GcHeader hdr;
  char text[512];
};

void MakeString(Item* it, StrBox* box, const char* text, uint32_t len) {
  if (len >= sizeof box->text) len = sizeof box->text - 1;
  memcpy(box->text, text, len);
  box->text[len] = 0;
  box->hdr = GcHeader{0, len, 0, 0, box->text, 0};
  memset(it, 0, sizeof *it);
  it->type = IT_STRING;
  ItemSetStrLen(it, len);
  it->obj = &box->hdr;
}

Item g_result;
FakeSym* g_selected;
uint32_t g_itemsSinceDo;

// The first argument since the last run, for ECHO.
Item g_firstArg;
StrBox g_firstArgText;

StrBox g_strResult;

// ARRAYRESULT's storage.
Item g_arrElems[8];
GcHeader g_arrHdr;
Item g_subElems[2];
GcHeader g_subHdr;
StrBox g_dos;
GcHeader g_blockHdr;
Item g_refTarget;
Item g_objElems[1];
GcHeader g_objHdr;

void BuildArrayResult() {
  memset(&g_result, 0, sizeof g_result);
  g_subHdr = GcHeader{0, 2, 2, 0, g_subElems, 0};
  memset(g_subElems, 0, sizeof g_subElems);
  g_subElems[0].type = IT_DOUBLE;
  g_subElems[0].decimals = 1;
  g_subElems[0].d = 3.5;
  g_subElems[1].type = IT_LOGICAL;
  g_subElems[1].i = 1;
  Item sub = {};
  sub.type = IT_ARRAY;
  sub.obj = &g_subHdr;

  g_arrHdr = GcHeader{0, 8, 8, 0, g_arrElems, 0};
  memset(g_arrElems, 0, sizeof g_arrElems);
  g_arrElems[0].type = IT_INTEGER;
  g_arrElems[0].width = 10;
  g_arrElems[0].i = 7;
  MakeString(&g_arrElems[1], &g_dos, "dos", 3);
  g_arrElems[2] = sub;
  g_blockHdr = GcHeader{0, 0, 0, 0, nullptr, 0};
  g_arrElems[3].type = IT_BLOCK;
  g_arrElems[3].obj = &g_blockHdr;
  g_arrElems[4] = sub;
  g_arrElems[5].type = IT_REF;
  g_arrElems[5].ref = &g_refTarget;
  g_arrElems[6].type = IT_ARRAY;
  g_arrElems[6].obj = &g_arrHdr;
  g_objHdr = GcHeader{0, 1, 1, 5, g_objElems, 0};
  memset(g_objElems, 0, sizeof g_objElems);
  g_objElems[0].type = IT_INTEGER;
  g_objElems[0].i = 42;
  g_arrElems[7].type = IT_ARRAY;
  g_arrElems[7].obj = &g_objHdr;
  g_arrElems[7].cls = 5;

  g_result = g_arrElems[6];
}

const char* SymName(const FakeSym* s) {
  for (auto& k : g_syms)
    if (&k == s) return k.name;
  return "?";
}

}  // namespace

extern "C" {

EXPORT_API void* EXPORT_CALL DllGetSymbol(const char* name) {
  for (auto& s : g_syms) {
    if (name && strcmp(name, s.name) == 0) {
      Log("get %s -> known", name);
      return &s;
    }
  }
  Log("get %s -> 0", name ? name : "(null)");
  return nullptr;
}

EXPORT_API void EXPORT_CALL DllPutSymbol(void* symbol) {
  g_selected = static_cast<FakeSym*>(symbol);
  g_itemsSinceDo = 0;
  Log("put %s", SymName(g_selected));
}

EXPORT_API void EXPORT_CALL DllPutItem(Item* item) {
  g_itemsSinceDo++;
  switch (item->type) {
    case IT_INTEGER:
      Log("item I %d", item->i);
      break;
    case IT_DOUBLE:
      Log("item N %g", item->d);
      break;
    case IT_LOGICAL:
      Log("item L %d", item->i);
      break;
    case IT_STRING:
    case IT_MEMO:
      Log("item C %.*s", int(ItemStrLen(item)), static_cast<const char*>(item->obj->data));
      break;
    case IT_NIL:
      Log("item U");
      break;
    default:
      Log("item type %04X", unsigned(item->type));
      break;
  }
  if (g_itemsSinceDo == 1) {
    if (ItemIsString(item)) {
      MakeString(&g_firstArg, &g_firstArgText, static_cast<const char*>(item->obj->data),
                 ItemStrLen(item));
    } else {
      g_firstArg = *item;
    }
  }
}

EXPORT_API void EXPORT_CALL DllDo(uint32_t count) {
  Log("do %s %u (items %u)", SymName(g_selected), unsigned(count), unsigned(g_itemsSinceDo));
  memset(&g_result, 0, sizeof g_result);
  if (g_selected == &g_syms[0]) {
    if (g_itemsSinceDo) g_result = g_firstArg;
  } else if (g_selected == &g_syms[1]) {
    static unsigned runs;
    char t[64];
    snprintf(t, sizeof t, "texto de la DLL %u", ++runs);
    MakeString(&g_result, &g_strResult, t, uint32_t(strlen(t)));
  } else if (g_selected == &g_syms[2]) {
    BuildArrayResult();
  }
  g_itemsSinceDo = 0;
}

EXPORT_API Item* EXPORT_CALL DllGetEval() {
  Log("eval");
  return &g_result;
}

// Not part of the protocol: the log so far (plain calling convention).
EXPORT_API const char* RecorderLog() { return g_log; }
EXPORT_API void RecorderClear() {
  g_logLen = 0;
  g_log[0] = 0;
}

}  // extern "C"
