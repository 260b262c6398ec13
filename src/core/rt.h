// Start-up and shutdown of a run-time instance. Layer: core (calls every
// subsystem's start and stop in their order).
//
// An executable's entry point (core/entry_exe.cpp) calls RtMain, which never
// returns. A pcode DLL (dllbridge/entry_dll.cpp) and the in-process test
// harness use RtStart / RtRunInits / RtStop, which keep the process alive.
#pragma once
#include <cstdint>
#include "core/symbols.h"

// The compiled program's symbol region, defined by the generated image.
extern "C" ModSym xb_symbols[];
extern "C" const uint32_t xb_symbolCount;  // records including both markers

// Runs the whole life of the program: start-up, INIT procedures, the main
// procedure, Terminate(0).
[[noreturn]] void RtMain(ModSym* start, ModSym* end);

// Start-up steps in their order; 0 on success, else the failing step's code.
uint16_t RtStart(ModSym* start, ModSym* end);
// Runs the INIT procedures in their order (every STATICS$, then RTINIT$,
// then the others, each group from the last registered).
void RtRunInits();
// Calls HELP/__SETHELPK, then _APPMAIN or the first procedure linked.
void RtRunMain();
// The command-line arguments (tokens), token 0 the program.
void RtSetCommandLine(const char* text);
void RtFreeArgs();

// Terminate: the shutdown sequence, then the end of the process.
[[noreturn]] void Terminate(uint32_t code);
// The shutdown sequence without ending the process (DLL unload, tests):
// returns the exit code the process would end with.
uint32_t RtStop(uint32_t code);
// Set by an instance that does not own the process (a pcode DLL, the test
// harness): such an instance is stopped with RtStop, while Terminate and the
// fatal paths still end the whole process.
extern bool g_rtEmbedded;

extern int16_t g_errorLevel;
extern uint16_t g_termCount;
