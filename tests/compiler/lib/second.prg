// The second module of modules.prg.
#include "xbrt.ch"

STATIC s_count := 20

INIT PROCEDURE SecondInit()
  OutErr("init second " + LTrim(Str(s_count)) + CRLF)
RETURN

EXIT PROCEDURE SecondExit()
  OutErr("exit second" + CRLF)
RETURN

STATIC FUNCTION Helper()
RETURN "helper of second"

FUNCTION SecondHelper()
RETURN Helper()

FUNCTION SecondBump()
RETURN ++s_count
