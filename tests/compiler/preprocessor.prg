// The preprocessor: #define of constants and of macros with parameters
// (arguments may hold commas inside brackets), a definition built on
// another, #undef, #ifdef/#ifndef/#else/#endif (nested, with inactive
// branches that would not compile), #include through the search path, the
// run-time's constants from xbrt.ch, and comments of every kind.
// expect-exit: 0
// expect-error-txt: "defines 10 hola 49 6 3 | header 8\r\n"
// expect-error-txt: "ifdef yes no yes inner | undef ok\r\n"
// expect-error-txt: "constants 14 1 6 36\r\n"
// expect-error-txt: "comments 1 2 3\r\n"
#include "xbrt.ch"
#include "testdefs.ch"

#define TEN 10
#define HELLO "hola"
#define SQUARE(x) ((x) * (x))
#define FIRST(a, b) (a)
#define ADDTEN(x) ((x) + TEN)

PROCEDURE Main()
  LOCAL s, n
  s := "defines " + N(TEN) + " " + HELLO + " " + N(SQUARE(3 + 4)) + " " + N(FIRST(Len({1, 2, 3}) * 2, 0))
  s += " " + N(FIRST(3, {4, 5}))
  s += " | " + FROM_HEADER + " " + N(TWICE(4))
  OutErr(s + CRLF)

#define FLAG
  s := "ifdef"
#ifdef FLAG
  s += " yes"
#else
  s += " no"
  this line would not compile ((
#endif
#ifndef FLAG
  s += " wrong"
#else
  s += " no"
#endif
#ifdef NOT_DEFINED
  s += " wrong"
#ifdef FLAG
  s += " wrong too"
#endif
#else
  s += " yes"
#ifdef FLAG
  s += " inner"
#endif
#endif
#undef FLAG
#ifdef FLAG
  s += " still"
#else
  s += " | undef ok"
#endif
  OutErr(s + CRLF)

  n := ADDTEN(4)
  OutErr("constants " + N(n) + " " + N(EG_ARG) + " " + N(IDYES) + " " + N(MB_ICONWARNING - MB_ICONINFORMATION + 52) + CRLF)

* a comment line
  s := "comments" // to the end of the line
  s += " 1" && also to the end
  /* a block comment */ s += " 2" /* and one
  over two lines */
  s += ;  // continued
       " 3"
  OutErr(s + CRLF)
RETURN

FUNCTION N(v)
RETURN LTrim(Str(v))
