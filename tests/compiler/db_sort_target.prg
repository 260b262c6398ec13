// A sort's FOR block that tries to close the sort's target area is refused
// (the target is at work until the sort ends), and the sort fills it.
// expect-exit: 0
// expect-error-txt: "DBCMD/1017 Error de cierre\r\n"
// expect-error-txt: "DBCMD/1017 Error de cierre\r\n"
// expect-error-txt: "DBCMD/1017 Error de cierre\r\n"
// expect-error-txt: "target in use: yes, 3 records: 1 2 3\r\n"
FIELD ID

PROCEDURE Main()
  LOCAL n, line
  DBNEWTABLE("sortsrc", {{"ID", "N", 5, 0}})
  DBNEWTABLE("sortdst", {{"ID", "N", 5, 0}})
  DBOPENAREA(.T., "DBFNTX", "sortdst", "DD", .F.)
  DBOPENAREA(.T., "DBFNTX", "sortsrc", "SS", .F.)
  FOR n := 1 TO 3
    DBADDREC()
    ID := 4 - n
  NEXT
  ErrorBlock({|e| OutErr(e:SubSystem + "/" + LTrim(Str(e:SubCode)) + " " + e:Description + Chr(13) + Chr(10)), .F.})
  DBSORTTO("DD", {"ID"}, {|| DD->(DBSHUTAREA()), .T.})
  line := "target in use: " + IIf(DD->(DBINUSE()), "yes", "no") + ", " + LTrim(Str(DD->(LASTREC()))) + " records:"
  DD->(DBFIRST())
  DO WHILE !DD->(EOF())
    line += " " + LTrim(Str(DD->ID))
    DD->(DBMOVE(1))
  ENDDO
  OutErr(line + Chr(13) + Chr(10))
  DBCLOSEALL()
RETURN
