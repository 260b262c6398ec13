#!/usr/bin/python3
# The benchmark harness behind scripts/bench: runs each work of works.xpc (as a
# linked xbrt program), works.lua (Lua 5.4) and works.py (Python 3) as whole
# processes, in paired rounds (one run of each per round, the order turning
# from round to round), checks that the three agree on the result, and prints
# the median time and peak memory (maximum resident set) of each with the
# ratios of this run-time to Lua and to Python. With --wine the Windows build
# of the same program runs under Wine in the same rounds, and its time is also
# shown as a ratio to the Linux build's, whole and without the start-up of
# each (each run less a run of the "empty" work just before it, in wall time
# and in the processor time of the process). The Wine rounds also time the start-up
# against a minimal Windows program built with the same compiler and flags
# (and the same program showing the one message box that each work shows),
# beside the run-time ending at once without output ("none") and the empty
# work. A helper keeps the Wine desktop up through the rounds, as the wine
# server is kept up: both are the platform's, not the program's.
#
# With --instructions it runs each work once under valgrind's callgrind
# instead, at smaller sizes, and prints the machine instructions of this
# run-time and of Lua for the same work, whole and without the start-up (the
# "empty" work's count), with their ratio: unlike times, the counts do not
# change with the load of the machine.
#
#   bench.py --xbrt PROG --measure HELPER [--wine PROG.exe [--wine-minimal PROG.exe]
#            [--wine-minimal-box PROG.exe] [--wine-desktop PROG.exe]] [--runs N] [--only WORK,...]
#   bench.py --xbrt PROG --instructions [--only WORK,...]
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# (row name, work, n). "start-up" is each one starting and ending at once
# with no output: the run-time's work "none", `lua5.4 -e ""`, `python3 -c ""`.
WORKS = [
    ("start-up", "none", 0),
    ("empty", "empty", 0),
    ("fib", "fib", 27),
    ("loop", "loop", 10_000_000),
    ("arrays", "arrays", 1_000_000),
    ("aadd", "aadd", 1_000_000),
    ("churn", "churn", 1_000_000),
    ("eval", "eval", 1_000_000),
    ("text", "text", 1_000_000),
    ("append-100k", "append", 100_000),
    ("append-200k", "append", 200_000),
    ("memory", "memory", 200_000),
    ("mixed", "mixed", 1_000_000),
    ("strings", "strings", 1_000_000),
    ("doubles", "doubles", 1_000_000),
]


# The sizes of the works under callgrind (about fifty times slower).
INSTRUCTION_SIZES = {"fib": 25, "loop": 1_000_000, "append": None, "memory": 100_000}
INSTRUCTION_DEFAULT = 300_000

MEASURE = None  # the measure helper (measure.c), built by scripts/bench


def lua_argv(lua, work, n):
    return [lua, "-e", ""] if work == "none" else [lua, os.path.join(HERE, "works.lua"), work, str(n)]


def python_argv(python, work, n):
    return [python, "-c", ""] if work == "none" else [python, os.path.join(HERE, "works.py"), work, str(n)]


def instructions(argv, cwd):
    """Runs one process under callgrind; returns (instructions, result text)."""
    with tempfile.TemporaryFile() as fout, tempfile.TemporaryFile() as ferr:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv, cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=fout, stderr=ferr)
        fout.seek(0)
        ferr.seek(0)
        out, err = fout.read(), ferr.read()
    counts = [l.split()[-1] for l in err.decode("latin-1").splitlines() if "Collected :" in l]
    if not counts:
        raise SystemExit(f"callgrind gave no count for {' '.join(argv)}:\n{err.decode('latin-1')}")
    return int(counts[-1]), out.decode("latin-1").strip()


