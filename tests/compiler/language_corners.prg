// Corners of the source language, one line of output per group:
// _APPMAIN is the main procedure even when it is not the first; keywords
// abbreviated to four letters (FUNC, PROC, RETU, ENDD, ENDI, OTHE, ENDC);
// statement keywords used as names (before :=, =, ++, [ and as calls) and
// RETURN ++n; the literals .Y./.N., empty array elements, the three kinds
// of quotes and [ as a string or an index; ENDSEQUENCE; #include <file>; a
// FOR limit evaluated at every pass; the comment forms and ; continuations.
// expect-output: "\r\nmain: _APPMAIN"
// expect-output: "\r\nabbrev:          6 other done"
// expect-output: "\r\nnames:         11         21         31          4 exit()          8          6"
// expect-output: "\r\nliterals: .T. .F. NIL          3 sq dq br b          2"
// expect-output: "\r\nseq: in recovered after"
// expect-output: "\r\ninclude:          5         10          2"
// expect-output: "\r\nfor: 1 2 3 |          4"
// expect-output: "\r\ncomments:          1          2          3"
#include <xbrt.ch>

MEMVAR loop, while, exit, count

PROCEDURE NotMain()
  ? "main: NotMain"
RETURN

PROCEDURE _AppMain()
  LOCAL a, i, n, s
  PRIVATE loop := 10, while := 20, exit := 30, count := {1, 2}
  ? "main:", PROCNAME()

  ? "abbrev:", Twice(3), Kind(9), Counted()

  loop := loop + 1
  while = while + 1
  exit++
  count[2] := 4
  ? "names:", loop, while, exit, count[2], Exit(), Loop(4), PreInc(5)

  a := {"b", "c"}
  ? "literals:", .Y., .N., {1, , 3}[2], LEN({1, , 3}), 'sq', "dq", [br], a[1], LEN(a[2] + [x])

  s := ""
  BEGIN SEQUENCE
    s += "in"
    BREAK
  RECOVER
    s += " recovered"
  ENDSEQUENCE
  ? "seq:", s, "after"

  ? "include:", EG_ZERODIV, SET_DELETED, LEN(CRLF)

  s := ""
  n := 0
  FOR i := 1 TO Limit(@n)          // the limit shrinks by one at each pass
    s += LTRIM(STR(i)) + " "
  NEXT
  ? "for:", s + "|", n

* a comment line
  s := 1    && to the end of the line
  /* over
     lines */ n := 2
  i := s + ;   // a comment after the continuation
       n
  ? "comments:", s, n, i
RETURN

FUNC Twice(x)
  LOCAL n := 0
  DO WHIL n < x
    n++
  ENDD
RETU n * 2

FUNC Kind(x)
  DO CASE
  CASE x < 5
    RETU "small"
  OTHE
    IF x > 100
      RETU "big"
    ENDI
  ENDC
RETU "other"

PROC Counted()
  LOCAL i
  FOR i := 1 TO 2
  NEXT
RETU "done"

FUNCTION Exit()
RETURN "exit()"

FUNCTION Loop(n)
RETURN n * 2

FUNCTION PreInc(n)
RETURN ++n

FUNCTION Limit(n)
  n++
RETURN 6 - n
