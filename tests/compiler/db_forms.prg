// The other forms of the database commands: names given as (expression),
// &variable, "text" and with a path; SELECT and GO by expression; SKIP
// backwards and in another area (SKIP ALIAS); CLOSE of an alias and of the
// indexes; USE alone; SET INDEX TO alone; VIA and READONLY; an index with
// DESCENDING and FOR; REINDEX after changed keys; SEEK ... LAST; FIND
// &variable; two relations, ADDITIVE; SET EXCLUSIVE OFF making USE open
// shared; SET DEFAULT TO and SET PATH TO; SET FIXED; COMMIT; UNLOCK ALL;
// LOCATE over NEXT and RECORD, CONTINUE after the table was closed and
// opened again (the condition went with the close); settings read back
// with SETTING(); Go(7) calls a function of the program.
// expect-exit: 0
// expect-error-txt: "made .T. .T.\r\n"
// expect-error-txt: "select (n) 2 T2 | select t1 1 | select 0 4\r\n"
// expect-error-txt: "go (n) 3 | skip -1 2 | skip alias 2 at 2 | in T1 2\r\n"
// expect-error-txt: "descending for: 5 3 1 | reindex 3 3 1\r\n"
// expect-error-txt: "seek last 3 | find &cKey 5 | seek last 9 eof\r\n"
// expect-error-txt: "relations 2: T2 T3 | additive 3: K K K\r\n"
// expect-error-txt: "close indexes: order '' | close t3: in use .F. | use: .F.\r\n"
// expect-error-txt: "readonly via DBF: DBF, write refused DBF/1025\r\n"
// expect-error-txt: "set exclusive off: shared, RLOCK .T. locked 1\r\n"
// expect-error-txt: "default dir/ path '' | found in path: 5\r\n"
// expect-error-txt: "locate 2 4 .F. eof .T. | next 2: .F. at 2 | record 3: .T. at 3 | after close: .F. at 2\r\n"
// expect-error-txt: "fixed .T. | exact .F. softseek .F. deleted .F.\r\n"
// expect-error-txt: "Go(7) is a call\r\n"
#include "xbrt.ch"

FIELD K, V

