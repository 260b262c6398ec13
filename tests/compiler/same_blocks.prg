// tests/programs/blocks.xpc written in source: blocks over live and
// detached locals, pairs of blocks sharing one detached copy, a block made
// by a block, EVAL and the EVAL message with extra and missing arguments,
// PROCNAME of blocks, a block over a by-reference parameter.
// expect-same-as: ../programs/blocks.xpc
PROCEDURE Main()
  LOCAL b, p1, p2, a1, a2, a3, a4, a5, a6, r
  b := MakeB()
  OutErr("detached", Eval(b))
  NL()

  p1 := MakePair(40)
  a1 := Eval(p1[3])
  a2 := Eval(p1[1])
  Eval(p1[2], 100)
  a3 := Eval(p1[1])
  a4 := Eval(p1[3])
  p2 := MakePair(0)
  a5 := Eval(p2[3])
  a6 := Eval(p1[1])
  OutErr("pair", a1, a2, a3, a4, a5, a6)
  NL()

  r := Nest()
  OutErr("nest", r[1], Eval(r[2]), Eval(r[3]))
  NL()

  b := {|a, c| a + c + c}
  r := {|a, c| Str(PCount(), 1) + ValType(c)}
  OutErr("args", Eval(b, 1, 2), Eval(b, 1, 2, 3), Eval(r, 1), Eval(r, 1, "x", 3), b:Eval(4, 4))
  NL()

  // PROCNAME and PROCLINE inside blocks: a block's frame is named "(b)" and
  // the name of the function that created it; levels up the walk are the
  // callers of EVAL. The hand-written program sets the first block's line
  // to 77 with its own LINE instruction; here the block simply stands on
  // source line 77, and PROCLINE reports the line of the block's text.






































  OutErr("procname", ;
         Eval({|| ProcName(0) + "(" + LTrim(Str(ProcLine(0))) + ")"}), Eval(MakeP()), ;
         RunIt({|| ProcName(0) + ">" + ProcName(1) + ">" + ProcName(2)}))
  NL()

  a1 := 1
  b := MkRefBlock(@a1)
  OutErr("byref", a1, Eval(b, 9), a1)
  NL()
RETURN

FUNCTION MakeB()
  LOCAL x, b, r1, r2
  x := 10
  b := {|| x}
  r1 := Eval(b)
  x := 20
  r2 := Eval(b)
  OutErr("live", r1, r2)
  NL()
  x := 30
RETURN b

FUNCTION MakeP()
RETURN {|| ProcName(0) + ">" + ProcName(1)}

FUNCTION MakePair(n)
  LOCAL s, g
  s := n
  g := {{|| n}, {|v| n := v, n}, {|| n := n + 1, n}}
  Eval(g[2], 7)
  OutErr("inside", n)
  NL()
  n := s
RETURN g

FUNCTION Nest()
  LOCAL k, outer, inner, r
  k := 5
  outer := {|| {|| k + k}}
  inner := Eval(outer)
  r := Eval(inner)
  k := 6
RETURN {r, inner, Eval({|| {|| ProcName(0)}})}

FUNCTION RunIt(b)
RETURN Eval(b)

PROCEDURE NL()
  OutErr(Chr(13) + Chr(10))
RETURN

FUNCTION MkRefBlock(r)
  LOCAL b
  b := {|v| r := v, r}
  Eval(b, 5)
RETURN b
