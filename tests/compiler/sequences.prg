// BEGIN SEQUENCE / BREAK / RECOVER USING / END: BREAK values of any type,
// from the sequence itself and from procedures it calls; a sequence that
// ends normally skips RECOVER; nested sequences recover innermost first;
// EXIT, LOOP and RETURN inside a sequence leave it properly (the next
// sequences still work); BREAK without RECOVER just ends the sequence.
// Errors: an error block that breaks hands the error to RECOVER; one that
// answers .T. makes the failing operation run again (here after it has
// created the missing variable); one that returns a value substitutes it.
// expect-exit: 0
// expect-error-txt: "break: 5 text A NIL | normal | inner outer\r\n"
// expect-error-txt: "exit 3 loop 4 return 1 after ok | plain\r\n"
// expect-error-txt: "error: 5/BASE/1340 / | 1/BASE/1081 + | 2 args\r\n"
// expect-error-txt: "retry 2 tries 99 | subst 42\r\n"
#include "xbrt.ch"

MEMVAR made

PROCEDURE Main()
  LOCAL r, s, i, n, e, old

  s := "break:"
  BEGIN SEQUENCE
    Thrower(5)
    s += " not reached"
  RECOVER USING r
    s += " " + LTrim(Str(r))
  END SEQUENCE
  BEGIN SEQUENCE
    BREAK "text"
  RECOVER USING r
    s += " " + r
  END
  BEGIN SEQUENCE
    Break({1, 2})
  RECOVER USING r
    s += " " + ValType(r)
  ENDSEQUENCE
  BEGIN SEQUENCE
    BREAK
  RECOVER USING r
    s += " " + IIf(r == NIL, "NIL", "?")
  END SEQUENCE
  BEGIN SEQUENCE
    s += " | normal"
  RECOVER
    s += " recovered"
  END SEQUENCE
  BEGIN SEQUENCE
    BEGIN SEQUENCE
      BREAK "inner"
    RECOVER USING r
      s += " | " + r
    END SEQUENCE
    BREAK "outer"
  RECOVER USING r
    s += " " + r
  END SEQUENCE
  OutErr(s + CRLF)

  FOR i := 1 TO 10
    BEGIN SEQUENCE
      IF i == 3
        EXIT
      ENDIF
    END SEQUENCE
  NEXT
  s := "exit " + LTrim(Str(i))
  n := 0
  FOR i := 1 TO 4
    BEGIN SEQUENCE
      BEGIN SEQUENCE
        n++
        LOOP
      END SEQUENCE
    END SEQUENCE
  NEXT
  s += " loop " + LTrim(Str(n))
  s += " return " + LTrim(Str(ReturnsInside()))
  BEGIN SEQUENCE
    Thrower(0)
  RECOVER USING r
    s += " after ok"
  END SEQUENCE
  BEGIN SEQUENCE
    BREAK 1
  END SEQUENCE
  OutErr(s + " | plain" + CRLF)

  old := ErrorBlock({|e| Break(e)})
  s := "error:"
  BEGIN SEQUENCE
    r := 1 / 0
  RECOVER USING e
    s += " " + Describe(e)
  END SEQUENCE
  BEGIN SEQUENCE
    r := "a" + 1
  RECOVER USING e
    s += " | " + Describe(e) + " | " + LTrim(Str(Len(e:Args))) + " args"
  END SEQUENCE
  OutErr(s + CRLF)

  n := 0
  ErrorBlock({|e| n++, Create(e)})
  r := made
  s := "retry " + LTrim(Str(n)) + " tries " + LTrim(Str(r))
  ErrorBlock({|e| 42})
  r := "a" * 2
  s += " | subst " + LTrim(Str(r))
  ErrorBlock(old)
  OutErr(s + CRLF)
RETURN

PROCEDURE Thrower(v)
  BREAK v

FUNCTION ReturnsInside()
  BEGIN SEQUENCE
    RETURN 1
  END SEQUENCE
RETURN 2

FUNCTION Describe(e)
RETURN LTrim(Str(e:GenCode)) + "/" + e:SubSystem + "/" + LTrim(Str(e:SubCode)) + " " + e:Operation

// The first try fails; the second creates the variable and retries.
FUNCTION Create(e)
  IF e:GenCode == EG_NOVAR .AND. e:Tries >= 2
    PUBLIC made := 99
  ENDIF
RETURN .T.
