// Two processes share one table through the commands. "init" makes the
// table with a counter in record 1; then "A" and "B" run at the same time:
// each opens the table SHARED, counts itself in at record 1 and waits there
// for the other (so that their work overlaps), finds an EXCLUSIVE open of
// the table refused (NETERR()), then appends 500 records of its own
// (APPEND BLANK locks the new record for the REPLACE) and after each append
// adds 1 to the counter under a lock of record 1 (the lock reads the record
// again, so no increment of the other process is lost). Then B locks
// record 2 and A finds RLOCK() refused there. "check" finds every record
// there exactly once and the counter at 1004.
// step: init
// step: A | B
// step: check
// timeout: 120
// expect-exit: 0
// expect-error-txt: "records 1001, keys 1001\r\n"
// expect-error-txt: "A 500 125250, B 500 125250\r\n"
// expect-error-txt: "counter 1004\r\n"
// expect-error-txt: "record 2 locked by B, RLOCK() in A: .F.\r\n"
#include "xbrt.ch"

#define RECORDS 500

FIELD QUIEN, N, CUENTA

PROCEDURE Main(cWho)
  DO CASE
  CASE cWho == "init"
    CREATE compartida FROM {{"QUIEN", "C", 1, 0}, {"N", "N", 5, 0}, {"CUENTA", "N", 6, 0}}
    USE compartida EXCLUSIVE
    APPEND BLANK
    REPLACE QUIEN WITH "-", CUENTA WITH 0
    CLOSE
  CASE cWho == "A" .OR. cWho == "B"
    Work(cWho)
  CASE cWho == "check"
    Check()
  OTHERWISE
    OutErr("unknown step " + cWho + CRLF)
  ENDCASE
RETURN

STATIC PROCEDURE Work(cWho)
  LOCAL i
  USE compartida SHARED
  IF NETERR()
    OutErr(cWho + ": the shared open failed" + CRLF)
    RETURN
  ENDIF
  Bump()
  IF !WaitFor(2, cWho)
    RETURN
  ENDIF
  // The other process has the table open: an exclusive open is refused,
  // NETERR() says so and the program goes on without that table.
  USE compartida EXCLUSIVE NEW ALIAS solo
  IF !NETERR() .OR. DBINUSE()
    OutErr(cWho + ": the exclusive open was not refused" + CRLF)
  ENDIF
  SELECT compartida
  FOR i := 1 TO RECORDS
    DO WHILE .T.
      APPEND BLANK
      IF !NETERR()
        EXIT
      ENDIF
    ENDDO
    REPLACE QUIEN WITH cWho, N WITH i
    Bump()
  NEXT
  COMMIT
  IF !WaitFor(2 * RECORDS + 2, cWho)
    RETURN
  ENDIF
  IF cWho == "B"
    // B holds record 2 until A has tried to lock it.
    GO 2
    IF !RLOCK()
      OutErr("B: record 2 could not be locked" + CRLF)
    ENDIF
    Bump()
    WaitFor(2 * RECORDS + 4, cWho)
  ELSE
    WaitFor(2 * RECORDS + 3, cWho)
    GO 2
    i := RLOCK()
    GO 1
    DO WHILE !RLOCK()
    ENDDO
    REPLACE QUIEN WITH IIf(i, "y", "n"), CUENTA WITH CUENTA + 1
    UNLOCK
  ENDIF
  CLOSE
RETURN

// Adds 1 to the counter in record 1 under its lock (taken beside the
// locks held, released alone).
STATIC PROCEDURE Bump()
  GO 1
  DO WHILE !DBLOCKREC(1)
  ENDDO
  REPLACE CUENTA WITH CUENTA + 1
  DBFREEREC(1)
RETURN

// Waits until the counter reaches n (at most 60 seconds).
STATIC FUNCTION WaitFor(n, cWho)
  LOCAL start := Seconds(), c
  DO WHILE .T.
    GO 1
    DO WHILE !DBLOCKREC(1)
    ENDDO
    c := CUENTA
    DBFREEREC(1)
    IF c >= n
      EXIT
    ENDIF
    IF Seconds() - start > 60
      OutErr(cWho + ": the counter stayed at " + Num(c) + ", not " + Num(n) + CRLF)
      RETURN .F.
    ENDIF
  ENDDO
RETURN .T.

STATIC PROCEDURE Check()
  LOCAL nA, nB, sA, sB, keys
  USE compartida EXCLUSIVE
  INDEX ON QUIEN + Str(N, 5) TO compartida UNIQUE
  keys := DBKEYCOUNT()
  SET INDEX TO
  OutErr("records " + Num(LASTREC()) + ", keys " + Num(keys) + CRLF)
  COUNT TO nA FOR QUIEN == "A"
  SUM N TO sA FOR QUIEN == "A"
  COUNT TO nB FOR QUIEN == "B"
  SUM N TO sB FOR QUIEN == "B"
  OutErr("A " + Num(nA) + " " + Num(sA) + ", B " + Num(nB) + " " + Num(sB) + CRLF)
  GO 1
  OutErr("counter " + Num(CUENTA) + CRLF)
  OutErr("record 2 locked by B, RLOCK() in A: " + IIf(QUIEN == "n", ".F.", QUIEN) + CRLF)
  CLOSE
RETURN

STATIC FUNCTION Num(x)
RETURN LTrim(Str(x))
