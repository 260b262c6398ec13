// The run-time settings record, the console state, and the conversion of an
// item to display text. Layer: builtins.
#pragma once
#include <cstdint>
#include "core/item.h"

struct Settings {
  uint8_t exact;          // exact comparison
  uint8_t fixed;          // fixed decimals
  uint16_t decimals;      // 2 after start-up (0 before)
  char* dateFormat;       // owned text, "mm/dd/yy"
  uint16_t epoch;         // 1900
  char* path;             // search path, owned text ""
  char* defaultDir;       // default directory, owned text ""
  uint8_t exclusive;      // .F. at load, .T. once the driver registry starts
  uint8_t softSeek;
  uint8_t deleted;        // deleted filter
};
extern Settings g_set;

extern DynSym* g_symXBASE;
extern DynSym* g_symEVAL;

// Console state.
extern intptr_t g_conOut;
extern intptr_t g_conErr;
extern bool g_windowMode;

void ConsoleSetup();      // sets the window mode and both console handles
int SettingsStart();      // defaults, start-up symbols, stack hook; 0 on success
void SettingsStop();      // frees the owned texts
void ConsoleEvent(uint32_t event);  // start 0x510B / stop 0x510C

// Output conversion: the text of an item for display. The text is written
// into buf (at least 80 bytes, NUL-terminated) unless it is a string's own
// text or a number wider than 79 characters (written whole, right-aligned in
// its width, into a buffer of the conversion's own that stays valid until
// the next conversion); *out points at the text and the length is returned.
// A reference stands for the item it refers to.
uint32_t ItemToText(const Item* item, bool longLogicals, char* buf, const char** out);

void ReturnCString(const char* text);
void ReturnLogical(int32_t value);
