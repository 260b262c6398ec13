// A program of two source modules: calls across modules, a STATIC
// FUNCTION of the same name in each (each module calls its own), statics
// of each module kept apart, INIT procedures that run before MAIN (the
// static initial values are in place by then; the last module linked runs
// its INIT procedures first) and EXIT procedures that run after it (in the
// order of linking), a PUBLIC made by an INIT procedure, QUIT ending the program
// with the error level set.
// link: lib/second.prg
// expect-exit: 3
// expect-error-txt: "init second 20\r\ninit main 10 | "
// expect-error-txt: "main: helper of main, helper of second | 11 21 12 | public ok\r\n"
// expect-error-txt: "exit main\r\nexit second\r\n"
#include "xbrt.ch"

MEMVAR pFromInit
STATIC s_count := 10

PROCEDURE Main()
  LOCAL s := "main: " + Helper() + ", " + SecondHelper()
  s += " | " + LTrim(Str(Bump())) + " " + LTrim(Str(SecondBump())) + " " + LTrim(Str(Bump()))
  s += " | public " + pFromInit
  OutErr(s + CRLF)
  ErrorLevel(3)
  QUIT
  OutErr("not reached" + CRLF)
RETURN

INIT PROCEDURE FirstInit()
  PUBLIC pFromInit := "ok"
  OutErr("init main " + LTrim(Str(s_count)) + " | ")
RETURN

EXIT PROCEDURE FirstExit()
  OutErr("exit main" + CRLF)
RETURN

STATIC FUNCTION Helper()
RETURN "helper of main"

FUNCTION Bump()
RETURN ++s_count
