// Random.dll: the sample pcode DLL that the launcher runs.
//   Test1  greets from inside the DLL with a message box of its own.
//   Main   walks a person through the database layer in eight message
//          boxes: it makes a table of clients from a fixed-seed generator
//          (Park-Miller, seed := seed * 16807 % 2147483647 from 12345, so
//          every run shows the same figures) with a memo field and a small
//          table of cities, indexes the clients on two keys, seeks and skips
//          through them, shows a filtered and a related view, changes and
//          deletes records under locks in two areas sharing the table,
//          packs it, and reports the figures. Its files (clientes.dbf/.dbt,
//          cli_nom.ntx, cli_imp.ntx, ciudades.dbf, ciu_cod.ntx) are made anew
//          in the current folder on every run and left there for other
//          tools. Returns the number of clients left.
// Errors are not caught here (except the one shown on purpose in step 6):
// they reach the default handler, which writes them to Error.txt.
#include "xbrt.ch"

#define CAPTION  "Random.dll"
#define STEPS    "8"
#define CLIENTS  120

// Fields of CLIENTES (the current area when they are used); the cities'
// fields are always read through their alias.
FIELD CODIGO, APELLIDO, NOMBRE, CIUDAD, IMPORTE, ALTA, ACTIVO, NOTA

STATIC seed := 12345

PROCEDURE Test1()
  MessageBox(0, "Hola desde Random.dll: la función Test1 se ejecuta dentro de la DLL, con su propio run-time.", ;
             CAPTION, MB_ICONINFORMATION)
RETURN

FUNCTION Main()
  LOCAL cities := MakeCities()
  seed := 12345
  MakeClients(cities)
  ShowIndexes()
  ShowSeeks()
  ShowFilter()
  ShowRelation(cities)
  SharedChanges()
  PackTable()
RETURN Summary()

// ---- the generator -------------------------------------------------------

// A whole number from 1 to n.
STATIC FUNCTION Rand(n)
  seed := seed * 16807 % 2147483647
RETURN Int(seed % n) + 1

STATIC FUNCTION Pick(a)
RETURN a[Rand(Len(a))]

// ---- step 1: the tables --------------------------------------------------

// CIUDADES.DBF (CODIGO, NOMBRE) with its index on CODIGO; returns the
// {code, name} pairs.
STATIC FUNCTION MakeCities()
  LOCAL cities := {{"MAD", "Madrid"}, {"BCN", "Barcelona"}, {"SEV", "Sevilla"}, ;
                   {"COR", "Córdoba"}, {"LCO", "A Coruña"}, {"LOG", "Logroño"}, ;
                   {"MAL", "Málaga"}, {"CAD", "Cádiz"}}
  LOCAL i
  DBNEWTABLE("ciudades", {{"CODIGO", "C", 3, 0}, {"NOMBRE", "C", 20, 0}})
  DBOPENAREA(.T., "DBFNTX", "ciudades", "CIUDADES", .F.)
  FOR i := 1 TO Len(cities)
    DBADDREC()
    CIUDADES->CODIGO := cities[i][1]
    CIUDADES->NOMBRE := cities[i][2]
  NEXT
  DBMAKEINDEX("ciu_cod", "CODIGO")
RETURN cities

