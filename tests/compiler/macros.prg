// Macros: &name compiles and runs the text a variable holds, &(expr) the
// text an expression gives; a string literal with &name. expands memvars
// holding text; &name := assigns the variable the text names; &name(...)
// and a&b(...) call the function the text names; TYPE() probes a text.
// A text that does not compile raises the syntax error.
// expect-exit: 0
// expect-error-txt: "value 3 7 PUB 15\r\n"
// expect-error-txt: "text Hola Mundo! and &nada.\r\n"
// expect-error-txt: "assign 12 34\r\n"
// expect-error-txt: "call 6 6 | type N C U UE\r\n"
// expect-error-txt: "syntax 7/BASE/1449\r\n"
#include "xbrt.ch"

MEMVAR cWho, vPub, nA, nB, cFn

PROCEDURE Main()
  LOCAL cExpr := "1 + 2", cVar, r, e
  PRIVATE cWho := "Mundo", vPub := "PUB", nA, nB, cFn := "Triple"
  r := &cExpr
  OutErr("value " + LTrim(Str(r)) + " " + LTrim(Str(&("3 + 4"))))
  cVar := "vPub"
  OutErr(" " + &cVar)
  cVar := "Triple(5)"
  OutErr(" " + LTrim(Str(&cVar)) + CRLF)

  OutErr("text " + "Hola &cWho.!" + " and &nada." + CRLF)

  cVar := "nA"
  &cVar := 12
  &("nB") := 34
  OutErr("assign " + LTrim(Str(nA)) + " " + LTrim(Str(nB)) + CRLF)

  cVar := "Triple"
  r := &cVar(2)
  OutErr("call " + LTrim(Str(r)) + " " + LTrim(Str(&cFn.(2))))
  OutErr(" | type " + Type("1 + 1") + " " + Type("cWho") + " " + Type("nosuch") + " " + Type("1 +") + CRLF)

  ErrorBlock({|e| Break(e)})
  BEGIN SEQUENCE
    cExpr := "1 +* 2"
    r := &cExpr
  RECOVER USING e
    OutErr("syntax " + LTrim(Str(e:GenCode)) + "/" + e:SubSystem + "/" + LTrim(Str(e:SubCode)) + CRLF)
  END SEQUENCE
RETURN

FUNCTION Triple(n)
RETURN n * 3
