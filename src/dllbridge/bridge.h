// The pcode-DLL bridge: the five native functions that load a pcode DLL and
// call its functions through the export protocol, the extended parameter
// readers and result setters they use, and the copying of values from one
// run-time instance's storage into another's. Layer: dllbridge (calls core/,
// vm/ for the DLL side's calls, builtins/ for ReturnLogical, os/ for the DLL
// and message-box primitives).
//
// Protocol (exported by every pcode DLL, standard calling convention):
//   "_DllGetSymbol@4" (const char* name)  -> symbol handle or 0
//   "_DllPutSymbol@4" (symbol handle)     -> select the function
//   "_DllPutItem@4"   (Item*)             -> append one argument (copied in)
//   "_DllDo@4"        (count)             -> run the selected function
//   "_DllGetEval@0"   ()                  -> Item* of the last result
// A symbol handle is the address of a record whose 32-bit word at byte
// offset 12 is non-zero exactly when the function has code.
//
// Ownership across the bridge: an item handed over by address points into the
// storage of the run-time that handed it. The receiver never keeps such a
// pointer: it copies the value into its own storage at once (BridgeCopyIn), so
// neither collector ever sees, marks or frees the other's objects.
#pragma once
#include <cstdint>
#include "core/item.h"

#if defined(_WIN32)
#define XB_STDCALL __stdcall
#else
#define XB_STDCALL
#endif

// The export signatures, as the caller sees them.
using DllGetSymbolFn = void*(XB_STDCALL*)(const char* name);
using DllPutSymbolFn = void(XB_STDCALL*)(void* symbol);
using DllPutItemFn = void(XB_STDCALL*)(Item* item);
using DllDoFn = void(XB_STDCALL*)(uint32_t count);
using DllGetEvalFn = Item*(XB_STDCALL*)();

// Extended parameter readers. n is the 1-based parameter number; when that
// parameter is an array, element selects one of its elements (1-based;
// element 0 means the parameter itself, and an element beyond the length
// reads as absent). A parameter beyond the argument count reads as NIL;
// references are followed (in the parameter and in the element).
//   ParamString: the text of a string (memo included), null for other types.
//   ParamNumber: an integer's or a date's value, a double truncated toward
//   zero (taken modulo 2^32, so unsigned 32-bit values such as handles
//   survive the round trip; NaN and values beyond 64 bits give 0), 0 for any
//   other type.
const char* ParamString(uint16_t n, uint32_t element = 0);
int32_t ParamNumber(uint16_t n, uint32_t element = 0);

// Result setters: the return item becomes an integer of width 0, or a double
// of the value with width 0 and 0 decimals.
void ReturnLong(int32_t v);
void ReturnLongAsDouble(int32_t v);
// A handle (module or symbol address) as a double of its unsigned value,
// width 0, 0 decimals; the form LOADLIBRARY and GETV7PROCADDRESS return.
void ReturnHandle(uintptr_t h);
// The address a handle parameter carries (0 when it is not a number).
uintptr_t ParamHandle(uint16_t n);

// Copies a value that lives in another run-time instance's storage into this
// instance's storage and stores it into *dst (which must be the return item, a
// cell, an array element or a stack item at or below the current top).
// Strings are copied; arrays element by element, recursively (an array met
// twice is copied once, so shared and cyclic arrays keep their shape; nesting
// deeper than kBridgeMaxDepth arrives as NIL); an object arrives as a plain
// array. Values that name something of the other instance (codeblock,
// reference, memvar reference, symbol, area item) arrive as NIL. Numbers,
// dates, logicals and NIL are copied as they are. May collect.
constexpr int kBridgeMaxDepth = 256;
void BridgeCopyIn(const Item* src, Item* dst);

// The handles this instance handed out (module loads and symbol handles):
// forgotten at the start of an instance, freed at its stop.
void BridgeStart();
void BridgeStop();
