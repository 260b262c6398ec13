// The benchmark's programs in source (run_bench.cpp runs each against the
// same program written by hand in hand.xpc).

// The sum of 1..n in a FOR loop.
FUNCTION CLoop(n)
  LOCAL i, s := 0
  FOR i := 1 TO n
    s += i
  NEXT
RETURN s

// The recursive Fibonacci number.
FUNCTION CFib(n)
  IF n < 2
    RETURN n
  ENDIF
RETURN CFib(n - 1) + CFib(n - 2)

// n stores into an array of 100 and n reads back.
FUNCTION CArray(n)
  LOCAL a[100], i, j, s := 0
  FOR i := 1 TO n
    j := i % 100 + 1
    a[j] := i
    s += a[j]
  NEXT
RETURN s
