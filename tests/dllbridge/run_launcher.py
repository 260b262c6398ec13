#!/usr/bin/env python3
"""The launcher run as a real process, once for each kind of DLL beside it.

Each case copies the launcher and (as "Random.dll") the DLL it needs into a
fresh directory, runs it there and compares what it showed with what the
case expects: the message boxes in order (caption and text) and, for the
native test DLLs, the lines they print when the bridge calls them.

On Linux a message box is shown on standard output as
    [caption]
    text lines
    <button> <button>
Under Wine (--wine) the boxes are read from the relay trace of
user32.MessageBoxA on standard error; the test DLLs' lines still come on
standard output.
"""
import argparse
import concurrent.futures
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scriptkit  # noqa: E402

CAPTION = "Información"
LOADED = "Dll cargada."
FULL = "Ahora lanzamos el proyecto completo."
DLL_CAPTION = "Random.dll"
TEST1 = ("Hola desde Random.dll: la función Test1 se ejecuta dentro de la DLL, "
         "con su propio run-time.")


def random_main_boxes():
    """The boxes Random.dll's Main must show, computed independently
    (tests/interop/demo_model.py)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
    import demo_model
    return [("box", DLL_CAPTION, text) for text in demo_model.expected_boxes()]


BUTTONS = re.compile(r"^(<[^<>]+>)( <[^<>]+>)*$")
CAPTION_LINE = re.compile(r"^\[(.*)\]$")
MARKER = re.compile(r"^\[(recorder|partial)\] (.*)$")


def parse_terminal(out):
    """Events from the Linux standard output: ('box', caption, text) and
    (marker, line) in the order they were printed."""
    events, lines, i = [], out.split("\n"), 0
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            events.append((m.group(1), m.group(2)))
            i += 1
            continue
        c = CAPTION_LINE.match(line)
        if c:
            j = i + 1
            while j < len(lines) and not BUTTONS.match(lines[j]):
                j += 1
            if j < len(lines):
                events.append(("box", c.group(1), "\n".join(lines[i + 1:j])))
                i = j + 1
                continue
        if line.strip():
            events.append(("other", line))
        i += 1
    return events


def unescape_relay(s):
    """A string as the relay trace writes it, back to Windows-1252 bytes."""
    out, i = bytearray(), 0
    body = s[1:-1]
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            e = body[i + 1]
            if e == "x":
                out.append(int(body[i + 2:i + 4], 16))
                i += 4
                continue
            if e in "01234567":
                j = i + 1
                while j < len(body) and j < i + 4 and body[j] in "01234567":
                    j += 1
                out.append(int(body[i + 1:j], 8))
                i = j
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\", '"': b'"'}.get(e, e.encode())
            i += 2
            continue
        out += ch.encode("latin-1", "replace")
        i += 1
    return out.decode("cp1252", "replace")


# Wine's relay trace shows only the first few hundred bytes of a string and
# marks the cut with "..." after the closing quote; such a text is kept
# with TRUNCATED at its end and matches any text that begins with it.
TRUNCATED = "\u2026"


def parse_relay(err):
    boxes = []
    for line in err.split("\n"):
        if "Call user32.MessageBoxA(" not in line:
            continue
        m = re.search(r'MessageBoxA\(([0-9a-fA-F]+),(.*)\) ret=', line)
        if not m:
            continue
        strings = list(re.finditer(r'"(?:[^"\\]|\\.)*"(\.\.\.)?', m.group(2)))
        if len(strings) >= 2:
            text = unescape_relay(strings[0].group(0).rstrip(".")).replace("\r\n", "\n")
            if strings[0].group(1):
                text = text.rstrip("\r") + TRUNCATED
            caption = unescape_relay(strings[1].group(0).rstrip("."))
            boxes.append(("box", caption, text))
    return boxes


def boxes_match(got, want):
    """The boxes seen are those expected (a cut text: its beginning)."""
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if g[:2] != w[:2]:
            return False
        if g[2].endswith(TRUNCATED):
            if not w[2].startswith(g[2][:-1]):
                return False
        elif g[2] != w[2]:
            return False
    return True


# Copies are written and children started one thread at a time, so no child
# forked by one case holds the descriptor of another case's copy being written.
SPAWN_LOCK = threading.Lock()


def run_case(args, dll):
    exe = os.path.basename(args.launcher)
    with tempfile.TemporaryDirectory(prefix="xbrt-launcher-") as tmp:
        with SPAWN_LOCK:
            shutil.copy(args.launcher, os.path.join(tmp, exe))
            if dll:
                shutil.copy(dll, os.path.join(tmp, "Random.dll"))
        env = dict(os.environ)
        if args.wine:
            env["WINEDEBUG"] = "-all,+relay"
            cmd = ["wine", os.path.join(tmp, exe)]
        else:
            cmd = [os.path.join(tmp, exe)]
        # The cases run in threads: a child forked by another thread may still
        # hold the copy's descriptor until it execs, and the kernel then
        # refuses to run the copy ("text file busy") for a moment.
        for attempt in range(50):
            try:
                with SPAWN_LOCK:
                    child = subprocess.Popen(cmd, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                break
            except OSError as e:
                if e.errno != errno.ETXTBSY or attempt == 49:
                    raise
                time.sleep(0.05)
        try:
            stdout, stderr = child.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            raise
        out = stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = stderr.decode("latin-1", "replace")
        return child.returncode, out, err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--dlls", required=True, help="directory of the native test DLLs")
    ap.add_argument("--random", help="the real Random.dll")
    ap.add_argument("--wine", action="store_true")
    args = ap.parse_args()

    box = lambda caption, text: ("box", caption, text)
    cases = [
        ("no Random.dll: nothing is shown", None, []),
        ("a DLL without _DllGetSymbol@4: both boxes, nothing called",
         os.path.join(args.dlls, "NoSymbol.dll"),
         [box(CAPTION, LOADED), box(CAPTION, FULL)]),
        ("a DLL that knows neither Test1 nor Main: both asked, nothing run",
         os.path.join(args.dlls, "Recorder.dll"),
         [box(CAPTION, LOADED), ("recorder", "get Test1 -> 0"),
          box(CAPTION, FULL), ("recorder", "get Main -> 0")]),
    ]
    if args.random:
        cases.append(("Random.dll: the launcher's boxes, Test1's and Main's in order", args.random,
                      [box(CAPTION, LOADED), box(DLL_CAPTION, TEST1),
                       box(CAPTION, FULL)] + random_main_boxes()))

    def attempt(dll):
        try:
            return run_case(args, dll), None
        except subprocess.TimeoutExpired:
            return (None, "", ""), "timed out"
        except OSError as e:
            return (None, "", ""), str(e)

    # The cases are independent processes: run them side by side (under Wine
    # with the relay trace each takes several seconds).
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        results = list(pool.map(attempt, [dll for _, dll, _ in cases]))

    report = scriptkit.Report()
    for (name, dll, expected), ((code, out, err), trouble) in zip(cases, results):
        problems = [trouble] if trouble else []
        if code is not None and code != 0:
            problems.append("exit code %d, expected 0" % code)
        if args.wine:
            got_boxes = parse_relay(err)
            got_markers = [e for e in parse_terminal(out) if e[0] != "box"]
            want_boxes = [e for e in expected if e[0] == "box"]
            want_markers = [e for e in expected if e[0] != "box"]
            if not boxes_match(got_boxes, want_boxes):
                problems.append("message boxes %r, expected %r" % (got_boxes, want_boxes))
            if got_markers != want_markers:
                problems.append("output %r, expected %r" % (got_markers, want_markers))
        else:
            got = parse_terminal(out)
            if got != expected:
                problems.append("shown %r, expected %r" % (got, expected))
        if problems and out:
            problems.append("stdout:\n" + "\n".join("      " + l for l in out.split("\n")))
        report.add(name, problems)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())
