"""What Random.dll's Main must leave and show, computed here on its own.

The same generator (Park-Miller from the seed 12345) gives the same clients
in the same order of draws; the changes of the shared step and the pack are
applied as the demo describes them. The Spanish collation of the index keys
is modelled for the letters the demo uses: accented vowels weigh as their
plain vowels, Ñ comes between N and O.
"""
import datetime
import math

CITIES = [("MAD", "Madrid"), ("BCN", "Barcelona"), ("SEV", "Sevilla"), ("COR", "Córdoba"),
          ("LCO", "A Coruña"), ("LOG", "Logroño"), ("MAL", "Málaga"), ("CAD", "Cádiz")]
NAMES = ["Ana", "Begoña", "Carlos", "Dolores", "Íñigo", "José", "Lucía", "Manuel",
         "María", "Nuria", "Óscar", "Pilar", "Raúl", "Sofía", "Tomás", "Yolanda"]
SURNAMES = ["Álvarez", "Castaño", "Díaz", "García", "Ibáñez", "López", "Martín", "Muñoz",
            "Navarro", "Núñez", "Ñíguez", "Ortega", "Peña", "Ruiz", "Sánchez", "Zamora"]
CLIENTS = 120
FIRST_DAY = datetime.date(2019, 1, 1)


class Generator:
    def __init__(self, seed=12345):
        self.seed = seed

    def rand(self, n):
        self.seed = self.seed * 16807 % 2147483647
        return self.seed % n + 1


def round2(v):
    """The run-time's ROUND(v, 2): half away from zero on the scaled double."""
    s = v * 100
    return (math.floor(s + 0.5) if s >= 0 else math.ceil(s - 0.5)) / 100


def money(v):
    """TRANSFORM(v, "@E 999,999,999.99") without the leading blanks."""
    whole, frac = ("%.2f" % v).split(".")
    neg = whole.startswith("-")
    whole = whole.lstrip("-")
    groups = []
    while len(whole) > 3:
        groups.insert(0, whole[-3:])
        whole = whole[:-3]
    groups.insert(0, whole)
    return ("-" if neg else "") + ".".join(groups) + "," + frac


def fecha(d):
    return "%02d/%02d/%d" % (d.day, d.month, d.year)


class Client(dict):
    pass


def generate():
    """The 120 clients as the demo appends them (before any change)."""
    g = Generator()
    out = []
    for i in range(1, CLIENTS + 1):
        c = Client()
        c["CODIGO"] = 1000 + i
        c["NOMBRE"] = NAMES[g.rand(len(NAMES)) - 1]
        c["APELLIDO"] = SURNAMES[g.rand(len(SURNAMES)) - 1]
        code, city = CITIES[g.rand(len(CITIES)) - 1]
        c["CIUDAD"] = code
        c["IMPORTE"] = g.rand(999999) / 100
        c["ALTA"] = FIRST_DAY + datetime.timedelta(days=g.rand(2191) - 1)
        c["ACTIVO"] = g.rand(4) > 1
        note = "Cliente %d: %s %s, de %s. Alta el %s." % (c["CODIGO"], c["NOMBRE"], c["APELLIDO"], city,
                                                          fecha(c["ALTA"]))
        for j in range(1, g.rand(30)):
            note += "\r\nPedido %d: %s €" % (j, money(g.rand(50000) / 100))
        c["NOTA"] = note
        c["RECNO"] = i
        out.append(c)
    return out


def stored(v):
    """A value as the N(9,2) field gives it back."""
    return float("%.2f" % v)


def shared_changes(clients):
    """Step 6: record 7 up 10 % (and a line more in its note); then, in
    record order, Sevilla's clients up 5 % and the inactive clients under
    1.000,00 deleted. Answers (old amount of 7, new amount of 7, raised,
    deleted)."""
    seven = clients[6]
    old = seven["IMPORTE"]
    seven["IMPORTE"] = stored(round2(old * 1.10))
    seven["NOTA"] += "\r\nSubida del 10 % en el importe."
    new = seven["IMPORTE"]
    up = gone = 0
    for c in clients:
        c["DELETED"] = False
        if c["CIUDAD"] == "SEV":
            c["IMPORTE"] = stored(round2(c["IMPORTE"] * 1.05))
            up += 1
        if not c["ACTIVO"] and c["IMPORTE"] < 1000:
            c["DELETED"] = True
            gone += 1
    return old, new, up, gone


