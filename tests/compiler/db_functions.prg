// db_commands.prg written with the database functions called by hand: the
// same table, the same steps and the same report. Its output is what both
// programs must print.
// expect-exit: 0
// expect-error-txt: "abierta CLI CLI_NOM 2 4 6 3 5 1\r\n"
// expect-error-txt: "por código 1 2 3 4 5 6\r\n"
// expect-error-txt: "seek 4 sí Luis\r\n"
// expect-error-txt: "seek 7 no eof sí\r\n"
// expect-error-txt: "seek N no 7\r\n"
// expect-error-txt: "seek N softseek no Ñandú\r\n"
// expect-error-txt: "set softseek, seek MB no Ñandú\r\n"
// expect-error-txt: "find LU sí Luis\r\n"
// expect-error-txt: "find MAR sí 6\r\n"
// expect-error-txt: "locate ana Luis Pérez eof sí\r\n"
// expect-error-txt: "locate rest while sí Marta\r\n"
// expect-error-txt: "count 3 sum 555.75 average 111.15\r\n"
// expect-error-txt: "none 0 0 0\r\n"
// expect-error-txt: "next 3 3 at 4\r\n"
// expect-error-txt: "rest 355.25\r\n"
// expect-error-txt: "while 2 at 3\r\n"
// expect-error-txt: "all while 2\r\n"
// expect-error-txt: "saldos 120.50 80.00 1.00 300.00 90.50 20.00\r\n"
// expect-error-txt: "borrados 2\r\n"
// expect-error-txt: "set deleted 1 2 4 5\r\n"
// expect-error-txt: "marcas 1 2 * 4 5 6\r\n"
// expect-error-txt: "pack 5 1 2 4 5 6\r\n"
// expect-error-txt: "memo cliente antiguo (revisado)\r\n"
// expect-error-txt: "filtro SALDO > 100: 1 4\r\n"
// expect-error-txt: "sin filtro 1 2 4 5 6\r\n"
// expect-error-txt: "nuevo sí Zoe, último por nombre Zoe\r\n"
// expect-error-txt: "relación CODIGO 2\r\n"
// expect-error-txt: "1:7.50 2:- 4:15.00 5:- 6:99.00 7:- \r\n"
// expect-error-txt: "sin relación []\r\n"
// expect-error-txt: "zap 0\r\n"
// expect-error-txt: "close all 1 no\r\n"
// expect-error-txt: "area 2 no\r\n"
// expect-error-txt: "exact no sí\r\n"
// expect-error-txt: "date 25/12/2026 12/25/26\r\n"
// expect-error-txt: "epoch 20490101 19490101\r\n"
// expect-error-txt: "decimals          3.3333          3.33\r\n"
#include "xbrt.ch"

FIELD CODIGO, NOMBRE, SALDO, NOTAS, CLIENTE, IMPORTE

