#!/usr/bin/env python3
"""The xbc command line: writing modules (-o, -d, standard input), -D and
-M, no output and exit code 1 on errors (all of a run's messages given),
and `xbc link` building a program from sources and a pcode module, and a
pcode DLL from source that a compiled program calls.

Usage: cli_test.py XBC
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scriptkit  # noqa: E402

report = scriptkit.Report()
check = report.check


def run(args, cwd=None, data=None):
    return subprocess.run(args, cwd=cwd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


MAIN = """#include "defs.ch"
PROCEDURE Main()
  ErrorLevel(Twice(Base()) + BONUS)
RETURN
"""

DEFS = """#ifndef BONUS
#define BONUS 0
#endif
"""

HELPER = """FUNCTION Twice(n)
RETURN n * 2
"""

# Base() in pcode: linked with the sources.
BASE_XPC = """module BASEMOD
sym BASE
proc BASE
  PUSHINT 20 POPRETVAL
  ENDPROC
end
"""

BAD = """PROCEDURE Main()
  x := (1 +
  IF
  y := 2 3
RETURN
"""

DLL = """FUNCTION Triple(x)
RETURN x * 3
"""

USER = """PROCEDURE Main()
  LOCAL h := LoadLibrary("./Triple.dll"), s
  s := GetV7ProcAddress(h, "Triple")
  IF s <> 0
    ErrorLevel(CallV7Dll(h, s, 14))
  ENDIF
  FreeLibrary(h)
RETURN
"""


def main():
    xbc = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        def write(name, text):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)

        write("main.prg", MAIN)
        write("defs.ch", DEFS)
        write("helper.prg", HELPER)
        write("basemod.xpc", BASE_XPC)
        write("bad.prg", BAD)
        write("triple.prg", DLL)
        write("user.prg", USER)

        p = run([xbc, "-o", "one.xpc", "helper.prg"], cwd=tmp)
        text = open(os.path.join(tmp, "one.xpc")).read() if p.returncode == 0 else ""
        check("module HELPER" in text and "proc TWICE" in text, "-o writes the module of a source")

        os.mkdir(os.path.join(tmp, "out"))
        p = run([xbc, "-D", "BONUS=1", "-M", "deps.d", "-d", "out", "main.prg", "helper.prg"], cwd=tmp)
        listed = sorted(os.listdir(os.path.join(tmp, "out")))
        check(p.returncode == 0 and listed == ["helper.xpc", "main.xpc"], "-d writes one module per source (%s)" % listed)
        main_xpc = open(os.path.join(tmp, "out", "main.xpc")).read() if "main.xpc" in listed else ""
        p = run([xbc, "-o", "plain.xpc", "main.prg"], cwd=tmp)
        plain = open(os.path.join(tmp, "plain.xpc")).read() if p.returncode == 0 else ""
        check("ONE PLUS" in main_xpc and "ZERO PLUS" in plain, "-D defines a name for the sources")
        deps = open(os.path.join(tmp, "deps.d")).read() if os.path.exists(os.path.join(tmp, "deps.d")) else ""
        check("defs.ch" in deps and "main.prg" in deps, "-M lists the sources and their includes")

        p = run([xbc, "-o", "std.xpc", "-"], cwd=tmp, data=HELPER.encode())
        check(p.returncode == 0 and "proc TWICE" in open(os.path.join(tmp, "std.xpc")).read(),
              "- reads the source from the standard input")

        p = run([xbc, "-o", "bad.xpc", "bad.prg"], cwd=tmp)
        lines = p.stderr.decode().splitlines()
        check(p.returncode == 1 and not os.path.exists(os.path.join(tmp, "bad.xpc")),
              "a source with errors: exit code 1 and no module")
        check(len(lines) >= 3 and all(l.startswith("bad.prg:") for l in lines) and
              sorted(set(l.split(":")[1] for l in lines)) == ["2", "3", "4"],
              "every error of the run, as file:line:col (%s)" % lines)

        # 150 bad statements: the first 100 errors, then one line that says the rest is not reported.
        write("many.prg", "PROCEDURE Main()\n" + "  x := ))\n" * 150 + "RETURN\n")
        p = run([xbc, "check", "many.prg"], cwd=tmp)
        lines = p.stderr.decode().splitlines()
        check(p.returncode == 1 and len(lines) == 101 and lines[99].startswith("many.prg:101:") and
              lines[100] == "many.prg:102:8: too many errors; the rest of the module is not reported",
              "100 errors, then a note that the rest is not reported (%d lines, last %s)" % (len(lines), lines[-1:]))

        # Encodings: a byte-order mark is skipped (columns count after it); bytes that are not
        # UTF-8 in a string, or a character Windows-1252 has not, are errors that say which.
        cases = [(b"\xef\xbb\xbfPROCEDURE Main()\n  ? \"\xc3\xa9\"\nRETURN\n", 0, []),
                 (b"\xef\xbb\xbf  x := )\n", 1, ["bom.prg:1:8: expected an expression, found )"]),
                 (b"PROCEDURE Main()\n  ? \"caf\xe9\"\nRETURN\n", 1,
                  ["bom.prg:2:5: a string holds bytes that are not UTF-8 (the source must be UTF-8 text)"]),
                 (b"PROCEDURE Main()\n  ? \"\xe4\xb8\xad\"\nRETURN\n", 1,
                  ["bom.prg:2:5: character U+4E2D in a string has no Windows-1252 code"])]
        for n, (src, code, msgs) in enumerate(cases, 1):
            with open(os.path.join(tmp, "bom.prg"), "wb") as f:
                f.write(src)
            p = run([xbc, "check", "bom.prg"], cwd=tmp)
            got = p.stderr.decode("utf-8", "replace").splitlines()
            check(p.returncode == code and got == msgs, "encoding case %d: exit code %d, %s" % (n, p.returncode, got))

        p = run([xbc, "--no-such-option", "main.prg"], cwd=tmp)
        check(p.returncode == 2 and p.stderr.decode().startswith("usage:"), "an unknown option: the usage, exit code 2")

        prog = os.path.join(tmp, "prog")
        p = run([xbc, "link", "-o", prog, "main.prg", "helper.prg", "basemod.xpc"], cwd=tmp)
        check(p.returncode == 0, "link builds a program from sources and a pcode module (%s)" % p.stderr.decode()[-400:])
        kept = sorted(os.listdir(prog + ".xbc")) if os.path.isdir(prog + ".xbc") else []
        check(kept == ["helper.xpc", "main.xpc"], "link keeps the compiled modules in prog.xbc/ (%s)" % kept)
        if p.returncode == 0:
            r = run([prog], cwd=tmp)
            check(r.returncode == 40, "the program runs across its modules (exit code %d)" % r.returncode)

        p = run([xbc, "link", "--dll", "-o", os.path.join(tmp, "Triple.dll"), "triple.prg"], cwd=tmp)
        check(p.returncode == 0, "link --dll builds a pcode DLL from source (%s)" % p.stderr.decode()[-400:])
        p2 = run([xbc, "link", "-o", os.path.join(tmp, "user"), "user.prg"], cwd=tmp)
        if p.returncode == 0 and p2.returncode == 0:
            r = run([os.path.join(tmp, "user")], cwd=tmp)
            check(r.returncode == 42, "a compiled program calls the compiled DLL's function (exit code %d)" % r.returncode)
        else:
            check(False, "the DLL's user links (%s)" % p2.stderr.decode()[-400:])

        p = run([xbc, "link", "-o", prog, "bad.prg"], cwd=tmp)
        check(p.returncode == 1, "link stops at a compile error")

    return report.close()


if __name__ == "__main__":
    sys.exit(main())
