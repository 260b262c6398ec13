#!/usr/bin/env python3
"""Tables with memos passed between this run-time and python3-dbf, as processes.

1. python3-dbf writes a dBase III table with a memo field (Windows-1252
   texts: accents, several lines, one over two blocks, an empty one); the
   peer program of this run-time reads every field back with the same values.
2. The peer program makes a table with a memo and an index; python3-dbf then
   changes it while no run-time has it open (a number, a memo made longer,
   a record deleted, one appended); the next run of the run-time sees each
   change, field for field, and python3-dbfread reads the same.
3. The run-time appends 600 records to an indexed table and changes the
   key of every third (page splits, keys removed and put back elsewhere);
   libdbd-xbase-perl's NTX reader walks the index it kept: every record
   once, under the key python3-dbfread finds in its record, in order.
4. python3-dbf changes the key field of an indexed record behind the
   index's back; the run-time, changing that record again, finds the old
   key missing from the index and says so (DBFNTX/1210) rather than going
   on; rebuilt, the index walks every record once in key order.

Usage: peers.py --exe PATH [--wine]
"""
import argparse
import datetime
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, "/usr/lib/python3/dist-packages")
import dbf  # noqa: E402
import dbfread  # noqa: E402
import demo_model  # noqa: E402  (the collation model)
import scriptkit  # noqa: E402
from demo import perl_keys  # noqa: E402  (the keys of an index as XBase::Index reads them)

LONG = "Texto largo, " * 60


def run(exe, wine, args, cwd):
    """Runs the peer program; its Error.txt lines (the file is then removed)."""
    p = scriptkit.run(exe, args, cwd=cwd, wine=wine)
    log = os.path.join(cwd, "Error.txt")
    lines = []
    if os.path.exists(log):
        with open(log, "rb") as f:
            lines = f.read().decode("cp1252").split("\r\n")
        os.remove(log)
    if lines and lines[-1] == "":
        lines.pop()
    return p.returncode, lines


def escape(text):
    return text.replace("\r", "\\r").replace("\n", "\\n")


def dump_line(recno, deleted, name, amount, day, flag, note):
    return "|".join([str(recno), "*" if deleted else " ", name, "%.2f" % amount,
                     day.strftime("%Y%m%d") if day else " " * 8, ".T." if flag else ".F.",
                     "%d:%s" % (len(note), escape(note))])