STATIC PROCEDURE MakeClients(cities)
  LOCAL names := {"Ana", "Begoña", "Carlos", "Dolores", "Íñigo", "José", "Lucía", "Manuel", ;
                  "María", "Nuria", "Óscar", "Pilar", "Raúl", "Sofía", "Tomás", "Yolanda"}
  LOCAL surnames := {"Álvarez", "Castaño", "Díaz", "García", "Ibáñez", "López", "Martín", "Muñoz", ;
                     "Navarro", "Núñez", "Ñíguez", "Ortega", "Peña", "Ruiz", "Sánchez", "Zamora"}
  LOCAL first := CToD("01/01/2019"), i, j, city, note, orders, s
  DBNEWTABLE("clientes", {{"CODIGO", "N", 4, 0}, {"APELLIDO", "C", 12, 0}, {"NOMBRE", "C", 10, 0}, ;
                          {"CIUDAD", "C", 3, 0}, {"IMPORTE", "N", 9, 2}, {"ALTA", "D", 8, 0}, ;
                          {"ACTIVO", "L", 1, 0}, {"NOTA", "M", 10, 0}})
  DBOPENAREA(.T., "DBFNTX", "clientes", "CLIENTES", .F.)
  FOR i := 1 TO CLIENTS
    DBADDREC()
    CODIGO := 1000 + i
    NOMBRE := Pick(names)
    APELLIDO := Pick(surnames)
    city := cities[Rand(Len(cities))]
    CIUDAD := city[1]
    IMPORTE := Rand(999999) / 100
    ALTA := first + Rand(2191) - 1
    ACTIVO := Rand(4) > 1
    // The note: who and where, then the client's orders (up to 29 lines,
    // so the longer notes run over several blocks of the memo file).
    note := "Cliente " + N(CODIGO) + ": " + RTrim(NOMBRE) + " " + RTrim(APELLIDO) + ", de " + city[2] + ;
            ". Alta el " + Fecha(ALTA) + "."
    orders := Rand(30) - 1
    FOR j := 1 TO orders
      note += CRLF + "Pedido " + N(j) + ": " + Money(Rand(50000) / 100) + " €"
    NEXT
    NOTA := note
  NEXT
  DBFLUSHAREA()
  s := "Paso 1 de " + STEPS + ": las tablas" + CRLF + ;
       "clientes.dbf tiene " + N(LASTREC()) + " clientes pseudoaleatorios (semilla 12345) y su memo clientes.dbt;" + CRLF + ;
       "ciudades.dbf tiene " + N(CIUDADES->(LASTREC())) + " ciudades." + CRLF + ;
       "Campos: " + Layout() + CRLF + ;
       "Los tres primeros:"
  DBFIRST()
  FOR i := 1 TO 3
    s += CRLF + "  " + Cliente()
    DBMOVE(1)
  NEXT
  DBJUMP(1)
  s += CRLF + "La nota del cliente 1001 tiene " + N(Len(NOTA)) + " caracteres; empieza así:" + CRLF + FirstLines(NOTA, 3)
  Show(s)
RETURN

// ---- step 2: two indexes -------------------------------------------------

STATIC PROCEDURE ShowIndexes()
  LOCAL s, i
  DBMAKEINDEX("cli_imp", "IMPORTE")
  DBMAKEINDEX("cli_nom", "UPPER(APELLIDO+NOMBRE)")
  DBCLOSEINDEXES()
  DBOPENINDEX("cli_nom", "cli_imp")
  s := "Paso 2 de " + STEPS + ": dos índices" + CRLF + ;
       "cli_nom.ntx (orden " + DBORDERINFO(5, 1) + "), clave " + DBORDERINFO(2, 1) + ": " + N(DBKEYCOUNT(1)) + " claves." + CRLF + ;
       "cli_imp.ntx (orden " + DBORDERINFO(5, 2) + "), clave " + DBORDERINFO(2, 2) + ": " + N(DBKEYCOUNT(2)) + " claves." + CRLF + ;
       "Por apellido, los cuatro primeros:"
  DBFIRST()
  FOR i := 1 TO 4
    s += CRLF + "  " + Cliente()
    DBMOVE(1)
  NEXT
  s += CRLF + "y los dos últimos:"
  DBLAST()
  DBMOVE(-1)
  FOR i := 1 TO 2
    s += CRLF + "  " + Cliente()
    DBMOVE(1)
  NEXT
  DBPICKORDER("CLI_IMP")
  s += CRLF + "Por importe, los tres mayores:"
  DBLAST()
  FOR i := 1 TO 3
    s += CRLF + "  " + Cliente()
    DBMOVE(-1)
  NEXT
  Show(s)
RETURN

// ---- step 3: seeks and skips ---------------------------------------------

