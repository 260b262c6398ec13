// tests/programs/sequence.xpc written in source: a BREAK in a called
// procedure lands in the caller's RECOVER with the stack cut back; a
// sequence without BREAK goes on after END; nested sequences recover
// innermost first; a BREAK from three calls deep.
// expect-same-as: ../programs/sequence.xpc
PROCEDURE Main()
  LOCAL r, marker := "marker"
  BEGIN SEQUENCE
    Thrower(5)
    OutErr("not reached 1" + Chr(13) + Chr(10))
  RECOVER USING r
    IF marker == "marker"
      OutErr("recovered " + LTrim(Str(r)) + ", stack ok" + Chr(13) + Chr(10))
    ELSE
      OutErr("stack not cut back" + Chr(13) + Chr(10))
    ENDIF
  END SEQUENCE

  BEGIN SEQUENCE
    OutErr("body ran" + Chr(13) + Chr(10))
  RECOVER
    OutErr("recovered without a BREAK" + Chr(13) + Chr(10))
  END SEQUENCE
  OutErr("after" + Chr(13) + Chr(10))

  BEGIN SEQUENCE
    BEGIN SEQUENCE
      BREAK "inner"
    RECOVER USING r
      OutErr("caught " + r + Chr(13) + Chr(10))
    END SEQUENCE
    BREAK "outer"
  RECOVER USING r
    OutErr("caught " + r + Chr(13) + Chr(10))
  END SEQUENCE

  BEGIN SEQUENCE
    Nested(3)
  RECOVER USING r
    OutErr("break from depth " + LTrim(Str(r)) + Chr(13) + Chr(10))
  END SEQUENCE
RETURN

PROCEDURE Thrower(v)
  BREAK v
  OutErr("not reached 2" + Chr(13) + Chr(10))
RETURN

// Nested(n): calls itself down to n = 1, which breaks with the first n.
PROCEDURE Nested(n, first)
  IF PCount() == 1
    first := n
  ENDIF
  IF n == 1
    BREAK first
  ENDIF
  Nested(n - 1, first)
  OutErr("not reached 3" + Chr(13) + Chr(10))
RETURN
