// A small application in source (the README shows it): customers with a
// memo of notes and two indexes, their invoices in a second table indexed
// by customer, and a report of each customer's invoices in name order
// through a relation, printed with ? and ?? on the standard output.
// expect-exit: 0
// expect-output: "\r\nCastro, Eva          (30) - Cliente desde 2019"
// expect-output: "\r\n    12/02/2026     80.00"
// expect-output: "\r\n    total         80.00"
// expect-output: "\r\nIbáñez, Luis         (20)"
// expect-output: "\r\n    03/01/2026    150.00"
// expect-output: "\r\n    15/01/2026     42.50"
// expect-output: "\r\n    total        192.50"
// expect-output: "\r\nTorres, Ana          (10) - Paga a 30 días"
// expect-output: "\r\n    total          0.00"
// expect-output: "\r\n3 clientes, 3 facturas, 272.50\r\n"
#include "xbrt.ch"

FIELD CODIGO, NOMBRE, NOTAS, CLIENTE, FECHA, IMPORTE

PROCEDURE Main()
  LOCAL total, suma, nFacturas
  SET DATE FORMAT TO "dd/mm/yyyy"
  CREATE clientes FROM {{"CODIGO", "N", 4, 0}, {"NOMBRE", "C", 20, 0}, {"NOTAS", "M", 10, 0}}
  CREATE facturas FROM {{"CLIENTE", "N", 4, 0}, {"FECHA", "D", 8, 0}, {"IMPORTE", "N", 9, 2}}

  USE clientes NEW EXCLUSIVE
  NewCustomer(10, "Torres, Ana", "Paga a 30 días")
  NewCustomer(20, "Ibáñez, Luis", "")
  NewCustomer(30, "Castro, Eva", "Cliente desde 2019")
  INDEX ON CODIGO TO cli_cod
  INDEX ON UPPER(NOMBRE) TO cli_nom
  SET INDEX TO cli_nom, cli_cod          // the first one controls: by name

  USE facturas NEW EXCLUSIVE
  NewInvoice(20, "03/01/2026", 150)
  NewInvoice(30, "12/02/2026", 80)
  NewInvoice(20, "15/01/2026", 42.5)
  INDEX ON Str(CLIENTE, 4) + DToS(FECHA) TO fac_cli

  SELECT clientes
  SET RELATION TO Str(CODIGO, 4) INTO facturas
  GO TOP
  DO WHILE !EOF()
    ? NOMBRE, "(" + LTrim(Str(CODIGO)) + ")"
    IF !Empty(NOTAS)
      ?? " -", NOTAS
    ENDIF
    total := 0
    SELECT facturas
    DO WHILE CLIENTE == clientes->CODIGO .AND. !EOF()
      ? "   ", FECHA, IMPORTE
      total += IMPORTE
      SKIP
    ENDDO
    SELECT clientes
    ? "    total    ", Str(total, 9, 2)
    SKIP
  ENDDO

  SELECT facturas
  SUM IMPORTE TO suma
  COUNT TO nFacturas
  ? LTrim(Str(clientes->(LASTREC()))) + " clientes,", LTrim(Str(nFacturas)) + " facturas,", LTrim(Str(suma, 9, 2))
  ?
  CLOSE ALL
RETURN

STATIC PROCEDURE NewCustomer(nCodigo, cNombre, cNotas)
  APPEND BLANK
  REPLACE CODIGO WITH nCodigo, NOMBRE WITH cNombre, NOTAS WITH cNotas
RETURN

STATIC PROCEDURE NewInvoice(nCliente, cFecha, nImporte)
  APPEND BLANK
  REPLACE CLIENTE WITH nCliente, FECHA WITH CToD(cFecha), IMPORTE WITH nImporte
RETURN
