// Scoping: a PRIVATE is seen by the procedures it calls and goes when its
// creator returns; a LOCAL is seen by no other procedure (there the name is
// a memvar: reading it raises "No existe la variable"); PUBLIC starts .F.
// and outlives its creator; PARAMETERS makes privates of the arguments;
// MEMVAR and M-> name memvars where a local has the same name; an
// undeclared assignment creates a private of the running procedure; statics
// keep their values between calls, file-wide ones shared by the module's
// procedures, with initial values given once at start-up.
// expect-exit: 0
// expect-error-txt: "private: inner sees outer | after: 14/BASE/1003 VPRIV\r\n"
// expect-error-txt: "local: 14/BASE/1003 VLOC | same name: memvar local\r\n"
// expect-error-txt: "public: .F. set here\r\n"
// expect-error-txt: "parameters: 1 two NIL 3\r\n"
// expect-error-txt: "undeclared: made gone 14/BASE/1003\r\n"
// expect-error-txt: "statics: 101 102 103 | 11 12 | total 3 | 1 2 3\r\n"
#include "xbrt.ch"

MEMVAR vPriv, vPub, vLoc, pA, pB, pC, vMade
STATIC s_total := 0, s_list := {1, 2, 3}

PROCEDURE Main()
  LOCAL vLoc := "local"
  LOCAL r
  ErrorBlock({|e| Break(LTrim(Str(e:GenCode)) + "/" + e:SubSystem + "/" + LTrim(Str(e:SubCode)) + " " + e:Operation)})

  MakePrivate()
  BEGIN SEQUENCE
    r := vPriv
  RECOVER USING r
  END SEQUENCE
  OutErr(" | after: " + r + CRLF)

  BEGIN SEQUENCE
    r := ReadVLoc()
  RECOVER USING r
  END SEQUENCE
  PRIVATE vMade := "memvar"
  OutErr("local: " + r + " | same name: " + M->vMade + " " + vLoc + CRLF)

  MakePublic()
  OutErr("public: " + vPub + CRLF)

  DO WithParams WITH 1, "two"
  WithParams2(3)

  Undeclared()
  BEGIN SEQUENCE
    r := ReadMade2()
  RECOVER USING r
    r := Left(r, 12)
  END SEQUENCE
  OutErr(" gone " + r + CRLF)

  r := "statics:"
  r += " " + LTrim(Str(Count())) + " " + LTrim(Str(Count())) + " " + LTrim(Str(Count()))
  r += " | " + LTrim(Str(Other())) + " " + LTrim(Str(Other()))
  r += " | total " + LTrim(Str(s_total))
  r += " | " + LTrim(Str(s_list[1])) + " " + LTrim(Str(s_list[2])) + " " + LTrim(Str(s_list[3]))
  OutErr(r + CRLF)
RETURN

PROCEDURE MakePrivate()
  PRIVATE vPriv := "outer"
  Inner()
RETURN

PROCEDURE Inner()
  OutErr("private: inner sees " + vPriv)
RETURN

FUNCTION ReadVLoc()
RETURN vLoc

PROCEDURE MakePublic()
  PUBLIC vPub
  OutErr("")
  IF ValType(vPub) == "L" .AND. !vPub
    vPub := ".F. set here"
  ENDIF
RETURN

PROCEDURE WithParams
  PARAMETERS pA, pB, pC
  OutErr("parameters: " + LTrim(Str(pA)) + " " + pB + " " + IIf(pC == NIL, "NIL", "?"))
RETURN

PROCEDURE WithParams2
  PARAMETERS pA
  OutErr(" " + LTrim(Str(pA)) + CRLF)
RETURN

PROCEDURE Undeclared()
  vMade2 := "made"
  OutErr("undeclared: " + ReadMade2())
RETURN

FUNCTION ReadMade2()
RETURN vMade2

FUNCTION Count()
  STATIC n := 100
  s_total++
  n++
RETURN n

FUNCTION Other()
  STATIC n := 10
  n++
RETURN n
