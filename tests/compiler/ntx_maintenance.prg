// Two orders kept up to date by field assignments: 300 appends in a
// scrambled name order, a change of every seventh record's name and amount,
// a walk through the name order that changes every amount (the key of the
// other order) as it goes, and seeks for a changed name and the name it
// left. Each order is walked from the top afterwards: all its records, in
// key order.
// expect-exit: 0
// expect-error-txt: "altas 300 300 en orden\r\n"
// expect-error-txt: "cambios 300 300 en orden\r\n"
// expect-error-txt: "recorrido 300 300 300 en orden\r\n"
// expect-error-txt: "busca sí 8 no\r\n"
// expect-error-txt: "reabre 300 300 en orden\r\n"
#include "xbrt.ch"

FIELD NOMBRE, IMPORTE

PROCEDURE Main()
  LOCAL i, n
  DBNEWTABLE("gente", {{"NOMBRE", "C", 10, 0}, {"IMPORTE", "N", 8, 2}})
  DBOPENAREA(.F., , "gente")
  DBMAKEINDEX("g_nom", "NOMBRE")
  DBMAKEINDEX("g_imp", "IMPORTE")
  DBCLOSEINDEXES()
  DBOPENINDEX("g_nom", "g_imp")
  FOR i := 1 TO 300
    DBADDREC()
    NOMBRE := "N" + LTrim(Str(1000 + (i * 37) % 300))
    IMPORTE := 150 - i
  NEXT
  Say("altas " + Ordered())
  FOR i := 1 TO 300 STEP 7
    DBJUMP(i)
    NOMBRE := "M" + LTrim(Str(1000 + i))
    IMPORTE := -IMPORTE * 2
  NEXT
  Say("cambios " + Ordered())
  DBFIRST()
  n := 0
  DO WHILE !EOF()
    IMPORTE := IMPORTE + 1000
    n++
    DBMOVE()
  ENDDO
  Say("recorrido " + N(n) + " " + Ordered())
  Say("busca " + Yes(DBFINDKEY("M1008")) + " " + N(RECNO()) + " " + ;
      Yes(DBFINDKEY("N" + LTrim(Str(1000 + (8 * 37) % 300)))))
  DBSHUTAREA()
  DBOPENAREA(.F., , "gente")
  DBOPENINDEX("g_nom", "g_imp")
  Say("reabre " + Ordered())
  DBSHUTAREA()
RETURN

// The number of records each order visits from the top, and whether every
// key was at least the one before it.
STATIC FUNCTION Ordered()
  LOCAL k, prevName, prevAmount, first, n, s := "", ok := .T.
  FOR k := 1 TO 2
    DBPICKORDER(k)
    DBFIRST()
    n := 0
    first := .T.
    DO WHILE !EOF()
      IF !first .AND. (IIf(k == 1, prevName > NOMBRE, prevAmount > IMPORTE))
        ok := .F.
      ENDIF
      prevName := NOMBRE
      prevAmount := IMPORTE
      first := .F.
      n++
      DBMOVE()
    ENDDO
    s += N(n) + " "
  NEXT
  DBPICKORDER(1)
RETURN s + IIf(ok, "en orden", "DESORDEN")

STATIC FUNCTION N(x)
RETURN LTrim(Str(x))

STATIC FUNCTION Yes(l)
RETURN IIf(l, "sí", "no")

STATIC PROCEDURE Say(s)
  OutErr(s + CRLF)
RETURN