PROCEDURE Main()
  LOCAL n, total, media, s, cuantos, suma, k
  DBNEWTABLE("clientes", {{"CODIGO", "N", 4, 0}, {"NOMBRE", "C", 12, 0}, ;
                          {"SALDO", "N", 8, 2}, {"NOTAS", "M", 10, 0}})
  DBOPENAREA(.F., , "clientes", , .F.)
  Add(1, "Pérez", 120.50, "cliente antiguo")
  Add(2, "ana", 80, "")
  Add(3, "Ñandú", 0, "sin saldo")
  Add(4, "Luis", 300, "")
  Add(5, "Óscar", 45.25, "")
  Add(6, "Marta", 10, "nueva")
  DBMAKEINDEX("cli_cod", "CODIGO", {|| CODIGO})
  DBMAKEINDEX("cli_nom", "UPPER(NOMBRE)", {|| UPPER(NOMBRE)}, .T.)
  DBSHUTAREA()
  DBOPENAREA(.F., , "clientes", "cli")
  IF DBINUSE()
    DBOPENINDEX("cli_nom", "cli_cod")
  ENDIF
  Say("abierta " + DBALIASOF() + " " + DBPICKORDER() + " " + Walk())
  DBPICKORDER(2)
  Say("por código " + Walk())
  DBFINDKEY(4)
  Say("seek 4 " + Yes(FOUND()) + " " + Trim(NOMBRE))
  DBFINDKEY(7)
  Say("seek 7 " + Yes(FOUND()) + " eof " + Yes(EOF()))
  DBPICKORDER(1)
  DBFINDKEY("N")
  Say("seek N " + Yes(FOUND()) + " " + N(RECNO()))
  DBFINDKEY("N", .T.)
  Say("seek N softseek " + Yes(FOUND()) + " " + Trim(NOMBRE))
  SETTING(SET_SOFTSEEK, .T.)
  DBFINDKEY("MB")
  Say("set softseek, seek MB " + Yes(FOUND()) + " " + Trim(NOMBRE))
  SETTING(SET_SOFTSEEK, .F.)
  DBFINDKEY("LU")
  Say("find LU " + Yes(FOUND()) + " " + Trim(NOMBRE))
  DBFINDKEY("MAR")
  Say("find MAR " + Yes(FOUND()) + " " + N(RECNO()))
  DBLOCATE({|| SALDO > 50}, , , , , "SALDO > 50")
  s := "locate"
  DO WHILE FOUND()
    s += " " + Trim(NOMBRE)
    DBCONTINUE()
  ENDDO
  Say(s + " eof " + Yes(EOF()))
  DBFIRST()
  DBMOVE()
  DBLOCATE({|| SALDO < 50}, {|| UPPER(NOMBRE) < "O"}, , , .T., "SALDO < 50")
  Say("locate rest while " + Yes(FOUND()) + " " + Trim(NOMBRE))
  DBPICKORDER(0)
  n := 0
  DBEVALSCOPE({|| n++}, {|| SALDO > 50})
  total := 0
  DBEVALSCOPE({|| total += SALDO})
  k := 0
  media := 0
  DBEVALSCOPE({|| k++, media += SALDO}, {|| SALDO > 0})
  IF k <> 0
    media := media / k
  ENDIF
  Say("count " + N(n) + " sum " + N(total) + " average " + N(media))
  total := 0
  suma := 0
  DBEVALSCOPE({|| total += SALDO, suma += CODIGO}, {|| CODIGO > 10})
  k := 0
  media := 0
  DBEVALSCOPE({|| k++, media += SALDO}, {|| CODIGO > 10})
  IF k <> 0
    media := media / k
  ENDIF
  Say("none " + N(total) + " " + N(suma) + " " + N(media))
  DBJUMP(2)
  n := 0
  DBEVALSCOPE({|| n++}, , , 3)
  Say("next 3 " + N(n) + " at " + N(RECNO()))
  DBJUMP(3)
  total := 0
  DBEVALSCOPE({|| total += SALDO}, , , , , .T.)
  Say("rest " + N(total))
  DBJUMP(1)
  cuantos := 0
  DBEVALSCOPE({|| cuantos++}, , {|| SALDO > 50})
  Say("while " + N(cuantos) + " at " + N(RECNO()))
  DBFIRST()
  n := 0
  DBEVALSCOPE({|| n++}, , {|| SALDO > 50})
  Say("all while " + N(n))
  DBEVALSCOPE({|| FIELD->SALDO := SALDO + 1}, , , , 3)
  DBEVALSCOPE({|| FIELD->SALDO := SALDO * 2}, {|| CODIGO > 4})
  DBFIRST()
  FIELD->NOTAS := Trim(NOTAS) + " (revisado)"
  FIELD->NOMBRE := "Pérez G."
  Say("saldos " + Saldos())
  DBEVALSCOPE({|| DBMARKDEL()}, {|| SALDO < 50})
  n := 0
  DBEVALSCOPE({|| n++}, {|| DELETED()})
  Say("borrados " + N(n))
  SETTING(SET_DELETED, .T.)
  Say("set deleted " + Walk())
  SETTING(SET_DELETED, .F.)
  DBEVALSCOPE({|| DBUNMARKDEL()}, , , , 6)
  DBJUMP(2)
  DBEVALSCOPE({|| DBMARKDEL()}, , , 1)
  DBEVALSCOPE({|| DBUNMARKDEL()}, {|| CODIGO == 2})
  Say("marcas " + Marks())
  DBPURGE()
  Say("pack " + N(LASTREC()) + " " + Walk())
  DBJUMP(1)
  Say("memo " + NOTAS)
  DBFILTERON({|| SALDO > 100}, "SALDO > 100")
  Say("filtro " + DBFILTERTEXT() + ": " + Walk())
  DBFILTEROFF()
  Say("sin filtro " + Walk())
  // The orders follow a new record.
  DBPICKORDER(2)
  DBADDREC()
  FIELD->CODIGO := 7
  FIELD->NOMBRE := "Zoe"
  DBFINDKEY(7)
  s := "nuevo " + Yes(FOUND()) + " " + Trim(NOMBRE)
  DBPICKORDER(1)
  DBLAST()
  Say(s + ", último por nombre " + Trim(NOMBRE))
  DBPICKORDER(0)

  DBNEWTABLE("pedidos", {{"CLIENTE", "N", 4, 0}, {"IMPORTE", "N", 8, 2}})
  DBOPENAREA(.T., , "pedidos")
  AddOrder(4, 15)
  AddOrder(1, 7.5)
  AddOrder(4, 2)
  AddOrder(6, 99)
  DBMAKEINDEX("ped_cli", "CLIENTE", {|| CLIENTE})
  DBPICKAREA("CLI")
  DBRELSOFF()
  DBSETRELATION("PEDIDOS", {|| CODIGO}, "CODIGO")
  Say("relación " + DBRELTEXT() + " " + N(DBRELAREA()))
  s := ""
  DBFIRST()
  DO WHILE !EOF()
    s += N(CODIGO) + ":" + IIf(pedidos->(EOF()), "-", N(pedidos->IMPORTE)) + " "
    DBMOVE()
  ENDDO
  Say(s)
  DBRELSOFF()
  Say("sin relación [" + DBRELTEXT() + "]")
  DBPICKAREA("PEDIDOS")
  DBEMPTY()
  Say("zap " + N(LASTREC()))
  DBCLOSEALL()
  Say("close all " + N(SELECT()) + " " + Yes(DBINUSE()))
  DBPICKAREA(2)
  Say("area 2 " + Yes(DBINUSE()))

  SETTING(SET_EXACT, .T.)
  s := Yes("abc" = "ab")
  SETTING(SET_EXACT, .F.)
  Say("exact " + s + " " + Yes("abc" = "ab"))
  SETTING(SET_DATEFORMAT, "dd/mm/yyyy")
  s := DToC(CToD("25/12/2026"))
  SETTING(SET_DATEFORMAT, "mm/dd/yy")
  Say("date " + s + " " + DToC(CToD("12/25/26")))
  SETTING(SET_EPOCH, 1950)
  s := DToS(CToD("01/01/49"))
  SETTING(SET_EPOCH, 1900)
  Say("epoch " + s + " " + DToS(CToD("01/01/49")))
  SETTING(SET_DECIMALS, 4)
  s := Str(10 / 3)
  SETTING(SET_DECIMALS, 2)
  Say("decimals " + s + " " + Str(10 / 3))
