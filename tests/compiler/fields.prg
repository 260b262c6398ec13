// FIELD declarations and their scope: where a name is declared a field (in
// the procedure, or file-wide before the first procedure) it reads and
// assigns a field of the current work area, or of the alias IN names, even
// where a private of that name exists (with no table open: the run-time's
// errors, caught here); in other procedures the name is the memvar, and a
// local or a MEMVAR declaration hides a file-wide field.
// expect-exit: 0
// expect-error-txt: "read 14/BASE/1003 AMOUNT | 15/BASE/1002 CUSTS | 14/BASE/1003 FILEWIDE\r\n"
// expect-error-txt: "assign 14/BASE/1003 AMOUNT | 15/BASE/1002 CUSTS\r\n"
// expect-error-txt: "elsewhere 5 7 local\r\n"
#include "xbrt.ch"

FIELD fileWide

PROCEDURE Main()
  PRIVATE amount := 5, fileWide := 7
  ErrorBlock({|e| Break(N(e:GenCode) + "/" + e:SubSystem + "/" + N(e:SubCode) + " " + e:Operation)})
  OutErr("read " + Try({|| Declared()}) + " | " + Try({|| InArea()}) + " | " + Try({|| FileWideField()}) + CRLF)
  OutErr("assign " + Try({|| SetDeclared()}) + " | " + Try({|| SetInArea()}) + CRLF)
  OutErr("elsewhere " + N(Undeclared()) + " " + N(FileWideMemvar()) + " " + FileWideLocal() + CRLF)
RETURN

FUNCTION Declared()
  FIELD amount
RETURN amount

FUNCTION InArea()
  FIELD amount IN custs
RETURN amount

FUNCTION FileWideField()
RETURN fileWide

FUNCTION SetDeclared()
  FIELD amount
  amount := 1
RETURN "assigned"

FUNCTION SetInArea()
  FIELD amount IN custs
  amount += 1
RETURN "assigned"

FUNCTION Undeclared()
  MEMVAR amount
RETURN amount

FUNCTION FileWideMemvar()
  MEMVAR fileWide
RETURN fileWide

FUNCTION FileWideLocal()
  LOCAL fileWide := "local"
RETURN fileWide

FUNCTION Try(b)
  LOCAL r
  BEGIN SEQUENCE
    r := Eval(b)
  RECOVER USING r
  END SEQUENCE
RETURN r

FUNCTION N(v)
RETURN LTrim(Str(v))
