#!/usr/bin/env python3
"""Runs the programs written in source and checks the compiler's messages.

Programs: each tests/compiler/NAME.prg is built (by CMake, through xbc) into
an executable NAME; it runs exactly like a pcode test program (see
tests/programs/run_programs.py), with the expectations written in "//"
comments:

    // expect-exit: 0
    // expect-error-txt: "sum 55\\r\\n"
    // expect-stdout-contains: "..."
    // expect-same-as: ../programs/loops.xpc   the expectations of that pcode
                                               program (or of another source
                                               program, NAME.prg): the same output

A program that prints with ? and ?? names its standard output, checked on
every build (Linux and Wine alike: such a program shows no message box);
the text is Windows-1252, as the program writes it; lines are joined:

    // expect-output: "\r\nTotal 12"

A program run as several processes names its steps, run one after the
other in the same directory; the processes of one step (their argument
lists separated by |) run at the same time. Every process must end with the
expected exit code; Error.txt is checked when the last step has ended:

    // step: init
    // step: A | B
    // step: check

Compile errors: each tests/compiler/errors/NAME.prg is compiled with
`xbc check` (from tests/compiler, so messages name errors/NAME.prg) and
its standard error must be exactly the lines given, in order:

    // expect-message: "errors/NAME.prg:3:7: expected ) ..."
    // expect-exit: 1                           (the default)

Usage: run_compiled.py --bindir DIR --srcdir DIR --xbc PATH [--wine] [NAME...]
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "programs"))
import run_programs  # noqa: E402
import scriptkit  # noqa: E402  (on the path through run_programs)

PRG_DIRECTIVE = re.compile(r"^\s*//\s*(args|expect-exit|expect-error-txt|expect-stdout|expect-stdout-contains|timeout|given-error-txt|expect-fault)\s*:(.*)$")
XPC_DIRECTIVE = run_programs.DIRECTIVE
SAME_AS = re.compile(r"^\s*//\s*expect-same-as\s*:\s*(\S+)\s*$")
MESSAGE = re.compile(r"^\s*//\s*expect-message\s*:(.*)$")
EXIT = re.compile(r"^\s*//\s*expect-exit\s*:(.*)$")


def program_expectations(path):
    """The program's own expectations, or those of the pcode program it names."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = SAME_AS.match(line)
            if m:
                other = os.path.normpath(os.path.join(os.path.dirname(path), m.group(1)))
                run_programs.DIRECTIVE = PRG_DIRECTIVE if other.endswith(".prg") else XPC_DIRECTIVE
                return run_programs.read_expectations(other)
    run_programs.DIRECTIVE = PRG_DIRECTIVE
    return run_programs.read_expectations(path)


STEP = re.compile(r"^\s*//\s*step\s*:(.*)$")
OUTPUT = re.compile(r"^\s*//\s*expect-output\s*:(.*)$")


def read_output(path):
    """The expected standard output (bytes), or None."""
    out = None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = OUTPUT.match(line)
            if m:
                out = (out or b"") + run_programs.parse_text(m.group(1), "%s:%d" % (os.path.basename(path), n), "cp1252")
    return out


def read_steps(path):
    import shlex
    steps = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = STEP.match(line)
            if m:
                steps.append([shlex.split(part) for part in m.group(1).split("|")])
    return steps