STATIC PROCEDURE ShowSeeks()
  LOCAL s, n := 0, names := ""
  DBPICKORDER("CLI_NOM")
  s := "Paso 3 de " + STEPS + ": búsquedas en los índices" + CRLF
  IF DBFINDKEY("MUÑOZ")
    DO WHILE !EOF() .AND. Upper(RTrim(APELLIDO)) == "MUÑOZ"
      n++
      IF n <= 5
        names += IIF(n > 1, ", ", "") + RTrim(NOMBRE)
      ENDIF
      DBMOVE(1)
    ENDDO
    s += "Buscar «MUÑOZ»: " + N(n) + " clientes (" + names + IIF(n > 5, "...", "") + ")." + CRLF
  ELSE
    s += "Buscar «MUÑOZ»: ninguno." + CRLF
  ENDIF
  s += "Buscar «Ñ»: " + IIF(DBFINDKEY("Ñ"), "encontrado", "no encontrado") + CRLF + "  " + Cliente() + CRLF
  DBMOVE(-1)
  s += "el anterior en el índice:" + CRLF + "  " + Cliente() + CRLF
  s += "Buscar «NZ» (aproximada): " + IIF(DBFINDKEY("NZ", .T.), "encontrado", "no está; queda en") + CRLF + ;
       "  " + Cliente() + CRLF
  s += "(la Ñ va entre la N y la O; las vocales acentuadas, con las demás)" + CRLF
  DBPICKORDER("CLI_IMP")
  DBFINDKEY(5000, .T.)
  s += "Primer importe desde 5.000,00 € (búsqueda aproximada):" + CRLF + "  " + Cliente() + CRLF
  s += "  es la clave " + N(DBKEYNO()) + " de " + N(DBKEYCOUNT()) + "; " + ;
       N(DBKEYCOUNT() - DBKEYNO() + 1) + " clientes llegan a 5.000,00 €."
  Show(s)
RETURN

// ---- step 4: a filter ----------------------------------------------------

STATIC PROCEDURE ShowFilter()
  LOCAL s, n := 0, total := 0, i
  DBPICKORDER("CLI_NOM")
  DBFILTERON({|| ACTIVO .AND. IMPORTE >= 5000}, "ACTIVO .AND. IMPORTE >= 5000")
  DBEVALSCOPE({|| n++, total += IMPORTE})
  s := "Paso 4 de " + STEPS + ": un filtro" + CRLF + ;
       "Filtro: " + DBFILTERTEXT() + CRLF + ;
       N(n) + " clientes activos con 5.000,00 € o más, que suman " + Money(total) + " €." + CRLF + ;
       "Los primeros por apellido:"
  DBFIRST()
  FOR i := 1 TO 4
    s += CRLF + "  " + Cliente()
    DBMOVE(1)
  NEXT
  DBFILTEROFF()
  Show(s)
RETURN

// ---- step 5: a relation --------------------------------------------------

STATIC PROCEDURE ShowRelation(cities)
  LOCAL s, i, counts := Zeros(Len(cities)), sums := Zeros(Len(cities))
  DBSETRELATION("CIUDADES", {|| CIUDAD}, "CIUDAD")
  s := "Paso 5 de " + STEPS + ": una relación" + CRLF + ;
       "CLIENTES sigue su campo CIUDAD en CIUDADES (índice CIU_COD): " + DBRELTEXT(1) + CRLF + ;
       "Los primeros por apellido, con el nombre de su ciudad:"
  DBFIRST()
  FOR i := 1 TO 4
    s += CRLF + "  " + Cliente() + "  " + RTrim(CIUDADES->NOMBRE)
    DBMOVE(1)
  NEXT
  // Every client counted under the city the relation finds for it.
  DBEVALSCOPE({|| counts[CIUDADES->(RECNO())]++, sums[CIUDADES->(RECNO())] += IMPORTE})
  s += CRLF + "Clientes e importe por ciudad:"
  DBPICKAREA("CIUDADES")
  DBFIRST()
  DO WHILE !EOF()
    s += CRLF + "  " + CIUDADES->CODIGO + " " + Pad(RTrim(CIUDADES->NOMBRE), 10) + Str(counts[RECNO()], 4) + ;
         Transform(sums[RECNO()], "@E 9,999,999.99") + " €"
    DBMOVE(1)
  ENDDO
  DBPICKAREA("CLIENTES")
  DBRELSOFF()
  Show(s)
RETURN

// ---- step 6: a shared table, changed under locks -------------------------

