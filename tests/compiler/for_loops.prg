// FOR loops as the compiler writes them (a LINE before the body and before
// the step, STEP -n as a negated literal, limits above 32767 as double
// literals, counters and limits from VAL) in the shapes whose turns the
// loop runs as one step, with each way out of those shapes: a counter that
// leaves the integers, double limits, steps of 0 and negative, a body that
// moves the counter or changes the limit, an element that is no number
// (its error substituted), an index 0 (whose answers are substituted), a
// read of a memvar retried once the error block has made it, an index out
// of range ending the loop through a recovery, and PROCLINE inside and
// after such loops, and stores into elements up to an index out of range.
// expect-exit: 0
// expect-output: "\r\nsum 50005000.5 10001 N"
// expect-output: "\r\nliteral 800020000.5 40001"
// expect-output: "\r\ndouble limit 55.5 11"
// expect-output: "\r\ndown 15.5 0"
// expect-output: "\r\nedge 17179869148.5 2147483648 N"
// expect-output: "\r\nleast -19327352795.5 -2147483649"
// expect-output: "\r\nstep 0 5 1"
// expect-output: "\r\nmoved 22.5 11"
// expect-output: "\r\nlimit 15.5 6 5.5"
// expect-output: "\r\nsubstituted 105.25 5"
// expect-output: "\r\nindex 0 27.0 3 4"
// expect-output: "\r\nretried 21.5 1 4"
// expect-output: "\r\nbound 1132 6.5 4 145 142"
// expect-output: "\r\nline 151"
// expect-output: "\r\nstores 1133 3 x x 6 164"
MEMVAR W

PROCEDURE Main()
  LOCAL i, s, n, a, k, e, nLine
  s := 0.5
  n := Val("10000")
  FOR i := 1 TO n
    s += i
  NEXT
  ? "sum", LTrim(Str(s, 20, 1)), LTrim(Str(i)), ValType(i)

  s := 0.5
  FOR i := 1 TO 40000
    s += i
  NEXT
  ? "literal", LTrim(Str(s, 20, 1)), LTrim(Str(i))

  s := 0.5
  n := 10.5
  FOR i := 1 TO n
    s += i
  NEXT
  ? "double limit", LTrim(Str(s, 20, 1)), LTrim(Str(i))

  s := 0.5
  FOR i := 5 TO 1 STEP -1
    s += i
  NEXT
  ? "down", LTrim(Str(s, 20, 1)), LTrim(Str(i))

  s := 0.5
  FOR i := Val("2147483640") TO Val("2147483647")
    s += i
  NEXT
  ? "edge", LTrim(Str(s, 20, 1)), LTrim(Str(i, 20, 0)), ValType(i)

  s := 0.5
  FOR i := Val("-2147483640") TO -2147483648.5 STEP -1
    s += i
  NEXT
  ? "least", LTrim(Str(s, 20, 1)), LTrim(Str(i, 20, 0))

  k := 0
  FOR i := 1 TO 3 STEP 0
    k++
    IF k >= 5
      EXIT
    ENDIF
  NEXT
  ? "step 0", LTrim(Str(k)), LTrim(Str(i))

  s := 0.5
  n := 10
  FOR i := 1 TO n
    s += i
    IF i == 2
      i := 8
    ENDIF
  NEXT
  ? "moved", LTrim(Str(s, 20, 1)), LTrim(Str(i))

  s := 0.5
  n := 10
  FOR i := 1 TO n
    s += i
    IF i == 3
      n := 5.5
    ENDIF
  NEXT
  ? "limit", LTrim(Str(s, 20, 1)), LTrim(Str(i)), LTrim(Str(n, 10, 1))

  // The string element's + fails; the error block's 100 is the sum.
  a := {1, 2, "x", 3, 2.25}
  s := 0.5
  e := ErrorBlock({|x| 100})
  FOR i := 1 TO Len(a)
    s += a[i]
  NEXT
  ErrorBlock(e)
  ? "substituted", LTrim(Str(s, 20, 2)), LTrim(Str(Len(a)))

  // a[0] allows substitution, so the first answer (.T.) is the element;
  // the + that fails on it is substituted too (.T. again), then 7 for
  // .T. + 10.
  a := {10, 20}
  s := 0.5
  k := 0
  e := ErrorBlock({|x| k++, IIf(k < 3, .T., 7)})
  FOR i := 0 TO 2
    s += a[i]
  NEXT
  ErrorBlock(e)
  ? "index 0", LTrim(Str(s, 20, 1)), LTrim(Str(k)), LTrim(Str(i + 1))

  // W does not exist on the first turn: the error block creates it and the
  // read is retried.
  s := 0.5
  k := 0
  e := ErrorBlock({|x| k++, MakeW(), .T.})
  FOR i := 1 TO 3
    s += W
  NEXT
  ErrorBlock(e)
  ? "retried", LTrim(Str(s, 20, 1)), LTrim(Str(k)), LTrim(Str(i))

  // a[4] is out of range: the recovery has the error, the sum so far, the
  // counter, and the line of the failing statement.
  a := {1, 2, 3}
  s := 0.5
  e := ErrorBlock({|x| Break(x)})
  BEGIN SEQUENCE
    FOR i := 1 TO 10
      s += a[i]
    NEXT
  RECOVER USING k
    nLine := ProcLine()
  END SEQUENCE
  ErrorBlock(e)
  ? "bound", LTrim(Str(k:SubCode)), LTrim(Str(s, 20, 1)), LTrim(Str(i)), LTrim(Str(Line64())), LTrim(Str(nLine))

  s := 0.5
  FOR i := 1 TO 1000
    s += i
  NEXT
  ? "line", LTrim(Str(ProcLine()))

  // Stores: a[i] := i up to the end of a, then a[i] := "x" beyond it.
  a := {0, 0, 0, 0, 0}
  FOR i := 1 TO 5
    a[i] := i
  NEXT
  e := ErrorBlock({|x| Break(x)})
  BEGIN SEQUENCE
    FOR i := 4 TO 100
      a[i] := "x"
    NEXT
  RECOVER USING k
    nLine := ProcLine()
  END SEQUENCE
  ErrorBlock(e)
  ? "stores", LTrim(Str(k:SubCode)), LTrim(Str(a[3])), a[4], a[5], LTrim(Str(i)), LTrim(Str(nLine))
RETURN

PROCEDURE MakeW()
  PUBLIC W
  W := 7
RETURN

FUNCTION Line64()
RETURN ProcLine(1)
