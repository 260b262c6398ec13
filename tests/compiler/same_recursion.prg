// tests/programs/recursion.xpc written in source: FIB(10) becomes the exit
// code, a chain of 2000 nested calls counts itself back up.
// expect-same-as: ../programs/recursion.xpc
PROCEDURE Main()
  OutErr("fib " + LTrim(Str(Fib(20))) + Chr(13) + Chr(10))
  OutErr("depth " + LTrim(Str(Depth(2000))) + Chr(13) + Chr(10))
  ErrorLevel(Fib(10))
RETURN

FUNCTION Fib(n)
  IF n < 2
    RETURN n
  ENDIF
RETURN Fib(n - 1) + Fib(n - 2)

FUNCTION Depth(n)
  IF n == 0
    RETURN 0
  ENDIF
RETURN 1 + Depth(n - 1)