STATIC PROCEDURE SharedChanges()
  LOCAL s, old, first, mine, theirs, up := 0, gone := 0, e
  DBSHUTAREA()
  // The same table in two areas, as two programs would have it.
  DBOPENAREA(.T., "DBFNTX", "clientes", "CLIENTES", .T.)
  DBOPENINDEX("cli_nom", "cli_imp")
  DBOPENAREA(.T., "DBFNTX", "clientes", "OTRA", .T.)
  DBOPENINDEX("cli_nom", "cli_imp")
  DBPICKAREA("CLIENTES")
  DBJUMP(7)
  mine := RLOCK()
  DBPICKAREA("OTRA")
  DBJUMP(7)
  theirs := RLOCK()
  s := "Paso 6 de " + STEPS + ": la tabla compartida" + CRLF + ;
       "clientes.dbf abierta dos veces en modo compartido, con sus dos índices (áreas CLIENTES y OTRA)." + CRLF + ;
       "CLIENTES bloquea el registro 7: " + SiNo(mine) + "; OTRA lo intenta: " + SiNo(theirs) + "." + CRLF
  // A change without the lock is refused (DBF/1022), shown here on purpose.
  e := TryBlock({|| OTRA->IMPORTE := 0})
  s += "OTRA lo cambia sin bloqueo: " + e + CRLF
  DBPICKAREA("CLIENTES")
  old := IMPORTE
  IMPORTE := Round(IMPORTE * 1.10, 2)
  NOTA := NOTA + CRLF + "Subida del 10 % en el importe."
  DBFREELOCKS()
  DBPICKAREA("OTRA")
  theirs := RLOCK()
  s += "CLIENTES sube un 10 % el importe del 7 (" + Money(old) + " €) y lo libera;" + CRLF + ;
       "OTRA lo bloquea (" + SiNo(theirs) + ") y lee " + Money(IMPORTE) + " €." + CRLF
  DBPICKAREA("CLIENTES")
  DBJUMP(8)
  RLOCK()
  DBPICKAREA("OTRA")
  first := FLOCK()
  DBPICKAREA("CLIENTES")
  DBFREELOCKS()
  DBPICKAREA("OTRA")
  s += "OTRA pide el fichero entero mientras CLIENTES tiene el 8: " + SiNo(first) + "; después: " + SiNo(FLOCK()) + "." + CRLF
  // Under the file lock: 5 % more for the clients of Sevilla; the inactive
  // clients under 1.000,00 € are deleted (in the order of the records).
  DBPICKORDER(0)
  DBFIRST()
  DO WHILE !EOF()
    IF OTRA->CIUDAD == "SEV"
      OTRA->IMPORTE := Round(OTRA->IMPORTE * 1.05, 2)
      up++
    ENDIF
    IF !OTRA->ACTIVO .AND. OTRA->IMPORTE < 1000
      DBMARKDEL()
      gone++
    ENDIF
    DBMOVE(1)
  ENDDO
  DBFREELOCKS()
  s += "Con el fichero bloqueado, OTRA sube un 5 % a los " + N(up) + " clientes de Sevilla" + CRLF + ;
       "y marca como borrados los " + N(gone) + " inactivos de menos de 1.000,00 €." + CRLF
  // The other area's index follows: the shared orders were kept up to date.
  DBSHUTAREA()
  DBPICKAREA("CLIENTES")
  DBPICKORDER("CLI_IMP")
  DBLAST()
  s += "CLIENTES ve en cli_imp.ntx, puesto al día por OTRA, el mayor importe:" + CRLF + "  " + Cliente()
  DBSHUTAREA()
  Show(s)
RETURN

// ---- step 7: pack --------------------------------------------------------

STATIC PROCEDURE PackTable()
  LOCAL s, before, deleted := 0
  DBOPENAREA(.T., "DBFNTX", "clientes", "CLIENTES", .F.)
  DBOPENINDEX("cli_nom", "cli_imp")
  before := LASTREC()
  DBEVALSCOPE({|| deleted++}, {|| DELETED()})
  DBPURGE()
  s := "Paso 7 de " + STEPS + ": empaquetar" + CRLF + ;
       "clientes.dbf en uso exclusivo: " + N(before) + " registros, " + N(deleted) + " borrados." + CRLF + ;
       "Tras empaquetar quedan " + N(LASTREC()) + " registros; los índices se reconstruyen:" + CRLF + ;
       "cli_nom.ntx " + N(DBKEYCOUNT(1)) + " claves, cli_imp.ntx " + N(DBKEYCOUNT(2)) + " claves." + CRLF + ;
       "El primero por apellido es ahora:"
  DBFIRST()
  s += CRLF + "  " + Cliente()
  Show(s)
RETURN

// ---- step 8: the figures -------------------------------------------------

