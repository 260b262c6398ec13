// LINE markers: PROCNAME and PROCLINE name the source line of every level
// of the call, inside loops and blocks too (a statement continued over lines
// has its first line), and the default error handler's message names the
// lines of the calls (the undefined function on line 32, called on line 27).
// expect-exit: 1
// expect-error-txt: "MAIN 17 | WHERE 37 < MAIN 18\r\n"
// expect-error-txt: "loop 21 21 | block 23 (b)MAIN | next 24\r\n"
// expect-error-txt: "Error BASE/1001  Función no definida: NOWHERE\r\n"
// expect-error-txt: "\r\n- Llamado desde NOWHERE(0)  "
// expect-error-txt: "\r\n- Llamado desde FAILS(32)  "
// expect-error-txt: "\r\n- Llamado desde MAIN(27)  "
#include "xbrt.ch"

PROCEDURE Main()
  LOCAL i, s := ""
  // line 17 follows
  OutErr(ProcName() + " " + LTrim(Str(ProcLine())) + " | ")
  OutErr(Where() + CRLF)
  s := "loop"
  FOR i := 1 TO 2
    s += " " + LTrim(Str(ProcLine()))
  NEXT
  s += " | block " + Eval({|| LTrim(Str(ProcLine())) + " " + ProcName()})
  s += ;
       " | next " + LTrim(Str(ProcLine()))
  OutErr(s + CRLF)
  Fails()
RETURN

PROCEDURE Fails()
  LOCAL x := 1
  x := x + ;
       NoWhere()
RETURN

FUNCTION Where()
RETURN ProcName(0) + " " + LTrim(Str(ProcLine(0))) + " < " + ProcName(1) + " " + LTrim(Str(ProcLine(1)))
