// Several errors in one run, each with its position; the compiler goes on
// after each one (the statement is skipped) and never stops at the first.
PROCEDURE Main()
  LOCAL a, b
  a := (1 + 2
  b := 1 +
  a := "unterminated
  a := Len(1, 2)
  a := IIf(1, 2)
  3 := a
  a := b c
  a := {|x, x| x}
  a := 1.2.3
  a := `
  a := .NOT.
RETURN

// The messages, in order (kept at the end so that they move no line):
// expect-message: "errors/syntax.prg:5:14: expected ) at the end of the statement"
// expect-message: "errors/syntax.prg:6:11: expected an operand after + at the end of the statement"
// expect-message: "errors/syntax.prg:7:8: unterminated string"
// expect-message: "errors/syntax.prg:8:8: LEN() cannot take 2 arguments"
// expect-message: "errors/syntax.prg:9:8: IIF() takes 3 arguments, not 2"
// expect-message: "errors/syntax.prg:10:3: cannot assign to this expression"
// expect-message: "errors/syntax.prg:11:10: unexpected c after the expression"
// expect-message: "errors/syntax.prg:12:13: parameter X named twice"
// expect-message: "errors/syntax.prg:13:11: a second decimal point in a number"
// expect-message: "errors/syntax.prg:14:8: unexpected character '`'"
// expect-message: "errors/syntax.prg:15:13: expected an expression at the end of the statement"
