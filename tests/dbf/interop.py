#!/usr/bin/env python3
"""Tables shared with Debian's independent DBF libraries, both ways.

1. python3-dbf writes a dBase III table (C, N with decimals, D, L); the
   interop program of this run-time reads it and writes each record's
   fields as text to Error.txt; the lines must show the values python wrote.
2. The interop program creates a table and fills three records; python3-dbf
   and python3-dbfread must both read those values back.

Usage: interop.py --exe PATH [--wine]   (the python libraries run under
/usr/bin/python3, where Debian installs them)
"""
import argparse
import datetime
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, "/usr/lib/python3/dist-packages")
import dbf  # noqa: E402
import dbfread  # noqa: E402
import scriptkit  # noqa: E402

PEER_ROWS = [
    ("Ana", 12.5, datetime.date(2024, 2, 29), True),
    ("Bernardo Ruiz", -3.75, datetime.date(1999, 12, 31), False),
    ("", 0.0, None, False),
    ("Z", 99999.99, datetime.date(1900, 1, 1), True),
]

OURS = [
    ("Ana Torres", 1234.5, datetime.date(2024, 2, 29), True, 7),
    ("Luis", -0.25, datetime.date(1999, 12, 31), False, -42),
    ("Zoe", 0.0, None, False, 0),
]


def run(exe, wine, args, cwd):
    p = scriptkit.run(exe, args, cwd=cwd, wine=wine)
    if p.returncode != 0:
        raise SystemExit("%s ended with %d: %r" % (args, p.returncode, p.stderr[-400:]))


def expected_line(name, amount, day, flag):
    return "|".join([name.ljust(20), "%8.2f" % amount,
                     day.strftime("%Y%m%d") if day else "        ", ".T." if flag else ".F."])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    a = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix="xbinterop-") as tmp:
        exe = os.path.join(tmp, os.path.basename(a.exe))
        shutil.copy2(a.exe, exe)

        # 1. python3-dbf writes, this run-time reads.
        t = dbf.Table(os.path.join(tmp, "peer.dbf"), "NOMBRE C(20); IMPORTE N(8,2); ALTA D; ACTIVO L",
                      dbf_type="db3")
        t.open(mode=dbf.READ_WRITE)
        for row in PEER_ROWS:
            t.append(row)
        t.close()
        run(exe, a.wine, ["read", "peer.dbf"], tmp)
        log = os.path.join(tmp, "Error.txt")
        got = open(log, "rb").read().decode("cp1252").split("\r\n") if os.path.exists(log) else []
        want = [expected_line(*r) for r in PEER_ROWS] + [""]
        if got != want:
            problems.append("reading python3-dbf's table:\n  got  %r\n  want %r" % (got, want))
        os.remove(log)

        # 2. This run-time writes, both libraries read.
        run(exe, a.wine, ["write", "ours.dbf"], tmp)
        path = os.path.join(tmp, "ours.dbf")
        t = dbf.Table(path)
        t.open(mode=dbf.READ_ONLY)
        names = [n.upper() for n in t.field_names]
        if names != ["NOMBRE", "IMPORTE", "ALTA", "ACTIVO", "CANT"]:
            problems.append("python3-dbf field names %r" % names)
        rows = [(r.nombre.rstrip(), float(r.importe or 0), r.alta if r.alta else None, bool(r.activo),
                 int(r.cant or 0))
                for r in t]
        t.close()
        if rows != OURS:
            problems.append("python3-dbf read\n  %r\n  want %r" % (rows, OURS))
        rows = [(r["NOMBRE"], float(r["IMPORTE"] or 0), r["ALTA"], bool(r["ACTIVO"]), int(r["CANT"] or 0))
                for r in dbfread.DBF(path, char_decode_errors="strict")]
        if rows != OURS:
            problems.append("python3-dbfread read\n  %r\n  want %r" % (rows, OURS))
        fields = [(f.name, f.type, f.length, f.decimal_count) for f in dbfread.DBF(path).fields]
        want_fields = [("NOMBRE", "C", 20, 0), ("IMPORTE", "N", 10, 2), ("ALTA", "D", 8, 0),
                       ("ACTIVO", "L", 1, 0), ("CANT", "N", 5, 0)]
        if fields != want_fields:
            problems.append("python3-dbfread fields %r\n  want %r" % (fields, want_fields))
    report = scriptkit.Report()
    report.add("interop with python3-dbf and python3-dbfread", problems)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())