def pack(clients):
    kept = [c for c in clients if not c["DELETED"]]
    for i, c in enumerate(kept, 1):
        c["RECNO"] = i
    return kept


def final_clients():
    clients = generate()
    shared_changes(clients)
    return pack(clients)


# ---- keys and collation ------------------------------------------------------

_PLAIN = str.maketrans("ÁÉÍÓÚÜáéíóúü", "AEIOUUaeiouu")


def weight(ch):
    """Collation weight of one upper-case character (the letters used here)."""
    if ch == "Ñ":
        return ord("N") * 2 + 1
    return ord(ch.translate(_PLAIN)) * 2


def collate(text):
    return [weight(ch) for ch in text]


def name_key(c):
    """UPPER(APELLIDO+NOMBRE): the fields are padded to 12 and 10."""
    return (c["APELLIDO"].ljust(12) + c["NOMBRE"].ljust(10)).upper()


def amount_key(c):
    """The key of IMPORTE (length 9, 2 decimals): zero-filled on the left."""
    return ("%9.2f" % c["IMPORTE"]).replace(" ", "0")


def by_name(clients):
    return sorted(clients, key=lambda c: (collate(name_key(c)), c["RECNO"]))


def by_amount(clients):
    return sorted(clients, key=lambda c: (c["IMPORTE"], c["RECNO"]))


def line(c):
    """One client as the boxes show it."""
    name = (c["NOMBRE"] + " " + c["APELLIDO"]).ljust(20)[:20]
    amount = money(c["IMPORTE"]).rjust(10)
    return "%d %s %s%s €  %s" % (c["CODIGO"], name, c["CIUDAD"], amount, fecha(c["ALTA"]))


# ---- the boxes of Main -----------------------------------------------------

def _rows(clients, extra=None):
    return ["  " + line(c) + (extra(c) if extra else "") for c in clients]


def _n(v):
    return "%d" % v


