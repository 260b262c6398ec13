// Expressions: the operators, their precedence and associativity, the
// short-circuit .AND./.OR., IIF, literal and nested arrays and indexes.
// Each expression is compiled here and also run by the macro compiler from
// its text: both must agree (the two compilers share one grammar), and the
// values must be the ones written here (y is 10 after "x + y := 10").
// expect-exit: 0
// expect-error-txt: "agree 40 of 40\r\n"
// expect-error-txt: "values 7 9.00 64.00 -4.00 3 .T. .F. .T. .T. 1.00 2.50 .T. 12\r\n"
// expect-error-txt: "short .F. .T. f-not-called 2 | iif b 5\r\n"
// expect-error-txt: "arrays 6 5 8 10 12 3\r\n"
#include "xbrt.ch"

MEMVAR x, y, z, s, t, nAgree

PROCEDURE Main()
  LOCAL a, m
  PRIVATE x := 2, y := 3, z := 4, s := "abc", t := .T., nAgree := 0
  Same("1 + 2 * 3", 1 + 2 * 3)
  Same("(1 + 2) * 3", (1 + 2) * 3)
  Same("2 ^ 3 ^ 2", 2 ^ 3 ^ 2)
  Same("-2 ^ 2", -2 ^ 2)
  Same("10 - 4 - 3", 10 - 4 - 3)
  Same("20 / 4 / 5", 20 / 4 / 5)
  Same("17 % 5 * 2", 17 % 5 * 2)
  Same("x + y * z", x + y * z)
  Same("x * y + z", x * y + z)
  Same("x - -y", x - -y)
  Same("-x + +y", -x + +y)
  Same("x < y .AND. y < z", x < y .AND. y < z)
  Same("x > y .OR. y < z", x > y .OR. y < z)
  Same(".NOT. x > y", .NOT. x > y)
  Same(".NOT. t .AND. t", .NOT. t .AND. t)
  Same("!t .OR. t", !t .OR. t)
  Same(".NOT. x == y", .NOT. x == y)
  Same("x = 2 .AND. y # 2", x = 2 .AND. y # 2)
  Same("x <> y", x <> y)
  Same("x != 2", x != 2)
  Same("x <= 2 .AND. x >= 2", x <= 2 .AND. x >= 2)
  Same('"b" $ s', "b" $ s)
  Same('s + "d" == "abcd"', s + "d" == "abcd")
  Same('(s = "ab")', (s = "ab"))
  Same('("ab" = s)', ("ab" = s))
  Same('s - "x"', s - "x")
  Same("x + y := 10", x + y := 10)
  Same("(z := 4) + z", (z := 4) + z)
  Same("x * (y + z) - 1", x * (y + z) - 1)
  Same("IIF(x > 1, x, y)", IIf(x > 1, x, y))
  Same("IF(x > 5, 1, 0)", If(x > 5, 1, 0))
  Same("{1, 2, {3, 4}}[3][2]", {1, 2, {3, 4}}[3][2])
  Same("{1, 2, {3, 4}}[3, 1]", {1, 2, {3, 4}}[3, 1])
  Same("Len({1, , 3,})", Len({1, , 3, }))
  Same("Str(3.14159, 6, 2)", Str(3.14159, 6, 2))
  Same("SubStr(s, 2)", SubStr(s, 2))
  Same("Upper(s) + Lower('DEF')", Upper(s) + Lower('DEF'))
  Same("65536 / 2", 65536 / 2)
  Same("1.50 * 2", 1.50 * 2)
  Same("Eval({|p| p * x}, 21)", Eval({|p| p * x}, 21))
  OutErr("agree " + N(nAgree) + " of 40" + CRLF)

  OutErr("values", N(1 + 2 * 3), N((1 + 2) * 3 / 1), N(2 ^ 3 ^ 2), N(-2 ^ 2 * -1), N(10 - 4 - 3), ;
         2 < 3 .AND. 3 < 4, .NOT. 2 < 3, "b" $ "abc", "abc" = "ab", N(17 % 4), N(5 / 2), ;
         .NOT. .F. .AND. .T., N(x + y))
  OutErr(CRLF)

  m := "short"
  m += " " + LStr(.F. .AND. Boom()) + " " + LStr(.T. .OR. Boom())
  IF .F. .AND. Boom()
    m += " wrong"
  ELSEIF .T. .OR. Boom()
    m += " f-not-called"
  ENDIF
  IF !(.F. .OR. .F.) .AND. (.T. .OR. Boom())
    m += " 2"
  ENDIF
  m += " | iif " + IIf(.F., Boom(), "b") + " " + N(IIf(x == 2, IIf(y == 3, 4, 5), 6))
  OutErr(m + CRLF)

  a := {{1, 2}, {3, {4, 5}}}
  a[2][2][1] += 2
  a[1, 1] := a[2, 2, 1]
  a[1][2]++
  OutErr("arrays", N(a[1][1]), N(a[2, 2][2]), N(++a[2][2][2] + a[1][2] - 1), N(Len(a) * 5), ;
         N(a[1][1] + a[2][2][2]), N(a[1, 2]))
  OutErr(CRLF)
RETURN

// The compiled value against the macro compiler's value of the same text.
PROCEDURE Same(cText, v)
  LOCAL w := &cText
  IF ValType(v) == ValType(w) .AND. v == w
    nAgree++
  ELSE
    OutErr("differ: " + cText + CRLF)
  ENDIF
RETURN

FUNCTION N(v)
RETURN LTrim(Str(v))

FUNCTION LStr(l)
RETURN IIf(l, ".T.", ".F.")

FUNCTION Boom()
  OutErr("Boom called" + CRLF)
RETURN .T.
