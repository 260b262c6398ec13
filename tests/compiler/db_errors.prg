// A command raises the errors its function raises, with the same codes,
// texts and operation: each command below runs under an error block that
// breaks out with the error's description, once as the command and once as
// the function call it stands for. With no table in use: 2001; then a seek
// key of no key type (1001), a relation into a free area (1004) and into
// the area itself (1013), a setting of the wrong type (1099), LOCATE with a
// condition that is no block; and a USE ... INDEX whose table fails to open
// tries no index.
// expect-exit: 0
// expect-error-txt: "SKIP         | DBCMD/2001 DBMOVE Area de trabajo no usada\r\n"
// expect-error-txt: "GO TOP       | DBCMD/2001 DBFIRST Area de trabajo no usada\r\n"
// expect-error-txt: "APPEND BLANK | DBCMD/2001 DBADDREC Area de trabajo no usada\r\n"
// expect-error-txt: "REPLACE      | BASE/1003 A No existe la variable\r\n"
// expect-error-txt: "DELETE ALL   | DBCMD/2001 DBEVALSCOPE Area de trabajo no usada\r\n"
// expect-error-txt: "COUNT        | DBCMD/2001 DBEVALSCOPE Area de trabajo no usada\r\n"
// expect-error-txt: "LOCATE       | DBCMD/2001 DBLOCATE Area de trabajo no usada\r\n"
// expect-error-txt: "CONTINUE     | DBCMD/2001 DBCONTINUE Area de trabajo no usada\r\n"
// expect-error-txt: "INDEX ON     | DBCMD/2001 DBMAKEINDEX Area de trabajo no usada\r\n"
// expect-error-txt: "SET FILTER   | DBCMD/2001 DBFILTERON Area de trabajo no usada\r\n"
// expect-error-txt: "SEEK         | DBCMD/1001 DBFINDKEY Error de argumento\r\n"
// expect-error-txt: "SET RELATION | DBCMD/1004 DBSETRELATION Error de argumento\r\n"
// expect-error-txt: "INTO itself  | DBCMD/1013 DBSETRELATION Error de argumento\r\n"
// expect-error-txt: "SET DECIMALS | DBCMD/1099 SETTING Error de argumento\r\n"
// expect-error-txt: "SET EXACT    | DBCMD/1099 SETTING Error de argumento\r\n"
// expect-error-txt: "LOCATE FOR   | DBCMD/2019 DBLOCATE Error de argumento\r\n"
// expect-error-txt: "USE missing  | DBFNTX/1001  Error de apertura\r\n"
// expect-error-txt: "USE missing INDEX y: 1 error, in use no\r\n"
// expect-error-txt: "break values: OOOOOOOO\r\n"
#include "xbrt.ch"

FIELD A