STATIC FUNCTION Summary()
  LOCAL s, n := 0, active := 0, total := 0, notes := 0, lines := 0, years := {0, 0, 0, 0, 0, 0}
  LOCAL top, low, y
  DBPICKORDER("CLI_IMP")
  DBLAST()
  top := Cliente()
  DBFIRST()
  low := Cliente()
  DBEVALSCOPE({|| n++, active += IIF(ACTIVO, 1, 0), total += IMPORTE, notes += Len(NOTA), ;
                  years[Year(ALTA) - 2018]++})
  s := "Paso 8 de " + STEPS + ": las cifras" + CRLF + ;
       "Clientes: " + N(n) + " (" + N(active) + " activos)." + CRLF + ;
       "Importe total: " + Money(total) + " €; importe medio: " + Money(Round(total / n, 2)) + " €." + CRLF + ;
       "Mayor importe: " + top + CRLF + ;
       "Menor importe: " + low + CRLF + ;
       "Altas por año:"
  FOR y := 1 TO Len(years)
    s += IIF(y > 1, ",", "") + " " + N(2018 + y) + ": " + N(years[y])
  NEXT
  s += CRLF + "Notas: " + N(notes) + " caracteres en el memo." + CRLF + ;
       "Los ficheros quedan en la carpeta: clientes.dbf, clientes.dbt, cli_nom.ntx," + CRLF + ;
       "cli_imp.ntx, ciudades.dbf y ciu_cod.ntx."
  DBCLOSEINDEXES()
  DBSHUTAREA()
  DBPICKAREA("CIUDADES")
  DBSHUTAREA()
  Show(s)
RETURN n

// ---- helpers -------------------------------------------------------------

STATIC PROCEDURE Show(text)
  MessageBox(0, text, CAPTION, MB_ICONINFORMATION)
RETURN

// One client on a line: code, name, city, amount, date of joining, and an
// asterisk when the record is marked deleted.
STATIC FUNCTION Cliente()
  IF EOF()
    RETURN "(fin del fichero)"
  ENDIF
RETURN N(CODIGO) + " " + Pad(RTrim(NOMBRE) + " " + RTrim(APELLIDO), 20) + " " + CIUDAD + ;
       Transform(IMPORTE, "@E 999,999.99") + " €  " + Fecha(ALTA) + IIF(DELETED(), " *", "")

STATIC FUNCTION Layout()
  LOCAL a := DBLAYOUT(), s := "", i
  FOR i := 1 TO Len(a)
    s += IIF(i > 1, ", ", "") + a[i][1] + " " + a[i][2] + N(a[i][3]) + IIF(a[i][4] > 0, "," + N(a[i][4]), "")
  NEXT
RETURN s

// Evaluates the block; the error it raises, as "SUBSYSTEM/code description",
// or "sin error".
STATIC FUNCTION TryBlock(b)
  LOCAL old := ErrorBlock({|x| Break(x)}), r := "sin error", e
  BEGIN SEQUENCE
    Eval(b)
  RECOVER USING e
    r := e:SubSystem + "/" + N(e:SubCode) + " «" + e:Description + "»"
  END SEQUENCE
  ErrorBlock(old)
RETURN r

// The first n lines of a text.
STATIC FUNCTION FirstLines(text, n)
  LOCAL s := "", at
  DO WHILE n > 0 .AND. Len(text) > 0
    at := At(CRLF, text)
    IF at == 0
      at := Len(text) + 1
    ENDIF
    s += IIF(Len(s) > 0, CRLF, "") + Left(text, at - 1)
    text := SubStr(text, at + 2)
    n--
  ENDDO
RETURN s

STATIC FUNCTION N(v)
RETURN LTrim(Str(v))

STATIC FUNCTION Money(v)
RETURN LTrim(Transform(v, "@E 999,999,999.99"))

STATIC FUNCTION Fecha(d)
RETURN StrZero(Day(d), 2) + "/" + StrZero(Month(d), 2) + "/" + N(Year(d))

STATIC FUNCTION StrZero(v, w)
RETURN Right0(Replicate("0", w) + N(v), w)

STATIC FUNCTION Right0(s, w)
RETURN SubStr(s, Len(s) - w + 1)

STATIC FUNCTION Pad(s, w)
RETURN Left(s + Space(w), w)

STATIC FUNCTION SiNo(l)
RETURN IIF(l, "sí", "no")

STATIC FUNCTION Zeros(n)
  LOCAL a := {}, i
  FOR i := 1 TO n
    AAdd(a, 0)
  NEXT
RETURN a
