#!/usr/bin/env python3
"""Runs the pcode test programs as real processes and checks what they did.

Each program tests/programs/NAME.xpc is built into an executable NAME (NAME.exe
in the Windows build). The runner copies the executable into a fresh temporary
directory (Error.txt is written beside the executable), runs it there (through
wine for the Windows build), and compares the result with the expectations
written in the program's own comments:

    ; args: one "two three"            command-line arguments (shell-like quoting)
    ; given-error-txt: "old\r\n"        an Error.txt left by an earlier run (several lines
                                       are joined), present before the program starts
    ; expect-fault: yes                the program ends by a processor fault: by a
                                       signal on Linux, with the exception's code on Windows
    ; expect-exit: 3                   exit code (default 0)
    ; expect-error-txt: "text\\r\\n"     the exact bytes of Error.txt; several lines
                                       are joined; without one, Error.txt must not exist
    ; expect-stdout: "..."             the exact standard output (Linux only; the
                                       message boxes print there); lines are joined
    ; expect-stdout-contains: "..."    a piece of the standard output (Linux only)
    ; timeout: 30                      seconds (default 60)

Texts are written in double quotes with the escapes of the pcode strings
(\\r \\n \\t \\0 \\" \\\\ \\xNN, a raw byte). Other characters are compared as
the run-time writes them: Windows-1252 bytes in Error.txt, UTF-8 on standard
output (where the message boxes show their texts converted).

Usage: run_programs.py --bindir DIR --srcdir DIR [--wine] [NAME...]
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scriptkit  # noqa: E402

DIRECTIVE = re.compile(r"^\s*;\s*(args|expect-exit|expect-error-txt|expect-stdout|expect-stdout-contains|timeout|given-error-txt|expect-fault)\s*:(.*)$")


def parse_text(raw, where, encoding):
    """A double-quoted text with escapes -> bytes in the given encoding."""
    raw = raw.strip()
    if len(raw) < 2 or raw[0] != '"' or raw[-1] != '"':
        raise ValueError("%s: a text in double quotes was expected" % where)
    out = bytearray()
    body = raw[1:-1]
    i = 0
    simple = {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", '"': b'"', "\\": b"\\"}
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body):
                raise ValueError("%s: a lone backslash" % where)
            e = body[i + 1]
            if e in simple:
                out += simple[e]
                i += 2
            elif e == "x" and re.match(r"[0-9A-Fa-f]{2}", body[i + 2:i + 4]):
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
            else:
                raise ValueError("%s: unknown escape \\%s" % (where, e))
        elif c == '"':
            raise ValueError('%s: write \\" for a quote inside the text' % where)
        else:
            try:
                out += c.encode(encoding)
            except UnicodeEncodeError:
                raise ValueError("%s: %r has no %s code" % (where, c, encoding))
            i += 1
    return bytes(out)


def read_expectations(path):
    exp = {"args": [], "exit": 0, "error_txt": None, "stdout": None, "stdout_contains": [], "timeout": 60,
           "given_error_txt": None, "fault": False}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = DIRECTIVE.match(line)
            if not m:
                continue
            key, value = m.group(1), m.group(2).strip()
            where = "%s:%d" % (os.path.basename(path), n)
            if key == "args":
                exp["args"] += shlex.split(value)
            elif key == "expect-exit":
                exp["exit"] = int(value, 0)
            elif key == "timeout":
                exp["timeout"] = float(value)
            elif key == "expect-error-txt":
                exp["error_txt"] = (exp["error_txt"] or b"") + parse_text(value, where, "cp1252")
            elif key == "expect-stdout":
                exp["stdout"] = (exp["stdout"] or b"") + parse_text(value, where, "utf-8")
            elif key == "given-error-txt":
                exp["given_error_txt"] = (exp["given_error_txt"] or b"") + parse_text(value, where, "cp1252")
            elif key == "expect-fault":
                exp["fault"] = value.lower() in ("yes", "true", "1")
            else:
                exp["stdout_contains"].append(parse_text(value, where, "utf-8"))
    return exp


def show(data):
    return repr(data)[1:] if data is not None else "(none)"


def run_one(name, src, bindir, wine):
    exe_name = name + (".exe" if wine else "")
    exe = os.path.join(bindir, exe_name)
    try:
        exp = read_expectations(src)
    except ValueError as e:
        return [str(e)]
    if not os.path.exists(exe):
        return ["no executable %s" % exe]
    problems = []
    with tempfile.TemporaryDirectory(prefix="xbprog-") as tmp:
        local = os.path.join(tmp, exe_name)
        shutil.copy2(exe, local)
        if exp["given_error_txt"] is not None:
            with open(os.path.join(tmp, "Error.txt"), "wb") as f:
                f.write(exp["given_error_txt"])
        try:
            p = scriptkit.run(local, exp["args"], cwd=tmp, wine=wine, timeout=exp["timeout"])
        except subprocess.TimeoutExpired:
            return ["did not end within %g seconds" % exp["timeout"]]
        code = p.returncode
        want = exp["exit"] & 0xFF
        if exp["fault"]:
            # Linux: ended by the fault's signal; Windows: the exception code
            # (an access violation, 0xC0000005, arrives as its low byte).
            if not (code < 0 or code >= 128 or (wine and code == 0x05)):
                problems.append("exit code %d, expected the end by a fault" % code)
        elif code < 0:
            problems.append("ended by signal %d" % -code)
        elif code != want:
            problems.append("exit code %d, expected %d" % (code, want))
        log = os.path.join(tmp, "Error.txt")
        got = open(log, "rb").read() if os.path.exists(log) else None
        if got != exp["error_txt"]:
            problems.append("Error.txt is %s\n      expected %s" % (show(got), show(exp["error_txt"])))
        if not wine:
            if exp["stdout"] is not None and p.stdout != exp["stdout"]:
                problems.append("stdout is %s\n      expected %s" % (show(p.stdout), show(exp["stdout"])))
            for piece in exp["stdout_contains"]:
                if piece not in p.stdout:
                    problems.append("stdout lacks %s\n      stdout: %s" % (show(piece), show(p.stdout)))
        if problems and p.stderr:
            problems.append("stderr: %s" % show(p.stderr[-2000:]))
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bindir", required=True, help="where the program executables are")
    ap.add_argument("--srcdir", required=True, help="where the .xpc programs are")
    ap.add_argument("--wine", action="store_true", help="Windows executables, run through wine")
    ap.add_argument("names", nargs="*", help="only these programs")
    a = ap.parse_args()

    names = sorted(f[:-4] for f in os.listdir(a.srcdir) if f.endswith(".xpc"))
    if a.names:
        unknown = [n for n in a.names if n not in names]
        if unknown:
            print("unknown programs: %s" % " ".join(unknown))
            return 2
        names = a.names
    report = scriptkit.Report()
    for name in names:
        report.add(name, run_one(name, os.path.join(a.srcdir, name + ".xpc"), a.bindir, a.wine))
    return report.close(none_fails=True)


if __name__ == "__main__":
    sys.exit(main())