def count_instructions(rows, exe, tmp, lua):
    results = {}
    for row, work, n in rows:
        size = INSTRUCTION_SIZES.get(work, INSTRUCTION_DEFAULT)
        if size is None or work in ("empty", "none"):
            size = n
        if os.path.exists(os.path.join(tmp, "Error.txt")):
            os.remove(os.path.join(tmp, "Error.txt"))
        xb, xout = instructions([exe, work, str(size)], tmp)
        try:
            with open(os.path.join(tmp, "Error.txt"), "rb") as f:
                xout = f.read().decode("latin-1").strip()
        except OSError:
            pass
        lu, lout = instructions(lua_argv(lua, work, size), tmp)
        results[row] = (size, xb, lu, number(xout) == number(lout), xout, lout)
        sys.stderr.write(f"{row} done\n")
    start = results.get("empty")
    print(f"{'work':<12} {'n':>10} {'xbrt instr':>14} {'lua instr':>14} {'x/lua':>6} {'x/lua-start':>11}")
    work_of = dict((r, w) for r, w, _ in rows).get
    for row, (size, xb, lu, agree, xout, lout) in results.items():
        line = f"{row:<12} {size:>10} {xb:>14,} {lu:>14,} {xb / lu:6.2f}"
        if start and work_of(row) not in ("empty", "none") and lu > start[2]:
            line += f" {(xb - start[1]) / (lu - start[2]):11.2f}"
        if not agree:
            line += f"  results differ: xbrt={xout} lua={lout}"
        print(line)
    print("machine instructions counted by callgrind, one run each; ratios below 1.0 are fewer than Lua's")


def run(argv, cwd, env=None, result_file=None):
    """Runs one process under the measure helper; returns (seconds, peak KiB, result text, processor seconds)."""
    if result_file and os.path.exists(result_file):
        os.remove(result_file)
    # Files, not pipes: under wine, service processes that outlive the program
    # inherit its handles, and a pipe would not end while they run.
    with tempfile.TemporaryFile() as fout, tempfile.TemporaryFile() as ferr:
        subprocess.run([MEASURE] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=fout, stderr=ferr)
        fout.seek(0)
        ferr.seek(0)
        out, err = fout.read(), ferr.read()
    line = [l for l in err.decode("latin-1").splitlines() if l.startswith("measure: ")][-1]
    seconds, kib, code, cpu = line.split()[1:5]
    if result_file:
        try:
            with open(result_file, "rb") as f:
                out = f.read()
        except OSError:
            out = b""
    if int(code) != 0:
        raise SystemExit(f"{' '.join(argv)} ended with {code}")
    return float(seconds), int(kib), out.decode("latin-1").strip(), float(cpu)


def number(text):
    try:
        return float(text.split()[0])
    except (ValueError, IndexError):
        return text


def wine_startup(args, wexe, wdir, env, exe, tmp):
    """Paired rounds of the start-up programs; returns {name: (median seconds, median processor seconds)}."""
    errors = os.path.join(wdir, "Error.txt")
    progs = [("minimal", lambda: run(["wine", os.path.abspath(args.wine_minimal)], wdir, env)),
             ("xbrt none", lambda: run(["wine", wexe, "none", "0"], wdir, env, errors)),
             ("xbrt empty", lambda: run(["wine", wexe, "empty", "0"], wdir, env, errors)),
             ("linux none", lambda: run([exe, "none", "0"], tmp)),
             ("linux empty", lambda: run([exe, "empty", "0"], tmp, result_file=os.path.join(tmp, "Error.txt")))]
    if args.wine_minimal_box:
        progs.insert(1, ("minimal box", lambda: run(["wine", os.path.abspath(args.wine_minimal_box)], wdir, env)))
    times = {name: [] for name, _ in progs}
    cpus = {name: [] for name, _ in progs}
    for rnd in range(args.runs):
        for name, fn in progs[rnd % len(progs):] + progs[:rnd % len(progs)]:
            r = fn()
            times[name].append(r[0])
            cpus[name].append(r[3])
    sys.stderr.write("start-up done\n")
    return {name: (statistics.median(times[name]), statistics.median(cpus[name])) for name in times}


