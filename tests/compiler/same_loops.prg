// tests/programs/loops.xpc written in source: the same output. The second
// operands of .F. .AND. x and .T. .OR. x are not evaluated (they would call
// a function that does not exist).
// expect-same-as: ../programs/loops.xpc
PROCEDURE Main()
  LOCAL i, total, k
  total := 0
  FOR i := 1 TO 100
    total += i
  NEXT
  OutErr("sum " + LTrim(Str(total)) + Chr(13) + Chr(10))

  k := 3
  DO CASE
  CASE k == 1
    i := "case 1"
  CASE k == 2
    i := "case 2"
  CASE k == 3
    i := "case 3"
  OTHERWISE
    i := "no case"
  ENDCASE
  OutErr(i + Chr(13) + Chr(10))

  OutErr("and:", .F. .AND. NoSuchFunction())
  OutErr(Chr(13) + Chr(10))
  OutErr("or:", .T. .OR. NoSuchFunction())
  OutErr(Chr(13) + Chr(10))

  k := 5
  total := "countdown"
  DO WHILE .T.
    total := total + " " + LTrim(Str(k))
    k := k - 1
    IF !(k > 0)
      EXIT
    ENDIF
  ENDDO
  OutErr(total + Chr(13) + Chr(10))
RETURN
