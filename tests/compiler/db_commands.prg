// The database commands at work: a table with a memo field made from a
// structure array, filled, indexed twice, walked in each order, searched
// (SEEK with SOFTSEEK and LAST, FIND, LOCATE and CONTINUE), totalled over
// scopes (ALL, NEXT, RECORD, REST, FOR, WHILE), changed over scopes
// (REPLACE, DELETE, RECALL), filtered, related to an indexed second table,
// packed and zapped, the orders following a new record, and the settings
// the SET commands change.
// db_functions.prg does the same with the function calls written by hand:
// the output must be the same, line for line.
// expect-same-as: db_functions.prg
#include "xbrt.ch"

FIELD CODIGO, NOMBRE, SALDO, NOTAS, CLIENTE, IMPORTE

PROCEDURE Main()
  LOCAL n, total, media, s, cuantos, suma
  CREATE clientes FROM {{"CODIGO", "N", 4, 0}, {"NOMBRE", "C", 12, 0}, ;
                        {"SALDO", "N", 8, 2}, {"NOTAS", "M", 10, 0}}
  USE clientes EXCLUSIVE
  Add(1, "Pérez", 120.50, "cliente antiguo")
  Add(2, "ana", 80, "")
  Add(3, "Ñandú", 0, "sin saldo")
  Add(4, "Luis", 300, "")
  Add(5, "Óscar", 45.25, "")
  Add(6, "Marta", 10, "nueva")
  INDEX ON CODIGO TO cli_cod
  INDEX ON UPPER(NOMBRE) TO cli_nom UNIQUE
  CLOSE
  USE clientes ALIAS cli INDEX cli_nom, cli_cod
  Say("abierta " + DBALIASOF() + " " + DBPICKORDER() + " " + Walk())
  SET ORDER TO 2
  Say("por código " + Walk())
  SEEK 4
  Say("seek 4 " + Yes(FOUND()) + " " + Trim(NOMBRE))
  SEEK 7
  Say("seek 7 " + Yes(FOUND()) + " eof " + Yes(EOF()))
  SET ORDER TO 1
  SEEK "N"
  Say("seek N " + Yes(FOUND()) + " " + N(RECNO()))
  SEEK "N" SOFTSEEK
  Say("seek N softseek " + Yes(FOUND()) + " " + Trim(NOMBRE))
  SET SOFTSEEK ON
  SEEK "MB"
  Say("set softseek, seek MB " + Yes(FOUND()) + " " + Trim(NOMBRE))
  SET SOFTSEEK OFF
  FIND LU
  Say("find LU " + Yes(FOUND()) + " " + Trim(NOMBRE))
  FIND "MAR"
  Say("find MAR " + Yes(FOUND()) + " " + N(RECNO()))
  LOCATE FOR SALDO > 50
  s := "locate"
  DO WHILE FOUND()
    s += " " + Trim(NOMBRE)
    CONTINUE
  ENDDO
  Say(s + " eof " + Yes(EOF()))
  GO TOP
  SKIP
  LOCATE REST FOR SALDO < 50 WHILE UPPER(NOMBRE) < "O"
  Say("locate rest while " + Yes(FOUND()) + " " + Trim(NOMBRE))
  SET ORDER TO 0
  COUNT TO n FOR SALDO > 50
  SUM SALDO TO total
  AVERAGE SALDO TO media FOR SALDO > 0
  Say("count " + N(n) + " sum " + N(total) + " average " + N(media))
  SUM SALDO, CODIGO TO total, suma FOR CODIGO > 10
  AVERAGE SALDO TO media FOR CODIGO > 10
  Say("none " + N(total) + " " + N(suma) + " " + N(media))
  GO 2
  COUNT TO n NEXT 3
  Say("next 3 " + N(n) + " at " + N(RECNO()))
  GO 3
  SUM SALDO TO total REST
  Say("rest " + N(total))
  GO 1
  COUNT TO cuantos WHILE SALDO > 50
  Say("while " + N(cuantos) + " at " + N(RECNO()))
  COUNT TO n ALL WHILE SALDO > 50
  Say("all while " + N(n))
  REPLACE SALDO WITH SALDO + 1 RECORD 3
  REPLACE ALL SALDO WITH SALDO * 2 FOR CODIGO > 4
  GO TOP
  REPLACE NOTAS WITH Trim(NOTAS) + " (revisado)", NOMBRE WITH "Pérez G."
  Say("saldos " + Saldos())
  DELETE FOR SALDO < 50
  COUNT TO n FOR DELETED()
  Say("borrados " + N(n))
  SET DELETED ON
  Say("set deleted " + Walk())
  SET DELETED OFF
  RECALL RECORD 6
  GO 2
  DELETE NEXT 1
  RECALL ALL FOR CODIGO == 2
  Say("marcas " + Marks())
  PACK
  Say("pack " + N(LASTREC()) + " " + Walk())
  GO 1
  Say("memo " + NOTAS)
  SET FILTER TO SALDO > 100
  Say("filtro " + DBFILTERTEXT() + ": " + Walk())
  SET FILTER TO
  Say("sin filtro " + Walk())
  // The orders follow a new record.
  SET ORDER TO 2
  APPEND BLANK
  REPLACE CODIGO WITH 7, NOMBRE WITH "Zoe"
  SEEK 7
  s := "nuevo " + Yes(FOUND()) + " " + Trim(NOMBRE)
  SET ORDER TO 1
  GO BOTTOM
  Say(s + ", último por nombre " + Trim(NOMBRE))
  SET ORDER TO 0

  CREATE pedidos FROM {{"CLIENTE", "N", 4, 0}, {"IMPORTE", "N", 8, 2}}
  USE pedidos NEW
  AddOrder(4, 15)
  AddOrder(1, 7.5)
  AddOrder(4, 2)
  AddOrder(6, 99)
  INDEX ON CLIENTE TO ped_cli
  SELECT cli
  SET RELATION TO CODIGO INTO pedidos
  Say("relación " + DBRELTEXT() + " " + N(DBRELAREA()))
  s := ""
  GO TOP
  DO WHILE !EOF()
    s += N(CODIGO) + ":" + IIf(pedidos->(EOF()), "-", N(pedidos->IMPORTE)) + " "
    SKIP
  ENDDO
  Say(s)
  SET RELATION TO
  Say("sin relación [" + DBRELTEXT() + "]")
  SELECT pedidos
  ZAP
  Say("zap " + N(LASTREC()))
  CLOSE ALL
  Say("close all " + N(SELECT()) + " " + Yes(DBINUSE()))
  SELECT 2
  Say("area 2 " + Yes(DBINUSE()))

  SET EXACT ON
  s := Yes("abc" = "ab")
  SET EXACT OFF
  Say("exact " + s + " " + Yes("abc" = "ab"))
  SET DATE FORMAT TO "dd/mm/yyyy"
  s := DToC(CToD("25/12/2026"))
  SET DATE FORMAT "mm/dd/yy"
  Say("date " + s + " " + DToC(CToD("12/25/26")))
  SET EPOCH TO 1950
  s := DToS(CToD("01/01/49"))
  SET EPOCH TO 1900
  Say("epoch " + s + " " + DToS(CToD("01/01/49")))
  SET DECIMALS TO 4
  s := Str(10 / 3)
  SET DECIMALS TO 2
  Say("decimals " + s + " " + Str(10 / 3))
