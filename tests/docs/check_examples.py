#!/usr/bin/env python3
"""Builds and runs the complete programs that README.md and docs/*.md show,
and compares what they print with what the pages show beside them.

A page marks such a program with an HTML comment (not shown when the page
is read rendered) on the line before its code block, fenced or indented:

    <!-- example: hello.xpc -->                 the next block is the program
    <!-- example: counter.xpc, checked only --> assembled (or compiled) only
    <!-- output of hello.xpc -->                the next block is its standard output
    <!-- Error.txt of orders.prg -->            the next block is the Error.txt it leaves
    <!-- output of the launcher -->             the standard output of the launcher
                                                with Random.dll beside it (./run)

A .prg is linked with `xbc link`, a .xpc with `xbasm link`; each program runs
in a fresh folder with no standard input and must end with exit code 0,
unless its output block is a shell session whose command ends with
`echo $?`: then the block's last line is the exit code. Lines starting with
"$ " in an output block are the commands shown, not output. Without an
Error.txt block the program must leave no Error.txt. Outputs are compared
line by line without the blanks at the ends of lines and the empty lines
at the start and the end (a page cannot show those); CR LF counts as a
line end, and a text that is not UTF-8 is read as Windows-1252.

Usage: check_examples.py --root DIR --xbc PATH --xbasm PATH
                         [--launcher PATH --random PATH]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scriptkit  # noqa: E402

PAGES = ["README.md", "docs/xbase.md", "docs/pcode.md"]
MARK = re.compile(r"^\s*<!--\s*(example:\s*(?P<prog>\S+?)(?P<only>,\s*checked only)?"
                  r"|output of (?P<out>\S+?|the launcher)"
                  r"|Error\.txt of (?P<err>\S+?))\s*-->\s*$")


def next_block(lines, i):
    """The code block that follows line i (fenced or indented four blanks),
    as a list of lines, or None."""
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i >= len(lines):
        return None
    if lines[i].startswith("```"):
        body = []
        for line in lines[i + 1:]:
            if line.startswith("```"):
                return body
            body.append(line)
        return None
    if not lines[i].startswith("    "):
        return None
    body = []
    while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
        body.append(lines[i][4:])
        i += 1
    while body and not body[-1].strip():
        body.pop()
    return body


def normal(text):
    lines = [l.rstrip() for l in text.replace("\r\n", "\n").split("\n")]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return lines


def decode(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252")


def read_pages(root):
    """The examples of every page: {name: {...}} and the problems found."""
    examples, problems = {}, []
    for page in PAGES:
        path = os.path.join(root, page)
        lines = open(path, encoding="utf-8").read().split("\n")
        for n, line in enumerate(lines):
            m = MARK.match(line)
            if not m:
                continue
            where = "%s:%d" % (page, n + 1)
            block = next_block(lines, n + 1)
            if block is None:
                problems.append("%s: the marker has no code block after it" % where)
                continue
            name = m.group("prog") or m.group("out") or m.group("err")
            ex = examples.setdefault(name, {"where": where})
            if m.group("prog"):
                ex.update(source=block, only=bool(m.group("only")), where=where)
            elif m.group("out"):
                ex["stdout"] = block
            else:
                ex["error_txt"] = block
    return examples, problems


def run_example(name, ex, a, tmp):
    """Builds and runs one example in the folder tmp; its problems."""
    problems = []
    if name == "the launcher":
        if not a.launcher or not a.random:
            return ["the pages show the launcher's output, but no --launcher and --random were given"]
        exe = os.path.join(tmp, "launcher")
        shutil.copy2(a.launcher, exe)
        shutil.copy2(a.random, os.path.join(tmp, "Random.dll"))
    else:
        if "source" not in ex:
            return ["the pages show the output of %s but not the program" % name]
        with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
            f.write("\n".join(ex["source"]) + "\n")
        stem = os.path.splitext(name)[0]
        tool = a.xbc if name.endswith(".prg") else a.xbasm
        cmd = [tool, "check", name] if ex["only"] else [tool, "link", "-o", stem, name]
        p = subprocess.run(cmd, cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        if p.returncode != 0:
            return ["%s fails (exit code %d): %s" % (" ".join(cmd[:2]), p.returncode,
                                                     decode(p.stderr).strip()[-600:])]
        if ex["only"]:
            return []
        exe = os.path.join(tmp, stem)

    want_exit, want_out = 0, None
    if "stdout" in ex:
        block = list(ex["stdout"])
        commands = [l for l in block if l.startswith("$ ")]
        want_out = [l for l in block if not l.startswith("$ ")]
        if commands and commands[0].rstrip().endswith("echo $?") and want_out:
            want_exit = int(want_out.pop())
    try:
        p = subprocess.run([exe], cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        return ["did not end within 120 seconds"]
    if p.returncode != want_exit:
        problems.append("exit code %d, the page says %d" % (p.returncode, want_exit))
    if want_out is not None and normal(decode(p.stdout)) != normal("\n".join(want_out)):
        problems.append(diff("standard output", normal("\n".join(want_out)), normal(decode(p.stdout))))
    log = os.path.join(tmp, "Error.txt")
    got_log = normal(decode(open(log, "rb").read())) if os.path.exists(log) else None
    if "error_txt" in ex:
        want_log = normal("\n".join(ex["error_txt"]))
        if got_log != want_log:
            problems.append(diff("Error.txt", want_log, got_log or ["(no Error.txt)"]))
    elif got_log is not None:
        problems.append("left an Error.txt the page does not show: %r" % got_log[:5])
    return problems


def diff(what, want, got):
    import difflib
    lines = list(difflib.unified_diff(want, got, "the page", "the program", lineterm="", n=1))
    return "%s differs:\n        %s" % (what, "\n        ".join(lines[:40]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--xbc", required=True)
    ap.add_argument("--xbasm", required=True)
    ap.add_argument("--launcher")
    ap.add_argument("--random")
    a = ap.parse_args()
    a.xbc, a.xbasm = os.path.abspath(a.xbc), os.path.abspath(a.xbasm)

    scriptkit.scratch()
    examples, problems = read_pages(a.root)
    passed = failed = 0
    for p in problems:
        failed += 1
        print("FAIL " + p)
    for name in sorted(examples):
        ex = examples[name]
        with tempfile.TemporaryDirectory(prefix="xbdocs-") as tmp:
            probs = run_example(name, ex, a, tmp)
        label = "%s (%s)" % (name, ex["where"])
        if probs:
            failed += 1
            print("FAIL " + label)
            for pr in probs:
                print("    " + pr)
        else:
            passed += 1
            print("ok   " + label)
        sys.stdout.flush()
    rc = 1 if failed or passed == 0 else 0
    scriptkit.scratch_done(rc == 0)
    print("%d passed, %d failed" % (passed, failed))
    return rc


if __name__ == "__main__":
    sys.exit(main())
