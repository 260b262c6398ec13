// The macro compiler: turns expression text into pcode that names dynamic
// symbols by address, runs it through the execution loop, and the macro
// opcodes (TYPE, macro value, macro alias, text expansion, macro assigns,
// aliased macros, macro symbol) built on it.
// Layer: macro (calls core/, vm/, errors/, builtins/strings and numbers, rdd/area.h).
//
// Compilation is not re-entrant (one static token table); it never needs to
// be, because compiling calls no pcode.
#pragma once
#include <cstdint>

// Status words of the macro layer (operation 1 is "&").
enum : uint16_t {
  MS_TYPEARG = 0x8879,      // TYPE() of a non-string
  MS_ARG1 = 0x8841,         // argument error on "&", one operand
  MS_ARG2 = 0x9041,         // argument error on "&", two operands
  MS_ARG1FIXED = 0x0841,    // the same, not substitutable
  MS_SYNTAX = 0x89C1,       // syntax error on "&", one operand, substitutable
  MS_SYNTAXFIXED = 0x09C1,  // the same, not substitutable
};

// Most references replaced by one text expansion, and the longest text an
// expansion may build; a text that needs more (a variable whose text refers
// back to itself) is a syntax error.
constexpr uint32_t kMacroExpandMax = 1024;
constexpr uint32_t kMacroTextMax = 65535;

// Lexer limit: at most this many tokens (plus the terminating record).
constexpr uint32_t kMacroTokenMax = 255;

// Compiles text (len bytes) into pcode ending in ENDPROC. On success *code
// receives a MemAlloc'ed buffer (free it with MemFree) and *codeLen its
// length; returns false when the text does not compile. targetMode compiles
// the outermost node as the store of a value already on the stack.
bool MacroCompile(const char* text, uint32_t len, bool targetMode, uint8_t** code, uint16_t* codeLen);

// Lexes text only: the number of tokens, or -1 when the text does not lex.
int MacroLex(const char* text, uint32_t len);

// Whether text is one identifier holding "&" (after an optional standalone
// "&") and nothing else: its code would be the macro evaluation of the same
// text again. Once the text expansion has left such a text, no evaluation of
// it can make progress, so the macro opcodes refuse it as a syntax error.
bool MacroSelfExpanding(const char* text, uint32_t len);

// Compiles the string on top of the stack and runs it (value mode, or
// assignment-target mode when g_macroTargetRequest is set: the value to store
// lies below the text). Returns 0, an error status word or 0xFFFF.
uint16_t MacroRun();

// Replaces the string on top by its text with every &name. reference to a
// string memvar expanded. Returns 0 or MS_SYNTAX (expansion limit reached,
// the stack left as it was).
uint16_t MacroExpandTop();

// Requests and modes read by the macro layer.
extern uint8_t g_macroTargetRequest;  // next MacroRun compiles in target mode
extern uint8_t g_macroTypeProbe;      // TYPE() is evaluating: missing variables give NIL

// At the stop of the instance: frees the code of macro evaluations that are
// still running (the stop came from inside them: a fatal error).
void MacroStop();

// Installs opcodes 144..154 into the function opcode table and resets the
// layer's state for a new run-time instance.
void MacroInstallOps();
