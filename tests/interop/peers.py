#!/usr/bin/env python3
"""Tables with memos passed between this run-time and python3-dbf, as processes.

1. python3-dbf writes a dBase III table with a memo field (Windows-1252
   texts: accents, several lines, one over two blocks, an empty one); the
   peer program of this run-time reads every field back with the same values.
2. The peer program makes a table with a memo and an index; python3-dbf then
   changes it while no run-time has it open (a number, a memo made longer,
   a record deleted, one appended); the next run of the run-time sees each
   change, field for field, and python3-dbfread reads the same.

Usage: peers.py --exe PATH [--wine]
"""
import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, "/usr/lib/python3/dist-packages")
import dbf  # noqa: E402
import dbfread  # noqa: E402

LONG = "Texto largo, " * 60


def run(exe, wine, args, cwd):
    """Runs the peer program; its Error.txt lines (the file is then removed)."""
    cmd = (["wine", exe] if wine else [exe]) + args
    env = dict(os.environ)
    if wine:
        env["WINEDEBUG"] = "-all"
    p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    a = ap.parse_args()
    cases = [("python3-dbf's memos read here", python_writes),
             ("a table changed by python3-dbf between two runs", changed_between_runs)]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="xbpeers-") as tmp:
        exe = os.path.join(tmp, os.path.basename(a.exe))
        shutil.copy2(a.exe, exe)
        for name, case in cases:
            problems = []
            case(exe, a.wine, tmp, problems)
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("    " + p)
            failed += 1 if problems else 0
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