def run_steps(name, steps, exp, bindir, wine, output=None):
    """Runs the steps of a program made of several processes (or of one,
    whose standard output is compared with output)."""
    import shutil
    import tempfile
    import time
    exe_name = name + (".exe" if wine else "")
    exe = os.path.join(bindir, exe_name)
    if not os.path.exists(exe):
        return ["no executable %s" % exe]
    problems = []
    env = dict(os.environ)
    if wine:
        env["WINEDEBUG"] = "-all"
    with tempfile.TemporaryDirectory(prefix="xbprog-") as tmp:
        local = os.path.join(tmp, exe_name)
        shutil.copy2(exe, local)
        for step in steps:
            procs = []
            for args in step:
                cmd = (["wine", local] if wine else [local]) + args
                procs.append((args, subprocess.Popen(cmd, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)))
            deadline = time.time() + exp["timeout"]
            for args, p in procs:
                try:
                    out, err = p.communicate(timeout=max(1.0, deadline - time.time()))
                    if output is not None and out != output:
                        problems.append("stdout is %s\n      expected %s" % (run_programs.show(out), run_programs.show(output)))
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.communicate()
                    problems.append("%s did not end within %g seconds" % (" ".join(args), exp["timeout"]))
                    continue
                if p.returncode != exp["exit"] & 0xFF:
                    problems.append("%s: exit code %d, expected %d" % (" ".join(args), p.returncode, exp["exit"]))
                    if err:
                        problems.append("stderr: %s" % run_programs.show(err[-2000:]))
            if problems:
                break
        log = os.path.join(tmp, "Error.txt")
        got = open(log, "rb").read() if os.path.exists(log) else None
        if got != exp["error_txt"]:
            problems.append("Error.txt is %s\n      expected %s" % (run_programs.show(got), run_programs.show(exp["error_txt"])))
    return problems


def run_program(name, srcdir, bindir, wine):
    src = os.path.join(srcdir, name + ".prg")
    try:
        steps = read_steps(src)
        output = read_output(src)
        if steps or output is not None:
            exp = program_expectations(src)
    except ValueError as e:
        return [str(e)]
    if steps:
        return run_steps(name, steps, exp, bindir, wine)
    if output is not None:
        return run_steps(name, [[exp["args"]]], exp, bindir, wine, output)
    original = run_programs.read_expectations
    try:
        exp = program_expectations(src)
    except ValueError as e:
        return [str(e)]
    # run_one reads the expectations itself: hand it the ones found here.
    run_programs.read_expectations = lambda _path: exp
    try:
        return run_programs.run_one(name, src, bindir, wine)
    finally:
        run_programs.read_expectations = original


