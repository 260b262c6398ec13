// Aliased expressions and message sends. M-> and MEMVAR-> read and assign
// memvars even where a local has the name; FIELD->, alias-> and
// alias->(expr) reach work areas: with no table open they raise the
// run-time's errors (no variable, no alias), caught here. Messages: an
// error object answers its messages and assign messages (also compound
// assignments and ++ through them), a block answers EVAL.
// expect-exit: 0
// expect-error-txt: "memvar 1 2 3 local\r\n"
// expect-error-txt: "areas 14/BASE/1003 AFIELD | 15/BASE/1002 NOSUCH | 15/BASE/1002 NOSUCH | 14/BASE/1003 F\r\n"
// expect-error-txt: "send 5 BASE 7 8 desc | eval 9 10\r\n"
#include "xbrt.ch"

MEMVAR v

PROCEDURE Main()
  LOCAL v := "local", r, e, s
  M->v := 1
  r := "memvar " + N(M->v)
  MEMVAR->v := 2
  r += " " + N(MEMV->v)
  M->v++
  r += " " + N(M->v) + " " + v
  OutErr(r + CRLF)

  ErrorBlock({|e| Break(N(e:GenCode) + "/" + e:SubSystem + "/" + N(e:SubCode) + " " + e:Operation)})
  s := "areas"
  BEGIN SEQUENCE
    r := FIELD->aField
  RECOVER USING r
    s += " " + r
  END SEQUENCE
  BEGIN SEQUENCE
    r := NoSuch->aField
  RECOVER USING r
    s += " | " + r
  END SEQUENCE
  BEGIN SEQUENCE
    r := NoSuch->(1 + 2)
  RECOVER USING r
    s += " | " + r
  END SEQUENCE
  BEGIN SEQUENCE
    r := (1)->f
  RECOVER USING r
    s += " | " + r
  END SEQUENCE
  OutErr(s + CRLF)

  ErrorBlock({|x| Break(x)})
  BEGIN SEQUENCE
    r := 1 / 0
  RECOVER USING e
  END SEQUENCE
  e:GenCode := 5
  s := "send " + N(e:GenCode) + " " + e:SubSystem
  e:SubCode := 7
  s += " " + N(e:SubCode)
  e:SubCode += 1
  s += " " + N(e:SubCode)
  e:Description := "desc"
  s += " " + e:Description
  r := {|a, b| a + b}
  s += " | eval " + N(r:Eval(4, 5)) + " " + N(Eval(r, 6, 4))
  OutErr(s + CRLF)
RETURN

FUNCTION N(v)
RETURN LTrim(Str(v))