def print_startup(t, runs):
    rows = [("minimal", "a minimal Windows program (returns 0 at once)"),
            ("minimal box", "  the same, showing one message box"),
            ("xbrt none", "xbrt ending at once, no output (none)"),
            ("xbrt empty", "xbrt's empty work (its result in one box)")]
    base, basecpu = t["minimal"]
    print(f"{'start-up under Wine':<46} {'s':>7} {'/minimal':>8} {'-minimal':>8} {'cpu s':>7} {'-minimal':>8}")
    for name, text in rows:
        if name not in t:
            continue
        s, cpu = t[name]
        print(f"{text:<46} {s:7.3f} {s / base:8.2f} {s - base:8.3f} {cpu:7.3f} {cpu - basecpu:8.3f}")
    print(f"the Linux build: none {t['linux none'][0]:.4f} s, empty {t['linux empty'][0]:.4f} s;"
          f" medians of {runs} paired runs, whole processes; cpu: the processor time of the process")
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--xbrt", required=True, help="the works program (Linux build)")
    ap.add_argument("--wine", help="the works program (Windows build), run under wine")
    ap.add_argument("--wine-minimal", help="the minimal Windows program (start-up baseline)")
    ap.add_argument("--wine-minimal-box", help="the minimal Windows program showing one message box")
    ap.add_argument("--wine-desktop", help="the helper that keeps the Wine desktop up")
    ap.add_argument("--lua", default=shutil.which("lua5.4") or "lua5.4")
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--measure", help="the measure helper (needed for times)")
    ap.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", help="comma-separated row names")
    args = ap.parse_args()
    global MEASURE
    if not args.instructions and not args.measure:
        ap.error("--measure is needed unless --instructions is given")
    MEASURE = os.path.abspath(args.measure) if args.measure else None

    rows = WORKS
    if args.only:
        wanted = args.only.split(",")
        rows = [w for w in WORKS if w[0] in wanted]

    tmp = tempfile.mkdtemp(prefix="xbbench-")
    desktop = None
    startup = None
    results = {}
    try:
        exe = os.path.join(tmp, "works")
        shutil.copy(args.xbrt, exe)
        if args.instructions:
            count_instructions(rows, exe, tmp, args.lua)
            return
        runners = [
            ("xbrt", lambda w, n: run([exe, w, str(n)], tmp, result_file=os.path.join(tmp, "Error.txt"))),
            ("lua", lambda w, n: run(lua_argv(args.lua, w, n), tmp)),
            ("python", lambda w, n: run(python_argv(args.python, w, n), tmp)),
        ]
        if args.wine:
            wdir = os.path.join(tmp, "win")
            os.mkdir(wdir)
            wexe = os.path.join(wdir, "works.exe")
            shutil.copy(args.wine, wexe)
            env = dict(os.environ, WINEDEBUG="-all")
            runners.append(("wine", lambda w, n: run(["wine", wexe, w, str(n)], wdir, env,
                                                      os.path.join(wdir, "Error.txt"))))
            # The wine server stays up through the rounds (its own start is
            # not the program's); stopped in the end (the prefix is the
            # benchmark's own). So does the desktop, which Wine would
            # otherwise stop a second after the last program that showed a
            # window and start again for the next.
            subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if args.wine_desktop:
                desktop = subprocess.Popen(["wine", os.path.abspath(args.wine_desktop)], cwd=wdir, env=env, stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            run(["wine", wexe, "empty", "0"], wdir, env, os.path.join(wdir, "Error.txt"))
            if args.wine_minimal and (not args.only or "start-up" in args.only.split(",")):
                startup = wine_startup(args, wexe, wdir, env, exe, tmp)

        names = [r[0] for r in runners]
        for row, work, n in rows:
            times = {k: [] for k in names}
            cpus = {k: [] for k in names}
            nets = {"xbrt": [], "wine": []}
            peaks = {k: [] for k in names}
            answers = {}
            for rnd in range(args.runs):
                turn = runners[rnd % len(runners):] + runners[:rnd % len(runners)]
                for name, fn in turn:
                    net = args.wine and name in nets and work not in ("empty", "none")
                    if net:
                        # The start-up taken off in the same round, just
                        # before: the load of the machine drifts between
                        # rounds far more than between two runs in a row.
                        se, _, _, ce = fn("empty", 0)
                    s, kib, out, cpu = fn(work, n)
                    if net:
                        nets[name].append((s - se, cpu - ce))
                    times[name].append(s)
                    cpus[name].append(cpu)
                    peaks[name].append(kib)
                    answers[name] = out
            values = {k: number(v) for k, v in answers.items()}
            agree = len(set(values.values())) == 1
            results[row] = (work, n, {k: statistics.median(v) for k, v in times.items()},
                            {k: max(v) for k, v in peaks.items()}, answers, agree,
                            {k: statistics.median(v) for k, v in cpus.items()},
                            {k: (statistics.median(d[0] for d in v), statistics.median(d[1] for d in v))
                             for k, v in nets.items() if v})
            sys.stderr.write(f"{row} done\n")
    finally:
        if desktop:
            desktop.stdin.close()
            desktop.wait()
        if args.wine:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEDEBUG="-all"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)

    if startup:
        print_startup(startup, args.runs)
    if not results:
        return
    head = f"{'work':<12} {'n':>10} {'xbrt s':>8} {'lua s':>8} {'py s':>8} {'x/lua':>6} {'x/py':>6}"
    start = results.get("empty")
    if args.wine:
        head += f" {'wine s':>8} {'w/lin':>6}"
        if start:
            head += f" {'w/lin-start':>11} {'cpu w/l-st':>10}"
    head += f" {'xbrt MB':>8} {'lua MB':>7} {'py MB':>7} {'mem x/lua':>9}"
    print(head)
    for row, (work, n, t, peak, answers, agree, cpu, net) in results.items():
        line = (f"{row:<12} {n:>10} {t['xbrt']:8.3f} {t['lua']:8.3f} {t['python']:8.3f}"
                f" {t['xbrt'] / t['lua']:6.2f} {t['xbrt'] / t['python']:6.2f}")
        if args.wine:
            line += f" {t['wine']:8.3f} {t['wine'] / t['xbrt']:6.2f}"
            if start:
                # Both without their start-up: each run less the empty work
                # run just before it; the medians of those. The same with
                # the processor time of each process, which the load of the
                # machine moves far less than the wall time.
                for col, width in ((0, 11), (1, 10)):
                    lin, win = (net["xbrt"][col], net["wine"][col]) if net else (0, 0)
                    line += f" {win / lin:{width}.2f}" if lin > 0 else f" {'':>{width}}"
        line += (f" {peak['xbrt'] / 1024:8.1f} {peak['lua'] / 1024:7.1f} {peak['python'] / 1024:7.1f}"
                 f" {peak['xbrt'] / peak['lua']:9.2f}")
        if not agree:
            line += "  results differ: " + ", ".join(f"{k}={v}" for k, v in answers.items())
        print(line)
    if "start-up" in results:
        t = results["start-up"][2]
        line = ", ".join(f"{k} {t[k] * 1000:.2f} ms" for k in t)
        print(f"start-up and end with no output (xbrt none, lua -e \"\", python -c \"\"): {line};"
              f" xbrt/lua {t['xbrt'] / t['lua']:.2f}")
    if "append-100k" in results and "append-200k" in results:
        a, b = results["append-100k"][2], results["append-200k"][2]
        growth = "  ".join(f"{k} x{b[k] / a[k]:.2f}" for k in a)
        if args.wine and start:
            # Without the start-up, whose time is most of either run's.
            # A run of a few milliseconds is not told apart from the Wine
            # start-up's jitter: no ratio then.
            for name, col in (("wine-start", 0), ("wine-start cpu", 1)):
                a1, b1 = results["append-100k"][7]["wine"][col], results["append-200k"][7]["wine"][col]
                growth += f"  {name} x{b1 / a1:.2f}" if a1 >= 0.005 else f"  {name} - (under 5 ms)"
        print(f"append growth, 100k -> 200k characters (x2.0 linear, x4.0 quadratic): {growth}")
    print(f"medians of {args.runs} paired runs, whole processes; ratios below 1.0 are faster than the peer"
          + ("; cpu: the processor time of the process" if args.wine else ""))


if __name__ == "__main__":
    main()