PROCEDURE Main()
  LOCAL n, cFile := "t2", cAlias := "T3", cKey, s, e
  CREATE t1 FROM {{"K", "N", 3, 0}, {"V", "C", 5, 0}}
  CREATE (cFile) FROM {{"K", "N", 3, 0}, {"V", "C", 5, 0}} VIA "DBF"
  CREATE "t3.dbf" FROM {{"K", "N", 3, 0}}
  OutErr("made " + L(File2("t2.dbf")) + " " + L(File2("t3.dbf")) + CRLF)
  USE t1 NEW
  Fill({1, 5, 3, 4, 2}, {"uno", "cinco", "tres", "cuatro", "dos"})
  USE (cFile) NEW
  Fill({2, 4, 4}, {"b", "d", "e"})
  USE t3 ALIAS &cAlias NEW
  Fill({4, 4, 9}, {})

  n := 2
  SELECT (n)
  s := "select (n) " + N(SELECT()) + " " + DBALIASOF()
  SELECT t1
  s += " | select t1 " + N(SELECT())
  SELECT 0
  s += " | select 0 " + N(SELECT())
  OutErr(s + CRLF)
  SELECT t1
  GO (n + 1)
  s := "go (n) " + N(RECNO())
  SKIP -1
  s += " | skip -1 " + N(RECNO())
  t2->(DBFIRST())
  SKIP ALIAS t2
  s += " | skip alias " + N(t2->(RECNO())) + " at " + N(RECNO())
  s += " | in " + DBALIASOF() + " " + N(t2->(RECNO()))
  OutErr(s + CRLF)

  INDEX ON K TO t1k DESCENDING FOR K <> 4 .AND. K <> 2
  s := "descending for: " + Keys()
  GO 2
  REPLACE K WITH 4
  GO 5
  REPLACE K WITH 3
  REINDEX
  s += " | reindex " + Keys()
  OutErr(s + CRLF)

  SELECT t2
  INDEX ON K TO t2k
  SEEK 4 LAST
  s := "seek last " + N(RECNO())
  SELECT t1
  SET INDEX TO
  INDEX ON V TO t1v
  cKey := "dos"
  FIND &cKey
  s += " | find &cKey " + N(RECNO())
  SELECT t3
  INDEX ON K TO t3k
  SEEK 9 LAST
  SKIP
  s += " | seek last 9 " + IIf(EOF(), "eof", "not eof")
  OutErr(s + CRLF)

  SELECT t1
  SET RELATION TO K INTO t2, K INTO t3
  s := "relations " + N(RelCount()) + ": " + DBALIASOF(DBRELAREA(1)) + " " + DBALIASOF(DBRELAREA(2))
  SET RELATION TO K INTO t3 ADDITIVE
  s += " | additive " + N(RelCount()) + ": " + DBRELTEXT(1) + " " + DBRELTEXT(2) + " " + DBRELTEXT(3)
  OutErr(s + CRLF)
  SET RELATION TO

  CLOSE INDEXES
  s := "close indexes: order '" + DBPICKORDER() + "'"
  CLOSE t3
  s += " | close t3: in use " + L(t3Used())
  SELECT t2
  USE
  s += " | use: " + L(DBINUSE())
  OutErr(s + CRLF)

  USE t2 VIA "DBF" READONLY NEW
  s := "readonly via DBF: " + RDDOFAREA()
  e := ErrorBlock({|x| s += ", write refused " + x:SubSystem + "/" + N(x:SubCode), Break(NIL)})
  BEGIN SEQUENCE
    REPLACE K WITH 1
    COMMIT
  END SEQUENCE
  ErrorBlock(e)
  OutErr(s + CRLF)
  CLOSE ALL

  SET EXCLUSIVE OFF
  USE t1
  s := "set exclusive off: " + IIf(DBLOCKREC(1) .AND. Len(DBLOCKEDRECS()) == 1, "shared", "exclusive")
  UNLOCK ALL
  GO 1
  s += ", RLOCK " + L(RLOCK()) + " locked " + N(Len(DBLOCKEDRECS()))
  UNLOCK
  OutErr(s + CRLF)
  CLOSE ALL
  SET EXCLUSIVE ON

  SET DEFAULT TO dir/
  s := "default " + SETTING(SET_DEFAULT)
  SET DEFAULT TO
  SET PATH TO ("")
  s += " path '" + SETTING(SET_PATH) + "'"
  SET PATH TO .
  USE t1
  s += " | found in path: " + N(LASTREC())
  CLOSE
  SET PATH TO
  OutErr(s + CRLF)

  USE t1
  LOCATE FOR K == 4
  s := "locate " + N(RECNO())
  CONTINUE
  s += " " + N(RECNO())
  CONTINUE
  s += " " + L(FOUND()) + " eof " + L(EOF())
  GO 1
  LOCATE NEXT 2 FOR K == 3
  s += " | next 2: " + L(FOUND()) + " at " + N(RECNO())
  LOCATE RECORD 3 FOR K == 3
  s += " | record 3: " + L(FOUND()) + " at " + N(RECNO())
  CLOSE
  USE t1
  GO 2
  CONTINUE
  s += " | after close: " + L(FOUND()) + " at " + N(RECNO())
  CLOSE
  OutErr(s + CRLF)

  SET FIXED ON
  s := "fixed " + L(SETTING(SET_FIXED))
  SET FIXED OFF
  OutErr(s + " | exact " + L(SETTING(SET_EXACT)) + " softseek " + L(SETTING(SET_SOFTSEEK)) + ;
         " deleted " + L(SETTING(SET_DELETED)) + CRLF)
  // A command word right before "(" is a call of the program's function.
  Go(7)
RETURN

STATIC PROCEDURE Go(n)
  OutErr("Go(" + N(n) + ") is a call" + CRLF)
RETURN

STATIC PROCEDURE Fill(aK, aV)
  LOCAL i
  FOR i := 1 TO Len(aK)
    APPEND BLANK
    REPLACE K WITH aK[i]
    IF i <= Len(aV)
      REPLACE V WITH aV[i]
    ENDIF
  NEXT
RETURN

// The keys in the current order.
STATIC FUNCTION Keys()
  LOCAL s := ""
  GO TOP
  DO WHILE !EOF()
    s += N(K) + " "
    SKIP
  ENDDO
RETURN Trim(s)

STATIC FUNCTION RelCount()
  LOCAL n := 0
  DO WHILE DBRELAREA(n + 1) <> 0
    n++
  ENDDO
RETURN n

STATIC FUNCTION t3Used()
RETURN DBALIASOF(3) == "T3"

STATIC FUNCTION File2(c)
RETURN FileExists(c)

STATIC FUNCTION N(x)
RETURN LTrim(Str(x))

STATIC FUNCTION L(x)
RETURN IIf(x, ".T.", ".F.")
