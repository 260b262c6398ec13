// A variable that is not declared is assumed to be a memvar: a warning
// (once per procedure and name), not an error; the module compiles. So is a
// procedure named like a built-in function (or an abbreviation of one).
MEMVAR declared

PROCEDURE Main()
  counter := 1
  counter := other + declared + counter
  Second()
RETURN

FUNCTION Second()
RETURN counter + M->declared2 + FIELD->aField

// expect-exit: 0
// The messages, in order (kept at the end so that they move no line):
// expect-message: "errors/warnings.prg:6:3: warning: undeclared variable COUNTER assumed to be a memvar"
// expect-message: "errors/warnings.prg:7:14: warning: undeclared variable OTHER assumed to be a memvar"
// SECOND abbreviates the built-in SECONDS, so Second() above runs the built-in:
// expect-message: "errors/warnings.prg:11:1: warning: SECOND is the name of a built-in function: SECOND() calls compile to the built-in, not to this procedure"
// expect-message: "errors/warnings.prg:12:8: warning: undeclared variable COUNTER assumed to be a memvar"
