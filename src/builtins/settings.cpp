// The run-time settings record with its defaults and lifecycle, the start-up
// symbols XBASE and EVAL, the console state and its start and stop events,
// and the output conversion of an item to display text.
// Layer: builtins; calls core (memory, symbols, items), vm (the sequence
// hook), os (the standard handle) and the number and date libraries.
//
// Lifecycle: g_set holds its load-time state (decimals 0, no texts) until
// SettingsStart fills the defaults; SettingsStop frees the owned texts and
// puts the record back to its load-time state, so the next instance of the
// process starts from the same place.
#include "builtins/settings.h"

#include <cstring>

#include "builtins/dates.h"
#include "builtins/numbers.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "os/os.h"
#include "vm/vm.h"

namespace {

constexpr Settings kLoadTimeSettings = {
    0,        // exact
    0,        // fixed
    0,        // decimals: 2 once started
    nullptr,  // date format
    1900,     // epoch
    nullptr,  // search path
    nullptr,  // default directory
    0,        // exclusive: set by the driver registry
    0,        // soft seek
    0,        // deleted filter
};

char* OwnedCopy(const char* text) {
  uint32_t n = uint32_t(strlen(text));
  char* p = static_cast<char*>(MemAlloc(n + 1));
  memcpy(p, text, n + 1);
  return p;
}

void FreeText(char*& p) {
  if (p) MemFree(p);
  p = nullptr;
}

// Console bookkeeping of the start event: screen, printer and alternate-file
// output and the key-assignment table. Nothing in this program reads it.
constexpr int kKeySlots = 32;
struct ConsoleBook {
  bool console;          // console output on
  char device[16];       // "SCREEN"
  char altFile[1];       // alternate-file name (empty)
  char extraFile[1];     // extra-file name (empty)
  char printFile[1];     // printer file name (empty)
  Item* keys[kKeySlots]; // cells of the key-assignment table (empty)
};
ConsoleBook s_book;

}  // namespace

Settings g_set = kLoadTimeSettings;

DynSym* g_symXBASE = nullptr;
DynSym* g_symEVAL = nullptr;

intptr_t g_conOut = 1;
intptr_t g_conErr = 2;
bool g_windowMode = false;

void ConsoleSetup() {
  g_windowMode = true;
  OsHandle h = OsStdHandle(1);
  g_conOut = h;
  g_conErr = h;
}

// The text of a number wider than the caller's buffer: grown as needed, kept
// until the stop (valid until the next conversion).
static char* s_wideText = nullptr;
static uint32_t s_wideCap = 0;

int SettingsStart() {
  g_symXBASE = SymbolFindOrCreate("XBASE");
  g_symEVAL = SymbolFindOrCreate("EVAL");
  g_set.decimals = 2;
  FreeText(g_set.path);
  FreeText(g_set.defaultDir);
  FreeText(g_set.dateFormat);
  g_set.path = OwnedCopy("");
  g_set.defaultDir = OwnedCopy("");
  g_set.dateFormat = OwnedCopy("mm/dd/yy");
  g_set.epoch = 1900;
  DateSetFormat(g_set.dateFormat);
  DateSetEpoch();
  SequenceCallbackAdd(VmStackRestoreCallback);
  return 0;
}

void SettingsStop() {
  MemFree(s_wideText);
  s_wideText = nullptr;
  s_wideCap = 0;
  FreeText(g_set.dateFormat);
  FreeText(g_set.path);
  FreeText(g_set.defaultDir);
  g_set = kLoadTimeSettings;
  g_symXBASE = nullptr;
  g_symEVAL = nullptr;
  DateSetFormat("mm/dd/yy");
  DateSetEpoch();
}

void ConsoleEvent(uint32_t event) {
  if (event == EV_START) {
    s_book.console = true;
    memcpy(s_book.device, "SCREEN", 7);
    s_book.altFile[0] = s_book.extraFile[0] = s_book.printFile[0] = 0;
    for (Item*& k : s_book.keys) k = nullptr;
  } else if (event == EV_STOP) {
    for (Item*& k : s_book.keys) {
      if (k) CellFree(k);
      k = nullptr;
    }
    s_book.console = false;
    s_book.device[0] = 0;
  }
}

uint32_t ItemToText(const Item* item, bool longLogicals, char* buf, const char** out) {
  constexpr uint32_t kBufMax = 79;  // buf holds at least 80 bytes with the NUL
  // A parameter passed by reference stands for the item it refers to.
  if (item->type == IT_REF || item->type == IT_MEMVARREF) item = ItemDeref(const_cast<Item*>(item));
  *out = buf;
  buf[0] = 0;
  switch (item->type) {
    case IT_NIL:
      memcpy(buf, "NIL", 4);
      return 3;
    case IT_INTEGER:
    case IT_DOUBLE: {
      Item n = *item;
      if (g_set.fixed || n.width == 0) NumberWidth(&n);
      uint32_t w = n.width;
      char* text = buf;
      if (w > kBufMax) {
        if (w + 1 > s_wideCap) {
          s_wideCap = w + 1;
          s_wideText = static_cast<char*>(MemRealloc(s_wideText, s_wideCap));
        }
        text = s_wideText;
        *out = text;
      }
      if (n.type == IT_INTEGER) NumFormatLong(text, n.i, w, 0);
      else NumFormatDouble(n.d, w, n.decimals, text);
      text[w] = 0;
      return w;
    }
    case IT_DATE:
      DateToText(buf, item->i);
      return uint32_t(strlen(buf));
    case IT_LOGICAL: {
      const char* t = longLogicals ? (item->i ? ".T." : ".F.") : (item->i ? "T" : "F");
      uint32_t n = uint32_t(strlen(t));
      memcpy(buf, t, n + 1);
      return n;
    }
    case IT_STRING:
    case IT_MEMO:
      *out = ItemStrText(item);
      return ItemStrLen(item);
    default:
      return 0;
  }
}

void ReturnCString(const char* text) {
  uint32_t n = text ? uint32_t(strlen(text)) : 0;
  char* p = NewString(n);
  if (n) memcpy(p, text, n);
}

void ReturnLogical(int32_t value) { ItemSetLogical(RETURN_ITEM, value != 0); }
