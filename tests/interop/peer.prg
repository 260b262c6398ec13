// The run-time's side of the exchanges with other DBF tools (peers.py runs
// it). Every result goes to Error.txt through OUTERR, one line each.
//   peer make NAME             creates NAME.dbf (NOMBRE C20, IMPORTE N10,2, ALTA D,
//                              ACTIVO L, NOTA M) with four records and the
//                              index NAME_n.ntx on UPPER(NOMBRE)
//   peer dump FILE [INDEX]     every record, in physical order or in the
//                              order of INDEX: "recno|deleted|field|...", a
//                              memo as its length and its text with CR and
//                              LF written as \r and \n
//   peer change FILE INDEX N TEXT
//                              opens FILE with INDEX, writes TEXT into
//                              NOMBRE of record N; an error raised on the
//                              way is written as "error SUBSYSTEM/code" and
//                              takes its default; after one, the index is
//                              rebuilt ("reindexed")
//   peer grow NAME N           opens NAME.dbf with NAME_n.ntx, appends N
//                              records with made-up names (a fixed-seed
//                              generator), then gives every third record a
//                              new name: the index is kept up to date by
//                              every change ("grown")
#include "xbrt.ch"

FIELD NOMBRE, IMPORTE, ALTA, ACTIVO, NOTA

PROCEDURE Main(mode, file, index, n, text)
  DO CASE
  CASE mode == "make"
    Make(file)
  CASE mode == "dump"
    Dump(file, index)
  CASE mode == "change"
    Change(file, index, Val(n), text)
  CASE mode == "grow"
    Grow(file, Val(index))
  OTHERWISE
    OutErr("unknown mode " + mode + CRLF)
  ENDCASE
RETURN

STATIC PROCEDURE Make(file)
  LOCAL rows := {{"Peña", 10.5, "02/01/2023", .T., "Primera nota."}, ;
                 {"Bravo", -3.25, "12/31/1999", .F., ""}, ;
                 {"Ñandú", 0, "", .T., Replicate("Texto largo, ", 60)}, ;
                 {"Álamo", 99999.99, "02/29/2024", .F., "Dos" + CRLF + "líneas"}}
  LOCAL i
  DBNEWTABLE(file, {{"NOMBRE", "C", 20, 0}, {"IMPORTE", "N", 10, 2}, {"ALTA", "D", 8, 0}, ;
                    {"ACTIVO", "L", 1, 0}, {"NOTA", "M", 10, 0}})
  DBOPENAREA(.T., "DBFNTX", file, "T", .F.)
  FOR i := 1 TO Len(rows)
    DBADDREC()
    NOMBRE := rows[i][1]
    IMPORTE := rows[i][2]
    ALTA := CToD(rows[i][3])
    ACTIVO := rows[i][4]
    NOTA := rows[i][5]
  NEXT
  DBMAKEINDEX(file + "_n", "UPPER(NOMBRE)")
  DBSHUTAREA()
  OutErr("made" + CRLF)
RETURN

STATIC PROCEDURE Dump(file, index)
  LOCAL line, i, v
  DBOPENAREA(.T., "DBFNTX", file, "T", .F.)
  IF ValType(index) == "C"
    DBOPENINDEX(index)
  ENDIF
  DBFIRST()
  DO WHILE !EOF()
    line := LTrim(Str(RECNO())) + "|" + IIF(DELETED(), "*", " ")
    FOR i := 1 TO FCOUNT()
      v := DBREADFIELD(i)
      line += "|" + AsText(v, DBLAYOUT()[i][2])
    NEXT
    OutErr(line + CRLF)
    DBMOVE(1)
  ENDDO
  DBSHUTAREA()
RETURN

STATIC PROCEDURE Change(file, index, n, text)
  LOCAL failed := .F., old
  DBOPENAREA(.T., "DBFNTX", file, "T", .F.)
  DBOPENINDEX(index)
  old := ErrorBlock({|e| OutErr("error " + e:SubSystem + "/" + LTrim(Str(e:SubCode)) + CRLF), failed := .T., .F.})
  DBJUMP(n)
  NOMBRE := text
  DBFLUSHAREA()
  ErrorBlock(old)
  IF failed
    DBREINDEX()
    OutErr("reindexed" + CRLF)
  ENDIF
  DBSHUTAREA()
  OutErr("changed" + CRLF)
RETURN

STATIC PROCEDURE Grow(file, n)
  LOCAL seed := 4321, i
  DBOPENAREA(.T., "DBFNTX", file, "T", .F.)
  DBOPENINDEX(file + "_n")
  FOR i := 1 TO n
    DBADDREC()
    seed := seed * 16807 % 2147483647
    NOMBRE := Name(seed)
    IMPORTE := i
  NEXT
  FOR i := 1 TO LASTREC() STEP 3
    DBJUMP(i)
    seed := seed * 16807 % 2147483647
    NOMBRE := Name(seed)
  NEXT
  DBSHUTAREA()
  OutErr("grown" + CRLF)
RETURN

// Two to five syllables chosen by the digits of a number.
STATIC FUNCTION Name(v)
  LOCAL syllables := {"ña", "lo", "pé", "ra", "zu", "ca", "ví", "mo", "nu", "Ál"}, s := "", k
  k := 2 + v % 4
  DO WHILE k > 0
    s += syllables[Int(v % 10) + 1]
    v := Int(v / 10)
    k--
  ENDDO
RETURN s

STATIC FUNCTION AsText(v, type)
  DO CASE
  CASE type == "N"
    RETURN LTrim(Str(v))
  CASE type == "D"
    RETURN DToS(v)
  CASE type == "L"
    RETURN IIF(v, ".T.", ".F.")
  CASE type == "M"
    RETURN LTrim(Str(Len(v))) + ":" + Escape(v)
  ENDCASE
RETURN RTrim(v)

STATIC FUNCTION Escape(s)
  LOCAL r := "", i, c
  FOR i := 1 TO Len(s)
    c := SubStr(s, i, 1)
    DO CASE
    CASE c == Chr(13)
      r += "\r"
    CASE c == Chr(10)
      r += "\n"
    OTHERWISE
      r += c
    ENDCASE
  NEXT
RETURN r