RETURN

STATIC PROCEDURE Add(nCodigo, cNombre, nSaldo, cNotas)
  APPEND BLANK
  REPLACE CODIGO WITH nCodigo, NOMBRE WITH cNombre, SALDO WITH nSaldo
  IF !Empty(cNotas)
    REPLACE NOTAS WITH cNotas
  ENDIF
RETURN

STATIC PROCEDURE AddOrder(nCliente, nImporte)
  APPEND BLANK
  REPLACE CLIENTE WITH nCliente, IMPORTE WITH nImporte
RETURN

// The codes in the current order, from the top.
STATIC FUNCTION Walk()
  LOCAL s := ""
  GO TOP
  DO WHILE !EOF()
    s += N(CODIGO) + " "
    SKIP
  ENDDO
RETURN Trim(s)

STATIC FUNCTION Saldos()
  LOCAL s := ""
  GO TOP
  DO WHILE !EOF()
    s += N(SALDO) + " "
    SKIP
  ENDDO
RETURN Trim(s)

STATIC FUNCTION Marks()
  LOCAL s := ""
  GO TOP
  DO WHILE !EOF()
    s += IIf(DELETED(), "*", N(CODIGO)) + " "
    SKIP
  ENDDO
RETURN Trim(s)

STATIC FUNCTION N(x)
RETURN LTrim(Str(x))

STATIC FUNCTION Yes(l)
RETURN IIf(l, "sí", "no")

STATIC PROCEDURE Say(s)
  OutErr(s + CRLF)
RETURN
