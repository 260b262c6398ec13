// tests/programs/arrays.xpc written in source: literals, computed and
// constant indexes (a double index is truncated), dimensioned arrays,
// element assignment, shared arrays, AADD, and arrays and blocks shown as
// nothing.
// expect-same-as: ../programs/arrays.xpc
PROCEDURE Main()
  LOCAL a, b[2, 3], n, x, k
  a := {1, 2, 3}
  OutErr("lit", a[2], a[3], a[1.9], Len(a), Len({}))
  NL()

  b[1][2] := "x"
  OutErr("dim", Len(b), Len(b[1]), b[1] == b[2], b[1] == b[1], ValType(b[2][3]), b[1, 2], ValType(b[2, 2]))
  NL()

  a[2] := "b"
  a[3] := .T.
  a[1.7] := NIL
  OutErr("put", a[2], a[3], ValType(a[1]), Len(a))
  NL()

  b := a
  n := {a}
  b[1] := "changed"
  OutErr("shared", a[1], n[1][1], a == n[1], a == b)
  NL()

  x := {}
  OutErr("aadd", AAdd(x, 5), Len(x))
  x := {}
  FOR k := 1 TO 70
    AAdd(x, k)
  NEXT
  OutErr("", Len(x), x[1], x[70])
  NL()

  x := {NIL, "s", .T., {}, {|| NIL}}
  OutErr("kinds", ValType(x[1]), ValType(x[2]), ValType(x[3]), ValType(x[4]), ValType(x[5]))
  NL()

  OutErr("show", "[", a, "]", "[", x[5], "]")
  NL()
RETURN

PROCEDURE NL()
  OutErr(Chr(13) + Chr(10))
RETURN
