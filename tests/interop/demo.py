#!/usr/bin/env python3
"""The main job end to end, and its files in other tools.

The launcher runs with the real Random.dll in a fresh folder, twice:
  1. Main's eight message boxes show exactly what demo_model.py computes on
     its own (the same generator, collation, filter, relation, locks and
     pack), and the second run shows the same boxes: the files of the first
     run are made anew. No Error.txt is written. (Under Wine the boxes are
     read from its relay trace, which shows the first 300 or so bytes of
     each text: those are compared.)
  2. The files left beside the executable open in Debian's tools: python3-dbf
     and python3-dbfread read clientes.dbf with its memo clientes.dbt and
     ciudades.dbf field for field as the model has them; libdbd-xbase-perl's
     NTX reader walks cli_nom.ntx, cli_imp.ntx and ciu_cod.ntx: every
     record once, under its own key, the keys in collation order.
  3. A forced error: with a folder named clientes.dbf (or clientes.dbt) in
     the way the table cannot be made; the default handler writes the error
     to Error.txt (and its box), the process ends with 1, and nothing is
     shown after it.

Usage: demo.py --launcher PATH --random PATH [--wine]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "dllbridge"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, "/usr/lib/python3/dist-packages")
import demo_model as model  # noqa: E402
import run_launcher  # noqa: E402
import scriptkit  # noqa: E402

DLL_CAPTION = "Random.dll"
FIELDS = ["CODIGO", "APELLIDO", "NOMBRE", "CIUDAD", "IMPORTE", "ALTA", "ACTIVO", "NOTA"]


def run(folder, exe, wine):
    p = scriptkit.run(exe, cwd=folder, wine=wine, winedebug="-all,+relay", timeout=120)
    out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    if wine:
        boxes = run_launcher.parse_relay(p.stderr.decode("latin-1", "replace"))
    else:
        boxes = [e for e in run_launcher.parse_terminal(out) if e[0] == "box"]
    return p.returncode, boxes


def error_txt(folder):
    path = os.path.join(folder, "Error.txt")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("cp1252")


def check_boxes(boxes, problems, label):
    want = model.expected_boxes()
    main = boxes[3:]
    if len(main) != len(want):
        problems.append("%s: %d boxes from Main, expected %d" % (label, len(main), len(want)))
    for i, (got, exp) in enumerate(zip(main, want), 1):
        if got[1] != DLL_CAPTION:
            problems.append("%s: box %d has the caption %r" % (label, i, got[1]))
        if run_launcher.boxes_match([got], [("box", DLL_CAPTION, exp)]):
            continue
        if got[2] != exp:
            g, e = got[2].split("\n"), exp.split("\n")
            first = next((j for j in range(max(len(g), len(e)))
                          if j >= len(g) or j >= len(e) or g[j] != e[j]), 0)
            problems.append("%s: box %d differs at line %d:\n    got  %r\n    want %r" % (
                label, i, first + 1, g[first] if first < len(g) else None, e[first] if first < len(e) else None))


def check_tables(folder, problems):
    import dbf
    import dbfread
    clients = model.final_clients()
    path = os.path.join(folder, "clientes.dbf")
    want = [tuple(c[f] for f in FIELDS) for c in clients]

    t = dbf.Table(path, codepage="cp1252")
    t.open(mode=dbf.READ_ONLY)
    names = [n.upper() for n in t.field_names]
    got = [(int(r.codigo), r.apellido.rstrip(), r.nombre.rstrip(), r.ciudad.rstrip(), float(r.importe),
            r.alta, bool(r.activo), r.nota) for r in t]
    deleted = sum(1 for r in t if dbf.is_deleted(r))
    t.close()
    if names != FIELDS:
        problems.append("python3-dbf: fields %r" % names)
    if deleted:
        problems.append("python3-dbf: %d deleted records left after the pack" % deleted)
    compare_rows("python3-dbf", got, want, problems)

    table = dbfread.DBF(path, encoding="cp1252", char_decode_errors="strict")
    fields = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    want_fields = [("CODIGO", "N", 4, 0), ("APELLIDO", "C", 12, 0), ("NOMBRE", "C", 10, 0),
                   ("CIUDAD", "C", 3, 0), ("IMPORTE", "N", 9, 2), ("ALTA", "D", 8, 0),
                   ("ACTIVO", "L", 1, 0), ("NOTA", "M", 10, 0)]
    if fields != want_fields:
        problems.append("python3-dbfread: fields %r" % fields)
    got = [(int(r["CODIGO"]), r["APELLIDO"], r["NOMBRE"], r["CIUDAD"], float(r["IMPORTE"]), r["ALTA"],
            bool(r["ACTIVO"]), r["NOTA"]) for r in table]
    compare_rows("python3-dbfread", got, want, problems)

    cities = [(r["CODIGO"], r["NOMBRE"]) for r in
              dbfread.DBF(os.path.join(folder, "ciudades.dbf"), encoding="cp1252", char_decode_errors="strict")]
    if cities != model.CITIES:
        problems.append("python3-dbfread: ciudades.dbf %r" % cities)
    t = dbf.Table(os.path.join(folder, "ciudades.dbf"), codepage="cp1252")
    t.open(mode=dbf.READ_ONLY)
    cities = [(r.codigo.rstrip(), r.nombre.rstrip()) for r in t]
    t.close()
    if cities != model.CITIES:
        problems.append("python3-dbf: ciudades.dbf %r" % cities)


def compare_rows(tool, got, want, problems):
    if len(got) != len(want):
        problems.append("%s: %d records, expected %d" % (tool, len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want), 1):
        if g != w:
            problems.append("%s: record %d\n    got  %r\n    want %r" % (tool, i, g, w))
            return


def perl_keys(path):
    """The (key, record) pairs of an index file as XBase::Index reads them, and
    None; or None and its error."""
    p = subprocess.run(["perl", "-MXBase::Index", "-e",
                        '$i=XBase::Index->new($ARGV[0], type=>"char") or die XBase::Index->errstr; '
                        '$i->prepare_select; while(($k,$r)=$i->fetch){print "$k|$r\\n"}', path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if p.returncode != 0:
        return None, p.stderr.decode("latin-1", "replace")
    keys = []
    for line in p.stdout.decode("cp1252").split("\n"):
        if line:
            k, _, r = line.rpartition("|")
            keys.append((k, int(r)))
    return keys, None


def check_indexes(folder, problems):
    clients = model.final_clients()
    cases = [
        ("cli_nom.ntx", {c["RECNO"]: model.name_key(c) for c in clients}, lambda k: model.collate(k)),
        ("cli_imp.ntx", {c["RECNO"]: model.amount_key(c) for c in clients}, lambda k: k),
        ("ciu_cod.ntx", {i: code for i, (code, _) in enumerate(model.CITIES, 1)}, lambda k: k),
    ]
    for name, keyof, order in cases:
        keys, err = perl_keys(os.path.join(folder, name))
        if keys is None:
            problems.append("perl XBase::Index could not read %s: %s" % (name, err))
            continue
        recs = sorted(r for _, r in keys)
        if recs != sorted(keyof):
            problems.append("%s: records %r, expected each of 1..%d once" % (name, recs, len(keyof)))
        wrong = [(k, r) for k, r in keys if r in keyof and k.rstrip() != keyof[r].rstrip()]
        if wrong:
            problems.append("%s: keys not those of their records, first %r (record's key %r)" % (
                name, wrong[0], keyof[wrong[0][1]]))
        for (a, ra), (b, rb) in zip(keys, keys[1:]):
            if order(a.rstrip()) > order(b.rstrip()):
                problems.append("%s: %r (record %d) before %r (record %d)" % (name, a, ra, b, rb))
                break


def forced_error(args, exe, problems):
    """A folder in the way of the table (1004) or of its memo file (1005):
    the error ends the program and the failed create leaves no file."""
    for folder, code_text in (("clientes.dbf", "DBFNTX/1004"), ("clientes.dbt", "DBFNTX/1005")):
        with tempfile.TemporaryDirectory(prefix="xbdemo-err-") as tmp:
            local = os.path.join(tmp, os.path.basename(exe))
            shutil.copy(exe, local)
            shutil.copy(args.random, os.path.join(tmp, "Random.dll"))
            os.mkdir(os.path.join(tmp, folder))
            code, boxes = run(tmp, local, args.wine)
            log = error_txt(tmp)
            label = "a folder named %s" % folder
            if code != 1:
                problems.append("%s: exit code %r, expected 1" % (label, code))
            if not log or code_text not in log or "Error de creación" not in log or "MAKECLIENTS" not in log:
                problems.append("%s: Error.txt %r, expected the %s creation error called from MAKECLIENTS"
                                % (label, log, code_text))
            # The launcher's two boxes and Test1's, then the error's, and
            # nothing after it (no box of Main, no report of memory left).
            if len(boxes) != 4 or boxes[-1][1] != "Error" or code_text not in boxes[-1][2]:
                problems.append("%s: expected the three boxes before Main, then the error's only: %r"
                                % (label, boxes))
            # The create that failed leaves no file it made, and the folder
            # in the way as it was.
            made = sorted(f for f in os.listdir(tmp) if f.lower().startswith("clientes."))
            if made != [folder] or not os.path.isdir(os.path.join(tmp, folder)):
                problems.append("%s: left %r, expected only the folder" % (label, made))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--random", required=True)
    ap.add_argument("--wine", action="store_true")
    args = ap.parse_args()
    checks = {name: [] for name in ("boxes of the first run", "second run the same",
                                    "tables in python3-dbf and python3-dbfread",
                                    "indexes in XBase::Index", "forced error in Error.txt")}
    with tempfile.TemporaryDirectory(prefix="xbdemo-") as tmp:
        exe = os.path.join(tmp, os.path.basename(args.launcher))
        shutil.copy(args.launcher, exe)
        shutil.copy(args.random, os.path.join(tmp, "Random.dll"))
        problems = checks["boxes of the first run"]
        code1, boxes1 = run(tmp, exe, args.wine)
        log = error_txt(tmp)
        if code1 != 0 or log is not None:
            problems.append("first run: exit code %d, Error.txt %r" % (code1, log))
        check_boxes(boxes1, problems, "first run")
        problems = checks["second run the same"]
        code2, boxes2 = run(tmp, exe, args.wine)
        log = error_txt(tmp)
        if code2 != 0 or log is not None:
            problems.append("second run: exit code %d, Error.txt %r" % (code2, log))
        if boxes2 != boxes1 or not boxes1:
            problems.append("the second run showed other boxes than the first")
        check_tables(tmp, checks["tables in python3-dbf and python3-dbfread"])
        check_indexes(tmp, checks["indexes in XBase::Index"])
    forced_error(args, args.launcher, checks["forced error in Error.txt"])
    report = scriptkit.Report()
    for name, problems in checks.items():
        report.add(name, problems)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())