def check_messages(name, srcdir, xbc):
    rel = os.path.join("errors", name + ".prg")
    want, exit_code = [], 1
    with open(os.path.join(srcdir, rel), encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = MESSAGE.match(line)
            if m:
                want.append(run_programs.parse_text(m.group(1), "%s:%d" % (rel, n), "utf-8").decode("utf-8"))
            m = EXIT.match(line)
            if m:
                exit_code = int(m.group(1))
    try:
        p = subprocess.run([os.path.abspath(xbc), "check", "-I", "include", rel], cwd=srcdir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    except subprocess.TimeoutExpired:
        return ["xbc did not end within 30 seconds"]
    problems = []
    if p.returncode != exit_code:
        problems.append("xbc exit code %d, expected %d" % (p.returncode, exit_code))
    got = p.stderr.decode("utf-8", "replace").splitlines()
    if got != want:
        problems.append("messages:\n        " + "\n        ".join(got or ["(none)"]) +
                        "\n      expected:\n        " + "\n        ".join(want or ["(none)"]))
    return problems


def check_robustness(srcdir, xbc, names):
    """Damaged sources (cut short, lines dropped, bytes changed) give messages
    and exit code 1 (or 0), never a crash or a hang."""
    import random
    rng = random.Random(19)
    problems = []
    tmp = os.path.join(srcdir, "errors")
    runs = 0
    for name in names:
        text = open(os.path.join(srcdir, name + ".prg"), "rb").read()
        variants = []
        for k in range(1, 9):
            variants.append(text[:len(text) * k // 9])
        lines = text.split(b"\n")
        for _ in range(8):
            cut = list(lines)
            del cut[rng.randrange(len(cut))]
            variants.append(b"\n".join(cut))
        for _ in range(8):
            b = bytearray(text)
            for _ in range(4):
                b[rng.randrange(len(b))] = rng.choice(b"()[]{}|;:=&@\"'*/.,+-#\n\xe9x1 ")
            variants.append(bytes(b))
        for v in variants:
            runs += 1
            try:
                p = subprocess.run([os.path.abspath(xbc), "check", "-I", "include", "-"], cwd=srcdir, input=v,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            except subprocess.TimeoutExpired:
                problems.append("%s: a damaged copy made xbc hang" % name)
                continue
            if p.returncode not in (0, 1):
                problems.append("%s: a damaged copy made xbc end with %d" % (name, p.returncode))
            if p.returncode == 1 and not p.stderr:
                problems.append("%s: xbc failed without a message" % name)
    return problems, runs


def check_long_source(xbc):
    """A source longer than the 16-bit LINE numbers: the later lines are
    marked as 65535 with one warning, and the module still assembles."""
    import tempfile
    lines = ["PROCEDURE Main()", "  LOCAL x := 1"] + [""] * 65597 + ["  x++", "  x++", "RETURN x", ""]
    problems = []
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "long.prg"), os.path.join(d, "long.xpc")
        with open(src, "w") as f:
            f.write("\n".join(lines))
        p = subprocess.run([os.path.abspath(xbc), "-o", out, "long.prg"], cwd=d, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        want = ["long.prg:65600:1: warning: lines beyond 65535 are marked as line 65535 in PROCLINE and error messages"]
        got = p.stderr.decode("utf-8", "replace").splitlines()
        if p.returncode != 0 or got != want:
            return ["long source: xbc exit code %d, messages %r" % (p.returncode, got)]
        marks = re.findall(r"LINE (\d+)", open(out).read())
        if marks != ["2", "65535"]:
            problems.append("long source: LINE markers %r" % marks)
        xbasm = os.path.join(os.path.dirname(os.path.abspath(xbc)), "xbasm")
        p = subprocess.run([xbasm, "check", out], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        if p.returncode != 0:
            problems.append("long source: the module does not assemble: " + p.stderr.decode("utf-8", "replace")[:300])
    return problems


def check_readme(srcdir):
    """The README shows db_report.prg as its small application: its copy
    there (indented four blanks, from the #include on) must be the program
    the tests run, and the output shown must be the one expected."""
    readme = os.path.join(srcdir, "..", "..", "README.md")
    if not os.path.exists(readme):
        return []
    text = open(readme, encoding="utf-8").read()
    prg = open(os.path.join(srcdir, "db_report.prg"), encoding="utf-8").read()
    body = prg[prg.index("#include"):].rstrip("\n")
    code = "\n".join(("    " + l if l else "") for l in body.split("\n"))
    problems = []
    if code not in text:
        problems.append("README.md does not show tests/compiler/db_report.prg as it is")
    out = read_output(os.path.join(srcdir, "db_report.prg")).decode("cp1252").replace("\r\n", "\n").strip("\n")
    shown = "\n".join(("    " + l if l else "") for l in out.split("\n"))
    if shown not in text:
        problems.append("README.md does not show the output db_report.prg is expected to print")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--srcdir", required=True)
    ap.add_argument("--xbc", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("names", nargs="*")
    a = ap.parse_args()

    programs = sorted(f[:-4] for f in os.listdir(a.srcdir) if f.endswith(".prg"))
    errdir = os.path.join(a.srcdir, "errors")
    errors = sorted(f[:-4] for f in os.listdir(errdir) if f.endswith(".prg")) if os.path.isdir(errdir) else []
    # Sources that are only linked into another program are not programs.
    linked = set()
    for name in programs:
        with open(os.path.join(a.srcdir, name + ".prg"), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"^\s*//\s*link:\s*(\S+)\.prg\s*$", line)
                if m:
                    linked.add(m.group(1))
    programs = [p for p in programs if p not in linked]
    if a.names:
        programs = [p for p in programs if p in a.names]
        errors = [e for e in errors if e in a.names]
    report = scriptkit.Report()
    for kind, names in (("program", programs), ("errors", errors)):
        for name in names:
            if kind == "program":
                report.add(name, run_program(name, a.srcdir, a.bindir, a.wine))
            else:
                report.add("errors/" + name, check_messages(name, a.srcdir, a.xbc))
    if not a.names:
        problems, runs = check_robustness(a.srcdir, a.xbc, programs)
        report.add("robustness (%d damaged sources)" % runs, problems[:20])
        report.add("readme application", check_readme(a.srcdir))
        report.add("long source", check_long_source(a.xbc))
    return report.close(none_fails=True)

if __name__ == "__main__":
    sys.exit(main())
