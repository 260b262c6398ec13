// Statements: IF/ELSEIF/ELSE, DO WHILE with EXIT and LOOP, FOR/NEXT with
// positive, negative and computed steps, DO CASE with OTHERWISE, RETURN
// with and without a value, DO ... WITH (variables go by reference),
// ++/-- before and after, the compound assignments, several statements on
// a line and a statement continued over lines.
// expect-exit: 0
// expect-error-txt: "if: small mid big big\r\n"
// expect-error-txt: "while: 1 2 4 5 | 5\r\n"
// expect-error-txt: "for: 1 2 3 | 10 7 4 1 | 0 0.5 1.0 1.5 | 6 4 2 | 1 3 5 | end 7\r\n"
// expect-error-txt: "for-exit: 3 | loop: 1 3 5\r\n"
// expect-error-txt: "case: one two other:3 none\r\n"
// expect-error-txt: "return: NIL 7 U\r\n"
// expect-error-txt: "do-with: 11 22 5\r\n"
// expect-error-txt: "incdec: 5 6 7 7 6 6\r\n"
// expect-error-txt: "compound: 13 10 30 7.50 1.00 8.00 abcdef\r\n"
// expect-error-txt: "lines: 1 2 3 6\r\n"
#include "xbrt.ch"

PROCEDURE Main()
  LOCAL s, i, j, n, x, y

  s := "if:"
  FOR i := 1 TO 4
    IF i == 1
      s += " small"
    ELSEIF i == 2
      s += " mid"
    ELSE
      s += " big"
    ENDIF
  NEXT
  OutErr(s + CRLF)

  s := "while:"
  i := 0
  DO WHILE .T.
    i++
    IF i == 3
      LOOP
    ENDIF
    IF i > 5
      EXIT
    ENDIF
    s += " " + LTrim(Str(i))
  ENDDO
  n := 0
  WHILE n < 5
    n += 1
  END
  OutErr(s + " | " + LTrim(Str(n)) + CRLF)

  s := "for:"
  FOR i := 1 TO 3
    s += " " + LTrim(Str(i))
  NEXT i
  s += " |"
  FOR i := 10 TO 1 STEP -3
    s += " " + LTrim(Str(i))
  NEXT
  s += " |"
  FOR x := 0 TO 1.5 STEP 0.5
    s += " " + LTrim(Str(x))
  NEXT
  s += " |"
  n := -2
  FOR i := 6 TO 2 STEP n
    s += " " + LTrim(Str(i))
  NEXT
  s += " |"
  n := 2
  FOR i := 1 TO 6 STEP n
    s += " " + LTrim(Str(i))
  NEXT
  // the variable holds the first value past the limit
  s += " | end " + LTrim(Str(i))
  OutErr(s + CRLF)

  s := "for-exit:"
  FOR i := 1 TO 10
    FOR j := 1 TO 10
      IF j == 2
        EXIT
      ENDIF
    NEXT
    IF i == 3
      EXIT
    ENDIF
  NEXT
  s += " " + LTrim(Str(i)) + " | loop:"
  FOR i := 1 TO 5
    IF i % 2 == 0
      LOOP
    ENDIF
    s += " " + LTrim(Str(i))
  NEXT
  OutErr(s + CRLF)

  s := "case:"
  FOR i := 1 TO 4
    DO CASE
    CASE i == 1
      s += " one"
    CASE i == 2
      s += " two"
    CASE i == 4
      s += " none"
    OTHERWISE
      s += " other:" + LTrim(Str(i))
    ENDCASE
  NEXT
  OutErr(s + CRLF)

  OutErr("return: " + ValType2(NoValue()) + " " + LTrim(Str(Seven())) + " " + ValType(Proc1()) + CRLF)

  x := 10
  y := 20
  n := 5
  DO AddOne WITH x, y
  DO AddOne WITH y
  DO AddOne WITH (n)
  OutErr("do-with: " + LTrim(Str(x)) + " " + LTrim(Str(y)) + " " + LTrim(Str(n)) + CRLF)

  n := 5
  s := "incdec: " + LTrim(Str(n++))
  s += " " + LTrim(Str(n))
  s += " " + LTrim(Str(++n))
  s += " " + LTrim(Str(n--))
  s += " " + LTrim(Str(n))
  --n
  ++n
  s += " " + LTrim(Str(n))
  OutErr(s + CRLF)

  n := 10
  n += 3
  s := "compound: " + LTrim(Str(n))
  n -= 3
  s += " " + LTrim(Str(n))
  n *= 3
  s += " " + LTrim(Str(n))
  n /= 4
  s += " " + LTrim(Str(n))
  n := 7
  n %= 3
  s += " " + LTrim(Str(n))
  n := 2
  n ^= 3
  s += " " + LTrim(Str(n))
  x := "abc"
  x += "def"
  OutErr(s + " " + x + CRLF)

  i := 1; j := 2; n := 3
  x := i + ;
       j + ;    // a comment after the continuation
       n
  OutErr("lines: " + LTrim(Str(i)) + " " + LTrim(Str(j)) + " " + LTrim(Str(n)) + " " + LTrim(Str(x)) + CRLF)
RETURN

FUNCTION ValType2(v)
  IF v == NIL
    RETURN "NIL"
  ENDIF
RETURN ValType(v)

FUNCTION NoValue()
RETURN

FUNCTION Seven()
RETURN 7

PROCEDURE Proc1()
  LOCAL x := "scratch"
  x := x + "!"

PROCEDURE AddOne(a, b)
  a := a + 1
  IF b != NIL
    b += 1
  ENDIF
RETURN