def expected_boxes():
    """The texts of Main's eight message boxes, lines joined by "\\n"."""
    clients = generate()
    city_name = dict(CITIES)
    boxes = []

    note1 = clients[0]["NOTA"]
    boxes.append([
        "Paso 1 de 8: las tablas",
        "clientes.dbf tiene 120 clientes pseudoaleatorios (semilla 12345) y su memo clientes.dbt;",
        "ciudades.dbf tiene 8 ciudades.",
        "Campos: CODIGO N4, APELLIDO C12, NOMBRE C10, CIUDAD C3, IMPORTE N9,2, ALTA D8, ACTIVO L1, NOTA M10",
        "Los tres primeros:"] + _rows(clients[:3]) + [
        "La nota del cliente 1001 tiene %d caracteres; empieza así:" % len(note1.encode("cp1252"))]
        + note1.split("\r\n")[:3])

    names, amounts = by_name(clients), by_amount(clients)
    boxes.append([
        "Paso 2 de 8: dos índices",
        "cli_nom.ntx (orden CLI_NOM), clave UPPER(APELLIDO+NOMBRE): 120 claves.",
        "cli_imp.ntx (orden CLI_IMP), clave IMPORTE: 120 claves.",
        "Por apellido, los cuatro primeros:"] + _rows(names[:4]) + [
        "y los dos últimos:"] + _rows(names[-2:]) + [
        "Por importe, los tres mayores:"] + _rows(amounts[::-1][:3]))

    keys = [collate(name_key(c)) for c in names]
    munoz = [c for c in names if c["APELLIDO"] == "Muñoz"]
    first_n = next(i for i, k in enumerate(keys) if k[:1] >= collate("Ñ"))
    soft = next(i for i, k in enumerate(keys) if k[:2] >= collate("NZ"))
    rich = next(i for i, c in enumerate(amounts) if c["IMPORTE"] >= 5000)
    listed = ", ".join(c["NOMBRE"] for c in munoz[:5]) + ("..." if len(munoz) > 5 else "")
    boxes.append([
        "Paso 3 de 8: búsquedas en los índices",
        "Buscar «MUÑOZ»: %d clientes (%s)." % (len(munoz), listed),
        "Buscar «Ñ»: encontrado", "  " + line(names[first_n]),
        "el anterior en el índice:", "  " + line(names[first_n - 1]),
        "Buscar «NZ» (aproximada): no está; queda en", "  " + line(names[soft]),
        "(la Ñ va entre la N y la O; las vocales acentuadas, con las demás)",
        "Primer importe desde 5.000,00 € (búsqueda aproximada):", "  " + line(amounts[rich]),
        "  es la clave %d de 120; %d clientes llegan a 5.000,00 €." % (rich + 1, 120 - rich)])

    chosen = [c for c in names if c["ACTIVO"] and c["IMPORTE"] >= 5000]
    total = 0.0
    for c in clients:
        if c["ACTIVO"] and c["IMPORTE"] >= 5000:
            total += c["IMPORTE"]
    boxes.append([
        "Paso 4 de 8: un filtro",
        "Filtro: ACTIVO .AND. IMPORTE >= 5000",
        "%d clientes activos con 5.000,00 € o más, que suman %s €." % (len(chosen), money(total)),
        "Los primeros por apellido:"] + _rows(chosen[:4]))

    codes = sorted(code for code, _ in CITIES)
    counts = {code: 0 for code in codes}
    sums = {code: 0.0 for code in codes}
    for c in names:
        counts[c["CIUDAD"]] += 1
        sums[c["CIUDAD"]] += c["IMPORTE"]
    by_code = []
    for code in codes:
        by_code.append("  %s %s%4d%s €" % (code, city_name[code].ljust(10)[:10], counts[code],
                                             money(sums[code]).rjust(12)))
    boxes.append([
        "Paso 5 de 8: una relación",
        "CLIENTES sigue su campo CIUDAD en CIUDADES (índice CIU_COD): CIUDAD",
        "Los primeros por apellido, con el nombre de su ciudad:"]
        + _rows(names[:4], lambda c: "  " + city_name[c["CIUDAD"]]) + [
        "Clientes e importe por ciudad:"] + by_code)

    old, new, up, gone = shared_changes(clients)
    boxes.append([
        "Paso 6 de 8: la tabla compartida",
        "clientes.dbf abierta dos veces en modo compartido, con sus dos índices (áreas CLIENTES y OTRA).",
        "CLIENTES bloquea el registro 7: sí; OTRA lo intenta: no.",
        "OTRA lo cambia sin bloqueo: DBFNTX/1022 «Se requiere bloqueo»",
        "CLIENTES sube un 10 % el importe del 7 (" + money(old) + " €) y lo libera;",
        "OTRA lo bloquea (sí) y lee " + money(new) + " €.",
        "OTRA pide el fichero entero mientras CLIENTES tiene el 8: no; después: sí.",
        "Con el fichero bloqueado, OTRA sube un 5 %% a los %d clientes de Sevilla" % up,
        "y marca como borrados los %d inactivos de menos de 1.000,00 €." % gone,
        "CLIENTES ve en cli_imp.ntx, puesto al día por OTRA, el mayor importe:",
        "  " + line(by_amount(clients)[-1])])

    kept = pack(clients)
    names = by_name(kept)
    boxes.append([
        "Paso 7 de 8: empaquetar",
        "clientes.dbf en uso exclusivo: 120 registros, %d borrados." % gone,
        "Tras empaquetar quedan %d registros; los índices se reconstruyen:" % len(kept),
        "cli_nom.ntx %d claves, cli_imp.ntx %d claves." % (len(kept), len(kept)),
        "El primero por apellido es ahora:", "  " + line(names[0])])

    amounts = by_amount(kept)
    total = 0.0
    for c in amounts:
        total += c["IMPORTE"]
    years = [0] * 6
    for c in kept:
        years[c["ALTA"].year - 2019] += 1
    boxes.append([
        "Paso 8 de 8: las cifras",
        "Clientes: %d (%d activos)." % (len(kept), sum(1 for c in kept if c["ACTIVO"])),
        "Importe total: %s €; importe medio: %s €." % (money(total), money(round2(total / len(kept)))),
        "Mayor importe: " + line(amounts[-1]),
        "Menor importe: " + line(amounts[0]),
        "Altas por año:" + ",".join(" %d: %d" % (2019 + i, n) for i, n in enumerate(years)),
        "Notas: %d caracteres en el memo." % sum(len(c["NOTA"].encode("cp1252")) for c in kept),
        "Los ficheros quedan en la carpeta: clientes.dbf, clientes.dbt, cli_nom.ntx,",
        "cli_imp.ntx, ciudades.dbf y ciu_cod.ntx."])
    return ["\n".join(b) for b in boxes]
