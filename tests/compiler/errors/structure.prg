// Statements that do not nest or belong: each reported where it stands.
PROCEDURE Main(a, a)
  LOCAL x, x
  EXIT
  ENDDO
  IF x
    LOOP
  ENDCASE
  ENDIF
  DO WHILE x
    x := 1
  NEXT
  ENDDO
  PARAMETERS p
  FOR 1 := 1 TO 2
  NEXT
  FOR i := 1 STEP 2
  NEXT
  BEGIN x
  x := {|a| {|| a}}
  DO CASE
  CASE x
  OTHERWISE
  CASE x
  ENDCASE
RETURN

FUNCTION Main()
  IF .T.
    x := 1
RETURN

// The messages, in order (kept at the end so that they move no line):
// expect-message: "errors/structure.prg:2:19: parameter A named twice"
// expect-message: "errors/structure.prg:3:12: X is already a local or parameter of MAIN"
// expect-message: "errors/structure.prg:4:3: EXIT outside a loop"
// expect-message: "errors/structure.prg:5:3: ENDDO without a statement that it ends"
// expect-message: "errors/structure.prg:7:5: LOOP outside a loop"
// expect-message: "errors/structure.prg:8:3: ENDCASE without a statement that it ends"
// expect-message: "errors/structure.prg:12:3: NEXT without a statement that it ends"
// expect-message: "errors/structure.prg:14:3: PARAMETERS in a procedure that declares its parameters"
// expect-message: "errors/structure.prg:15:7: FOR needs a variable"
// expect-message: "errors/structure.prg:16:3: NEXT without a statement that it ends"
// expect-message: "errors/structure.prg:17:14: expected TO, found STEP"
// expect-message: "errors/structure.prg:18:3: NEXT without a statement that it ends"
// expect-message: "errors/structure.prg:19:9: expected SEQUENCE after BEGIN, found x"
// expect-message: "errors/structure.prg:20:17: parameter A of a codeblock cannot be used inside a codeblock nested in it"
// expect-message: "errors/structure.prg:24:3: CASE after OTHERWISE"
// expect-message: "errors/structure.prg:28:1: procedure MAIN defined twice"
// expect-message: "errors/structure.prg:29:3: IF without ENDIF"
// expect-message: "errors/structure.prg:30:5: warning: undeclared variable X assumed to be a memvar"
