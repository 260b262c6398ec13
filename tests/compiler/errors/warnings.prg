// Warnings, not errors (the module compiles): a variable not declared is a
// memvar (once per procedure and name); a procedure named like a built-in.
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
