#!/usr/bin/env python3
"""The table benchmark: appending rows in exclusive mode and scanning them,
in a program of this run-time, beside SQLite (Debian's sqlite3) doing the
same rows in the same run, and beside plain sequential reads of the table
file. Prints seconds, rows per second and ratios. Not a test.

The rows: ID N8, NAME C20, AMOUNT N10,2, DAY D (ID i, "cliente",
i mod 100 + 0.25, 2024-01-01 + i mod 365).

  tablebench.py --xbrt PROG --seqread PROG [--rows N] [--runs R]
"""
import argparse
import datetime
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time


def timed(cmd, cwd, stdin=None):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    t = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit("%s failed: %r" % (cmd, p.stderr[-300:]))
    return t, p.stdout


def rows(n):
    d0 = datetime.date(2024, 1, 1)
    for i in range(1, n + 1):
        yield (i, "cliente", i % 100 + 0.25, (d0 + datetime.timedelta(days=i % 365)).strftime("%Y%m%d"))


def best(f, runs):
    return min(f() for _ in range(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--xbrt", required=True)
    ap.add_argument("--seqread", required=True)
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    n = a.rows
    with tempfile.TemporaryDirectory(prefix="xbtables-") as tmp:
        # Error.txt is written beside the program: a copy of its own here.
        prog = os.path.join(tmp, "tablebench")
        shutil.copy2(a.xbrt, prog)
        a.xbrt = prog
        # This run-time: the append (table creation and close included) and the scan.
        def xb_append():
            return timed([a.xbrt, "append", str(n), "bench"], tmp)[0]

        def xb_scan():
            log = os.path.join(tmp, "Error.txt")
            if os.path.exists(log):
                os.remove(log)
            return timed([a.xbrt, "scan", "bench"], tmp)[0]

        t_append = best(xb_append, a.runs)
        t_scan = best(xb_scan, a.runs)
        out = open(os.path.join(tmp, "Error.txt"), "rb").read().decode("cp1252").split()
        want_sum = sum(r[2] for r in rows(n))
        if int(out[0]) != n or abs(float(out[1]) - want_sum) > 0.005:
            raise SystemExit("the scan saw %r, expected %d rows adding up to %.2f" % (out, n, want_sum))
        dbf = os.path.join(tmp, "bench.dbf")
        size = os.path.getsize(dbf)
        reclen = int.from_bytes(open(dbf, "rb").read(12)[10:12], "little")

        # SQLite through its shell: a script of INSERT statements in one
        # transaction (every row parsed, as a program that inserts row by
        # row), and the same rows from one INSERT ... SELECT (no parsing per
        # row); the scan reads every row's amount.
        script = os.path.join(tmp, "insert.sql")
        with open(script, "w") as f:
            f.write("CREATE TABLE t(id INTEGER, name TEXT, amount REAL, day TEXT);\nBEGIN;\n")
            for r in rows(n):
                f.write("INSERT INTO t VALUES(%d,'%s',%.2f,'%s');\n" % r)
            f.write("COMMIT;\n")
        db = os.path.join(tmp, "bench.db")

        def sq_insert():
            if os.path.exists(db):
                os.remove(db)
            with open(script) as f:
                return timed(["sqlite3", db], tmp, stdin=f)[0]

        def sq_bulk():
            if os.path.exists(db):
                os.remove(db)
            sql = ("CREATE TABLE t(id INTEGER, name TEXT, amount REAL, day TEXT);"
                   "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %d) "
                   "INSERT INTO t SELECT i, 'cliente', i %% 100 + 0.25, "
                   "strftime('%%Y%%m%%d', '2024-01-01', '+' || (i %% 365) || ' days') FROM s;" % n)
            return timed(["sqlite3", db, sql], tmp)[0]

        data = list(rows(n))  # made before the clock starts

        def sq_prepared():
            if os.path.exists(db):
                os.remove(db)
            t0 = time.perf_counter()
            c = sqlite3.connect(db)
            c.execute("CREATE TABLE t(id INTEGER, name TEXT, amount REAL, day TEXT)")
            c.executemany("INSERT INTO t VALUES(?,?,?,?)", data)
            c.commit()
            c.close()
            return time.perf_counter() - t0

        t_sq_bulk = best(sq_bulk, a.runs)
        t_sq_prepared = best(sq_prepared, a.runs)
        t_sq_insert = best(sq_insert, 1)
        t_sq_scan = best(lambda: timed(["sqlite3", db, "SELECT count(*), sum(amount) FROM t;"], tmp)[0], a.runs)

        # The table file read from start to end.
        out = subprocess.run([a.seqread, dbf, str(reclen)], stdout=subprocess.PIPE, check=True).stdout.decode()
        seq = dict((k, float(v)) for k, v in (line.split() for line in out.splitlines()))

    def rate(t):
        return "%10.0f rows/s" % (n / t)

    print("table benchmark: %d rows of %d bytes (%.1f MB), best of %d runs" % (n, reclen, size / 1e6, a.runs))
    print()
    print("append (exclusive; create, append, close)")
    print("  xbrt DBADDREC + 4 field assignments  %8.3f s %s" % (t_append, rate(t_append)))
    print("  sqlite3 shell, INSERT per row        %8.3f s %s   xbrt is %.2fx as fast" %
          (t_sq_insert, rate(t_sq_insert), t_sq_insert / t_append))
    print("  sqlite3 prepared INSERT (python3)    %8.3f s %s   xbrt is %.2fx as fast" %
          (t_sq_prepared, rate(t_sq_prepared), t_sq_prepared / t_append))
    print("  sqlite3 one INSERT ... SELECT        %8.3f s %s   xbrt is %.2fx as fast" %
          (t_sq_bulk, rate(t_sq_bulk), t_sq_bulk / t_append))
    print()
    print("scan (GoTop, Skip to EOF, one field read per record)")
    print("  xbrt DBFIRST, DBMOVE, AMOUNT         %8.3f s %s" % (t_scan, rate(t_scan)))
    print("  sqlite3 SELECT sum(amount)           %8.3f s %s   ratio xbrt/sqlite %.2f" %
          (t_sq_scan, rate(t_sq_scan), t_scan / t_sq_scan))
    print("  file read, one read per record       %8.3f s %s   ratio xbrt/read %.2f" %
          (seq["records"], rate(seq["records"]), t_scan / seq["records"]))
    print("  file read, 64 KB pieces              %8.3f s %s   ratio xbrt/read %.2f" %
          (seq["chunks"], rate(seq["chunks"]), t_scan / seq["chunks"]))


if __name__ == "__main__":
    main()
