// An error block that breaks hands RECOVER USING the error object itself,
// whatever the function that raised it writes as its own result on the way
// out: each case below runs under ERRORBLOCK({|e| BREAK(e)}) and shows the
// class, subsystem and code of what the recovery got.
// expect-exit: 0
// expect-error-txt: "DBNEWTABLE   | ERROR DBCMD/1014\r\n"
// expect-error-txt: "FIELDNAME    | ERROR DBCMD/1009\r\n"
// expect-error-txt: "DBWRITEFIELD | ERROR DBFNTX/1020\r\n"
// expect-error-txt: "DBOPENINDEX  | ERROR DBFNTX/1003\r\n"
// expect-error-txt: "DBMAKEINDEX  | ERROR DBFNTX/1026\r\n"
// expect-error-txt: "scope block  | N 7\r\n"
// expect-error-txt: "DBFINDKEY    | ERROR DBF/0\r\n"
// expect-error-txt: "BREAK(5)     | N 5\r\n"
#include "xbrt.ch"

PROCEDURE Main()
  Show("DBNEWTABLE", {|| DBNEWTABLE("x", {{"1A", "C", 1, 0}})})
  DBNEWTABLE("t", {{"A", "N", 3, 0}})
  DBOPENAREA(.T., , "t", , .T.)
  DBADDREC()
  Show("FIELDNAME", {|| FIELDNAME("x")})
  Show("DBWRITEFIELD", {|| DBWRITEFIELD(1, "no number")})
  Show("DBOPENINDEX", {|| DBOPENINDEX("missing")})
  Show("DBMAKEINDEX", {|| DBMAKEINDEX("k", "A", {|| {}})})
  Show("scope block", {|| DBEVALSCOPE({|| Break(7)})})
  DBCLOSEALL()
  DBOPENAREA(.T., "DBF", "t", , .T.)
  Show("DBFINDKEY", {|| DBFINDKEY(1)})
  // And a value that is no error object.
  Show("BREAK(5)", {|| Break(5)})
RETURN

STATIC PROCEDURE Show(what, b)
  LOCAL r := "nothing", old := ErrorBlock({|e| Break(e)})
  BEGIN SEQUENCE
    Eval(b)
  RECOVER USING r
  END SEQUENCE
  ErrorBlock(old)
  IF ValType(r) == "O"
    OutErr(Left(what + Space(13), 13) + "| " + r:CLASSNAME + " " + r:SUBSYSTEM + "/" + LTrim(Str(r:SUBCODE)) + CRLF)
  ELSE
    OutErr(Left(what + Space(13), 13) + "| " + ValType(r) + " " + IIf(ValType(r) == "N", LTrim(Str(r)), "") + CRLF)
  ENDIF
RETURN
