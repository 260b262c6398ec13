// Preprocessor errors: an unknown directive, a missing include file,
// #else and #endif with nothing open, a macro given the wrong number of
// arguments, #error, and an #ifdef left open at the end of the file.
#include "xbrt.ch"
#frobnicate
#include "nosuchfile.ch"
#include nosuchfile.ch
#define TWO(a, b) ((a) + (b))
#else
#endif
PROCEDURE Main()
  LOCAL x := TWO(1)
  x := TWO(1, 2) + EG_ARG
  x := TWO(1, 2
#ifdef NOTDEF
  this is skipped )))
#else
#error stop here
#endif
#ifndef NOTDEF
RETURN

// The messages, in order (kept at the end so that they move no line):
// expect-message: "errors/preprocessor.prg:5:1: unknown directive #frobnicate"
// expect-message: "errors/preprocessor.prg:6:2: cannot find include file nosuchfile.ch"
// expect-message: "errors/preprocessor.prg:7:2: #include needs a file name in quotes or <>"
// expect-message: "errors/preprocessor.prg:9:1: #else without #ifdef"
// expect-message: "errors/preprocessor.prg:10:1: #endif without #ifdef"
// expect-message: "errors/preprocessor.prg:12:14: TWO takes 2 arguments, not 1"
// expect-message: "errors/preprocessor.prg:13:3: warning: undeclared variable X assumed to be a memvar"
// expect-message: "errors/preprocessor.prg:14:8: missing ) after the arguments of TWO"
// expect-message: "errors/preprocessor.prg:18:1: #error stop here"
// expect-message: "errors/preprocessor.prg:20:1: #ifndef without #endif"