def python_writes(exe, wine, tmp, problems):
    rows = [
        ("Ñandú Pérez", 12.5, datetime.date(2024, 2, 29), True, "Nota de python3-dbf: «año», €, ü."),
        ("Bernardo", -3.75, datetime.date(1999, 12, 31), False, "Línea uno\r\nLínea dos\r\nLínea tres"),
        ("Álvaro", 0.0, None, False, ""),
        ("Zoe", 99999.99, datetime.date(1900, 1, 1), True, "x" * 511 + "ñ" * 700),
    ]
    t = dbf.Table(os.path.join(tmp, "pymemo.dbf"), "NOMBRE C(20); IMPORTE N(10,2); ALTA D; ACTIVO L; NOTA M",
                  dbf_type="db3", codepage="cp1252")
    t.open(mode=dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    t.close()
    code, got = run(exe, wine, ["dump", "pymemo.dbf"], tmp)
    want = [dump_line(i, False, *r) for i, r in enumerate(rows, 1)]
    if code != 0 or got != want:
        problems.append("reading python3-dbf's memo table (exit %d):\n    got  %r\n    want %r" % (code, got, want))


def changed_between_runs(exe, wine, tmp, problems):
    code, got = run(exe, wine, ["make", "shared"], tmp)
    if code != 0 or got != ["made"]:
        problems.append("make: exit %d, %r" % (code, got))
        return
    rows = [
        ["Peña", 10.5, datetime.date(2023, 2, 1), True, "Primera nota."],
        ["Bravo", -3.25, datetime.date(1999, 12, 31), False, ""],
        ["Ñandú", 0.0, None, True, LONG],
        ["Álamo", 99999.99, datetime.date(2024, 2, 29), False, "Dos\r\nlíneas"],
    ]
    path = os.path.join(tmp, "shared.dbf")
    t = dbf.Table(path, codepage="cp1252")
    t.open(mode=dbf.READ_WRITE)
    seen = [(r.nombre.rstrip(), float(r.importe), r.alta or None, bool(r.activo), r.nota) for r in t]
    if seen != [tuple(r) for r in rows]:
        problems.append("python3-dbf read the run-time's table as %r" % seen)
    with t[0] as r:
        r.importe = 11.75
    with t[3] as r:
        r.nota = "Cambiada por python3-dbf: " + "más larga " * 80
    dbf.delete(t[1])
    t.append(("Zoe", 1.0, datetime.date(2025, 6, 30), True, "Añadida por python3-dbf."))
    t.close()
    rows[0][1] = 11.75
    rows[3][4] = "Cambiada por python3-dbf: " + "más larga " * 80
    rows.append(["Zoe", 1.0, datetime.date(2025, 6, 30), True, "Añadida por python3-dbf."])
    want = [dump_line(i, i == 2, *r) for i, r in enumerate(rows, 1)]
    code, got = run(exe, wine, ["dump", "shared"], tmp)
    if code != 0 or got != want:
        problems.append("the run-time after python3-dbf's changes (exit %d):\n    got  %r\n    want %r"
                        % (code, got, want))
    table = dbfread.DBF(path, encoding="cp1252", char_decode_errors="strict", ignore_missing_memofile=False)
    seen = [[r["NOMBRE"], float(r["IMPORTE"]), r["ALTA"], bool(r["ACTIVO"]), r["NOTA"]] for r in table]
    live = [r for i, r in enumerate(rows) if i != 1]
    if seen != live:
        problems.append("python3-dbfread after the changes:\n    got  %r\n    want %r" % (seen, live))


def kept_index(exe, wine, tmp, problems):
    code, got = run(exe, wine, ["make", "grow"], tmp)
    if code == 0 and got == ["made"]:
        code, got = run(exe, wine, ["grow", "grow", "600"], tmp)
    if code != 0 or got != ["grown"]:
        problems.append("make and grow: exit %d, %r" % (code, got))
        return
    names = {i: r["NOMBRE"] for i, r in enumerate(dbfread.DBF(os.path.join(tmp, "grow.dbf"), encoding="cp1252"), 1)}
    keys, err = perl_keys(os.path.join(tmp, "grow_n.ntx"))
    if keys is None:
        problems.append("XBase::Index could not read grow_n.ntx: %s" % err)
        return
    recs = sorted(r for _, r in keys)
    if recs != sorted(names):
        problems.append("grow_n.ntx holds the records %r..., expected 1..%d once each" % (recs[:20], len(names)))
    wrong = [(k, r) for k, r in keys if r in names and k.rstrip() != names[r].upper()]
    if wrong:
        problems.append("grow_n.ntx: %d keys are not their record's, the first %r (record's name %r)"
                        % (len(wrong), wrong[0], names[wrong[0][1]]))
    for (a, ra), (b, rb) in zip(keys, keys[1:]):
        if demo_model.collate(a) > demo_model.collate(b):
            problems.append("grow_n.ntx: %r (record %d) before %r (record %d)" % (a, ra, b, rb))
            break


def stale_index(exe, wine, tmp, problems):
    code, got = run(exe, wine, ["make", "stale"], tmp)
    if code != 0 or got != ["made"]:
        problems.append("make: exit %d, %r" % (code, got))
        return
    t = dbf.Table(os.path.join(tmp, "stale.dbf"), codepage="cp1252")
    t.open(mode=dbf.READ_WRITE)
    with t[2] as r:
        r.nombre = "Abeto"  # was "Ñandú": the index still has the old key
    t.close()
    code, got = run(exe, wine, ["change", "stale", "stale_n", "3", "Zarza"], tmp)
    # The missing key may be found more than once on the way (the removal,
    # a relocation); any other error, or none, is a fault.
    errors = [line for line in got if line.startswith("error ")]
    if code != 0 or not errors or set(errors) != {"error DBFNTX/1210"} or got[len(errors):] != ["reindexed", "changed"]:
        problems.append("changing the record whose key another tool changed: exit %d, %r,\n"
                        "    expected the missing old key reported (DBFNTX/1210) and the index rebuilt" % (code, got))
    code, got = run(exe, wine, ["dump", "stale", "stale_n"], tmp)
    names = {1: "Peña", 2: "Bravo", 3: "Zarza", 4: "Álamo"}
    order = sorted(names, key=lambda r: (demo_model.collate(names[r].upper()), r))
    rows = [line.split("|") for line in got]
    got_order = [int(r[0]) if r[0].isdigit() else r[0] for r in rows]
    got_names = [r[2] if len(r) > 2 else None for r in rows]
    if code != 0 or got_order != order or got_names != [names[r] for r in order]:
        problems.append("the index after the rebuild walks %r (%r), expected %r" % (got_order, got_names, order))


def stale_seek(exe, wine, tmp, problems):
    code, got = run(exe, wine, ["make", "seeks"], tmp)
    if code != 0 or got != ["made"]:
        problems.append("make: exit %d, %r" % (code, got))
        return
    t = dbf.Table(os.path.join(tmp, "seeks.dbf"), codepage="cp1252")
    t.open(mode=dbf.READ_WRITE)
    with t[1] as r:
        r.nombre = "Cedro"  # was "Bravo": the index still files record 2 under BRAVO
    t.close()
    for key, expected in [("BRAVO", ["error DBFNTX/1210", "not found eof"]),
                          ("PE", ["found 1"]),
                          ("ZZZ", ["not found eof"])]:
        code, got = run(exe, wine, ["seek", "seeks", "seeks_n", key], tmp)
        if code != 0 or got != expected:
            problems.append("seeking %s through the stale index: exit %d, %r, expected %r"
                            % (key, code, got, expected))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    a = ap.parse_args()
    cases = [("python3-dbf's memos read here", python_writes),
             ("a table changed by python3-dbf between two runs", changed_between_runs),
             ("an index kept through 600 appends and 200 key changes read by XBase::Index", kept_index),
             ("an index made stale by python3-dbf is reported, then rebuilt", stale_index),
             ("a seek through a stale index is reported, not answered with another key's record", stale_seek)]
    report = scriptkit.Report()
    with tempfile.TemporaryDirectory(prefix="xbpeers-") as tmp:
        exe = os.path.join(tmp, os.path.basename(a.exe))
        shutil.copy2(a.exe, exe)
        for name, case in cases:
            problems = []
            case(exe, a.wine, tmp, problems)
            report.add(name, problems)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())