RETURN

STATIC PROCEDURE Add(nCodigo, cNombre, nSaldo, cNotas)
  DBADDREC()
  FIELD->CODIGO := nCodigo
  FIELD->NOMBRE := cNombre
  FIELD->SALDO := nSaldo
  IF !Empty(cNotas)
    FIELD->NOTAS := cNotas
  ENDIF
RETURN

STATIC PROCEDURE AddOrder(nCliente, nImporte)
  DBADDREC()
  FIELD->CLIENTE := nCliente
  FIELD->IMPORTE := nImporte
RETURN

// The codes in the current order, from the top.
STATIC FUNCTION Walk()
  LOCAL s := ""
  DBFIRST()
  DO WHILE !EOF()
    s += N(CODIGO) + " "
    DBMOVE()
  ENDDO
RETURN Trim(s)

STATIC FUNCTION Saldos()
  LOCAL s := ""
  DBFIRST()
  DO WHILE !EOF()
    s += N(SALDO) + " "
    DBMOVE(1)
  ENDDO
RETURN Trim(s)

STATIC FUNCTION Marks()
  LOCAL s := ""
  DBFIRST()
  DO WHILE !EOF()
    s += IIf(DELETED(), "*", N(CODIGO)) + " "
    DBMOVE()
  ENDDO
RETURN Trim(s)

STATIC FUNCTION N(x)
RETURN LTrim(Str(x))

STATIC FUNCTION Yes(l)
RETURN IIf(l, "sí", "no")

STATIC PROCEDURE Say(s)
  OutErr(s + CRLF)
RETURN
