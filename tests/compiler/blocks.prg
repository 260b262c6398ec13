// Codeblocks over locals and parameters: while the creator runs a block
// sees and assigns its live locals; after the creator returns the block
// works on the detached copy, shared by every block of that call and
// separate from other calls; a block made inside a block sees the
// function's locals; EVAL passes arguments (missing ones NIL) and a block
// returns its last expression; a block over a parameter passed by
// reference; PROCNAME names a block "(b)" + its creator.
// expect-exit: 0
// expect-error-txt: "live 10 20 | detached 30\r\n"
// expect-error-txt: "pair 41 41 100 101 1 101\r\n"
// expect-error-txt: "nest 10 12\r\n"
// expect-error-txt: "args 5 8 NIL 2 | list 3\r\n"
// expect-error-txt: "byref 5 9 5\r\n"
// expect-error-txt: "procname (b)MAIN (b)MAKER\r\n"
// expect-error-txt: "param 7 8\r\n"
#include "xbrt.ch"

PROCEDURE Main()
  LOCAL b, p1, p2, r, a1, a2, a3, a4, a5, a6, x
  b := MakeB()
  OutErr(" | detached " + N(Eval(b)) + CRLF)

  p1 := MakePair(40)
  a1 := Eval(p1[3])
  a2 := Eval(p1[1])
  Eval(p1[2], 100)
  a3 := Eval(p1[1])
  a4 := Eval(p1[3])
  p2 := MakePair(0)
  a5 := Eval(p2[3])
  a6 := Eval(p1[1])
  OutErr("pair " + N(a1) + " " + N(a2) + " " + N(a3) + " " + N(a4) + " " + N(a5) + " " + N(a6) + CRLF)

  r := Nest()
  OutErr("nest " + N(r[1]) + " " + N(Eval(r[2])) + CRLF)

  b := {|a, c| a + IIf(c == NIL, 0, c)}
  r := {|a, c| IIf(c == NIL, "NIL", "set")}
  OutErr("args " + N(Eval(b, 5)) + " " + N(Eval(b, 5, 3)) + " " + Eval(r, 1) + " " + N(Eval({|| 1, 2})))
  OutErr(" | list " + N(Eval({|a| a := a + 1, a * 1}, 2)) + CRLF)

  x := 1
  b := MkRefBlock(@x)
  OutErr("byref " + N(x) + " " + N(Eval(b, 9)) + " " + N(x) + CRLF)

  OutErr("procname " + Eval({|| ProcName(0)}) + " " + Eval(Maker()) + CRLF)

  b := Adder(7)
  OutErr("param " + N(Eval(b)) + " " + N(Eval(b, 1)) + CRLF)
RETURN

FUNCTION N(v)
RETURN LTrim(Str(v))

FUNCTION MakeB()
  LOCAL x := 10, b, r1, r2
  b := {|| x}
  r1 := Eval(b)
  x := 20
  r2 := Eval(b)
  OutErr("live " + N(r1) + " " + N(r2))
  x := 30
RETURN b

// {getter, setter, increment} over one parameter
FUNCTION MakePair(n)
  LOCAL saved := n, g
  g := {{|| n}, {|v| n := v}, {|| n := n + 1}}
  Eval(g[2], 7)
  n := saved
RETURN g

FUNCTION Nest()
  LOCAL k := 5, outer, inner, r
  outer := {|| {|| k + k}}
  inner := Eval(outer)
  r := Eval(inner)
  k := 6
RETURN {r, inner}

FUNCTION MkRefBlock(r)
  LOCAL b := {|v| r := v, r}
  Eval(b, 5)
RETURN b

FUNCTION Maker()
RETURN {|| ProcName(0)}

FUNCTION Adder(n)
RETURN {|m| n + IIf(m == NIL, 0, m)}
