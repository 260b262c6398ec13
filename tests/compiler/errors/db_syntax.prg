// Malformed database commands: each is reported at its place and skipped,
// and compiling goes on (the good commands between them compile).
FIELD A, B, NOMBRE

PROCEDURE Main()
  LOCAL n, x
  USE clientes ALIAS
  USE clientes FOO
  USE clientes NEW SHARED INDEX a, b
  GO
  SEEK
  SEEK A LAST LAST
  APPEND
  APPEND FROM x
  REPLACE NOMBRE "x"
  REPLACE 1 WITH 2
  REPLACE A WITH 1 FOR
  DELETE FOR A > 1 FOR B > 1
  DELETE NEXT 2 ALL
  RECALL NEXT
  INDEX A TO x
  INDEX ON A x
  INDEX ON A TO x UNIQUE UNIQUE
  SET DELETED
  SET COLOR TO x
  SET RELATION TO A
  SET ORDER 2
  COUNT n
  SUM A, B TO x
  COUNT TO 3
  COUNT TO n, x
  CREATE t
  LOCATE WHILE
  LOCATE A > 1
  SELECT
  CLOSE 1 2
  ? 1,
  FIND
  UNLOCK x
  SKIP 1 ALIAS
  GO BOTTOM
  x := B
  SET INDEX TO a,
  SET RELATION TO A INTO t,
RETURN

// A field named like a STATIC function of the module cannot be reached.
STATIC FUNCTION B()
RETURN NIL

// The messages, in order (kept at the end so that they move no line):
// expect-message: "errors/db_syntax.prg:7:21: expected an alias after ALIAS at the end of the statement"
// expect-message: "errors/db_syntax.prg:8:16: unexpected FOO in USE"
// expect-message: "errors/db_syntax.prg:10:5: expected TOP, BOTTOM or a record number after GO at the end of the statement"
// expect-message: "errors/db_syntax.prg:11:7: expected a key after SEEK at the end of the statement"
// expect-message: "errors/db_syntax.prg:12:15: unexpected LAST in SEEK"
// expect-message: "errors/db_syntax.prg:13:9: expected BLANK after APPEND at the end of the statement"
// expect-message: "errors/db_syntax.prg:14:10: expected BLANK after APPEND, found FROM"
// expect-message: "errors/db_syntax.prg:15:18: expected WITH after the field, found \"x\""
// expect-message: "errors/db_syntax.prg:16:11: expected a field name"
// expect-message: "errors/db_syntax.prg:17:23: expected an expression at the end of the statement"
// expect-message: "errors/db_syntax.prg:18:20: FOR given twice in DELETE"
// expect-message: "errors/db_syntax.prg:19:17: a second scope (ALL, NEXT, RECORD, REST) in DELETE"
// expect-message: "errors/db_syntax.prg:20:14: expected a number after NEXT at the end of the statement"
// expect-message: "errors/db_syntax.prg:21:9: expected ON after INDEX, found A"
// expect-message: "errors/db_syntax.prg:22:14: expected TO after the key expression, found x"
// expect-message: "errors/db_syntax.prg:23:26: unexpected UNIQUE in INDEX"
// expect-message: "errors/db_syntax.prg:24:14: expected ON, OFF or (expression) after SET DELETED at the end of the statement"
// expect-message: "errors/db_syntax.prg:25:7: unknown SET command COLOR"
// expect-message: "errors/db_syntax.prg:26:20: expected INTO after the relation's expression at the end of the statement"
// expect-message: "errors/db_syntax.prg:27:13: expected TO after SET ORDER, found 2"
// expect-message: "errors/db_syntax.prg:28:9: expected TO after COUNT, found n"
// expect-message: "errors/db_syntax.prg:29:15: SUM needs one variable for each expression"
// expect-message: "errors/db_syntax.prg:30:12: expected a variable after TO in COUNT"
// expect-message: "errors/db_syntax.prg:31:15: COUNT takes one variable"
// expect-message: "errors/db_syntax.prg:32:11: expected FROM and a structure array after the file name at the end of the statement"
// expect-message: "errors/db_syntax.prg:33:15: expected an expression at the end of the statement"
// expect-message: "errors/db_syntax.prg:34:10: unexpected A in LOCATE"
// expect-message: "errors/db_syntax.prg:35:9: expected an area number or alias after SELECT at the end of the statement"
// expect-message: "errors/db_syntax.prg:36:11: unexpected 2 after the statement"
// expect-message: "errors/db_syntax.prg:37:7: expected an expression after , at the end of the statement"
// expect-message: "errors/db_syntax.prg:38:7: expected a key after FIND at the end of the statement"
// expect-message: "errors/db_syntax.prg:39:10: unexpected x after the statement"
// expect-message: "errors/db_syntax.prg:40:15: expected an alias after SKIP ALIAS at the end of the statement"
// expect-message: "errors/db_syntax.prg:42:3: B is the name of a STATIC procedure of this module: as a variable, field or alias it would not be found; rename one of them"
// expect-message: "errors/db_syntax.prg:43:18: expected an index file name after , at the end of the statement"
// expect-message: "errors/db_syntax.prg:44:28: expected a relation after , at the end of the statement"