PROCEDURE Main()
  LOCAL b := {|| .T.}, n
  Both("SKIP", {|| Cmd(1)}, {|| DBMOVE()})
  Both("GO TOP", {|| Cmd(2)}, {|| DBFIRST()})
  Both("APPEND BLANK", {|| Cmd(3)}, {|| DBADDREC()})
  Both("REPLACE", {|| Cmd(4)}, {|| FIELD->A := 1})
  Both("DELETE ALL", {|| Cmd(5)}, {|| DBEVALSCOPE({|| DBMARKDEL()})})
  Both("COUNT", {|| Cmd(6)}, {|| DBEVALSCOPE(b)})
  Both("LOCATE", {|| Cmd(7)}, {|| DBLOCATE(b)})
  Both("CONTINUE", {|| Cmd(8)}, {|| DBCONTINUE()})
  Both("INDEX ON", {|| Cmd(9)}, {|| DBMAKEINDEX("x", "A", {|| A})})
  Both("SET FILTER", {|| Cmd(10)}, {|| DBFILTERON({|| A > 1}, "A > 1")})
  DBNEWTABLE("t", {{"A", "N", 3, 0}})
  DBOPENAREA(.F., , "t", , .F.)
  DBOPENAREA(.T., , "t", "T2", .T., .T.)
  DBPICKAREA(1)
  Both("SEEK", {|| Cmd(11)}, {|| DBFINDKEY({1})})
  Both("SET RELATION", {|| Cmd(12)}, {|| DBSETRELATION(5, {|| A})})
  Both("INTO itself", {|| Cmd(13)}, {|| DBSETRELATION("T", {|| A})})
  Both("SET DECIMALS", {|| Cmd(14)}, {|| SETTING(SET_DECIMALS, "2")})
  Both("SET EXACT", {|| Cmd(15)}, {|| SETTING(SET_EXACT, 1)})
  Both("LOCATE FOR", {|| Cmd(16)}, {|| DBLOCATE(1)})
  DBCLOSEALL()
  Both("USE missing", {|| Cmd(17)}, {|| DBOPENAREA(.F., , "missing", , , )})
  // An error block that lets the failed open go on: the index is not
  // opened (no second error for want of a table).
  n := 0
  ErrorBlock({|e| n++, .F.})
  Cmd(18)
  OutErr("USE missing INDEX y: " + LTrim(Str(n)) + " error, in use " + IIf(DBINUSE(), "yes", "no") + CRLF)
  // The functions made for the commands leave a BREAK's value alone.
  ErrorBlock({|e| Break(e)})
  OutErr("break values: " + Kept({|| DBLOCATE()}) + Kept({|| DBCONTINUE()}) + Kept({|| SETTING(99)}) + ;
         Kept({|| SETTING(SET_EXACT, 5)}) + Kept({|| DBMOVE(1)}) + Kept({|| DBFILTEROFF()}) + ;
         Kept({|| DBFREEREC()}) + Kept({|| DBREADFIELD(1)}) + CRLF)
RETURN

STATIC FUNCTION Kept(b)
  LOCAL r
  BEGIN SEQUENCE
    Eval(b)
  RECOVER USING r
  END SEQUENCE
RETURN ValType(r)

// The commands, one per case, so that each stands as a statement.
STATIC PROCEDURE Cmd(n)
  LOCAL v := 1
  DO CASE
  CASE n == 1
    SKIP
  CASE n == 2
    GO TOP
  CASE n == 3
    APPEND BLANK
  CASE n == 4
    REPLACE A WITH 1
  CASE n == 5
    DELETE ALL
  CASE n == 6
    COUNT TO v
  CASE n == 7
    LOCATE FOR .T.
  CASE n == 8
    CONTINUE
  CASE n == 9
    INDEX ON A TO x
  CASE n == 10
    SET FILTER TO A > 1
  CASE n == 11
    SEEK {1}
  CASE n == 12
    SET RELATION TO A INTO 5
  CASE n == 13
    SET RELATION TO A INTO t
  CASE n == 14
    SET DECIMALS TO "2"
  CASE n == 15
    SET EXACT (1)
  CASE n == 16
    v := 1
    DBLOCATE(v)
  CASE n == 17
    USE missing
  CASE n == 18
    USE missing INDEX y
  ENDCASE
RETURN

// Runs the command and the function under a breaking error block; both
// must give the same text.
STATIC PROCEDURE Both(cName, bCmd, bFun)
  LOCAL c := Caught(bCmd), f := Caught(bFun)
  OutErr(Left(cName + Space(12), 12) + " | " + c + IIf(c == f, "", " <> " + f) + CRLF)
RETURN

STATIC FUNCTION Caught(b)
  LOCAL r := "no error"
  LOCAL old := ErrorBlock({|e| r := e:SubSystem + "/" + LTrim(Str(e:SubCode)) + " " + ;
                                    e:Operation + " " + e:Description, Break(NIL)})
  BEGIN SEQUENCE
    Eval(b)
  END SEQUENCE
  ErrorBlock(old)
RETURN r
