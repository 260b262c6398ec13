#!/usr/bin/env python3
"""The xbasm command line: exit codes and file:line diagnostics of check and
gen, and `xbasm link` building a program and a pcode DLL that really run.

Usage: cli_test.py XBASM
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scriptkit  # noqa: E402

report = scriptkit.Report()
check = report.check


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


GOOD = """module GOOD
sym MAIN
sym ERRORLEVEL native
proc MAIN
  PUSHSYMNIL ERRORLEVEL PUSHINT 23 DO 1
  ENDPROC
end
"""

BAD = """module BAD
sym MAIN
proc MAIN
  PUSHINT 1
  FROB
  JUMP nowhere
end
"""

# A pcode DLL with a function that doubles its argument, and a program that
# loads it and ends with the doubled value as its exit code.
DLL = """module TWICE
sym TWICE
proc TWICE
  locals x
  FRAME 1 0
  PUSHLOCAL x PUSHINT 2 MULT POPRETVAL
  ENDPROC
end
"""

USER = """module USER
sym MAIN
sym LOADLIBRARY native
sym GETV7PROCADDRESS native
sym CALLV7DLL native
sym ERRORLEVEL native
proc MAIN
  locals h s
  FRAME 0 2
  PUSHSYMNIL LOADLIBRARY PUSHSTR "./Twice.dll" FUNCTION 1 POPLOCAL h
  PUSHSYMNIL GETV7PROCADDRESS PUSHLOCAL h PUSHSTR "TWICE" FUNCTION 2 POPLOCAL s
  PUSHSYMNIL ERRORLEVEL
  PUSHSYMNIL CALLV7DLL PUSHLOCAL h PUSHLOCAL s PUSHINT 21 FUNCTION 3
  DO 1
  ENDPROC
end
"""


def main():
    xbasm = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="xbasm-cli-") as tmp:
        def write(name, text):
            path = os.path.join(tmp, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return path

        good, bad = write("good.xpc", GOOD), write("bad.xpc", BAD)

        p = run([xbasm, "check", good])
        check(p.returncode == 0 and p.stderr == b"", "check of a good module succeeds quietly")

        p = run([xbasm, "check", good, bad])
        err = p.stderr.decode()
        check(p.returncode == 1, "check of a bad module fails")
        check("bad.xpc:5: unknown mnemonic FROB" in err and "bad.xpc:6: undefined label nowhere" in err,
              "check reports file:line: message for each error (%r)" % err)

        out = os.path.join(tmp, "image.cpp")
        p = run([xbasm, "gen", "--kind", "exe", "-o", out, bad])
        check(p.returncode == 1 and not os.path.exists(out), "gen fails on a bad module and writes nothing")
        p = run([xbasm, "gen", "--kind", "exe", "-o", out, good])
        check(p.returncode == 0 and "xb_symbolCount" in open(out).read(), "gen writes the image")

        p = run([xbasm, "gen", "--kind", "lib", "-o", out, good])
        check(p.returncode == 2, "gen refuses an unknown kind")

        prog = os.path.join(tmp, "good")
        p = run([xbasm, "link", "-o", prog, good])
        check(p.returncode == 0, "link builds a program (%s)" % p.stderr.decode()[-500:])
        if p.returncode == 0:
            r = run([prog], cwd=tmp)
            check(r.returncode == 23, "the linked program runs and ends with its error level (%d)" % r.returncode)
            check(not os.path.exists(prog + ".image.cpp"), "link removes the image source")
            # The executable link flags of the run-time's build (the plain
            # Linux build's: libgcc, libstdc++ and libm linked in) leave the
            # C library the only shared library the program needs.
            exe_flags = os.path.join(os.path.dirname(os.path.dirname(xbasm)), "lib", "xbrt-exe-flags.txt")
            if os.path.exists(exe_flags) and open(exe_flags).read().split():
                d = run(["readelf", "-d", prog])
                needed = [l.split("[", 1)[1].split("]")[0] for l in d.stdout.decode().splitlines() if "(NEEDED)" in l]
                check(needed == ["libc.so.6"], "the program needs only the C library (%s)" % needed)

        write("twice.xpc", DLL)
        write("user.xpc", USER)
        p = run([xbasm, "link", "--dll", "-o", os.path.join(tmp, "Twice.dll"), os.path.join(tmp, "twice.xpc")])
        check(p.returncode == 0, "link --dll builds a pcode DLL (%s)" % p.stderr.decode()[-500:])
        p2 = run([xbasm, "link", "-o", os.path.join(tmp, "user"), os.path.join(tmp, "user.xpc")])
        if p.returncode == 0 and p2.returncode == 0:
            r = run([os.path.join(tmp, "user")], cwd=tmp)
            check(r.returncode == 42, "a program calls the pcode DLL's function (exit code %d)" % r.returncode)

        p = run([xbasm, "link", "--runtime", os.path.join(tmp, "nowhere"), "-o", prog, good])
        check(p.returncode == 1 and b"--runtime" in p.stderr, "link says where it looked for a missing run-time")

        # A run-time folder carries the flags its programs need (xbrt-flags.txt
        # beside the library), whichever xbasm links with it.
        own_build = os.path.dirname(os.path.dirname(xbasm))
        fake = os.path.join(tmp, "rt")
        os.makedirs(os.path.join(fake, "lib"))
        shutil.copy(os.path.join(own_build, "lib", "libxbrt.a"), os.path.join(fake, "lib"))
        with open(os.path.join(own_build, "lib", "xbrt-flags.txt")) as f:
            own_flags = f.read().split()
        with open(os.path.join(fake, "lib", "xbrt-flags.txt"), "w") as f:
            f.write(" ".join(own_flags + ["-DXBRT_FLAGS_FROM_RUNTIME"]) + "\n")
        p = run([xbasm, "link", "-v", "--runtime", fake, "-o", prog, good])
        check(p.returncode == 0 and b"-DXBRT_FLAGS_FROM_RUNTIME" in p.stderr,
              "link takes the flags of the run-time it links with (%s)" % p.stderr.decode()[-300:])
        # The other Linux build (plain or with sanitizers) as the run-time,
        # when it is built from the sources as they are now.
        parent = os.path.dirname(own_build)
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
        newest = max(os.path.getmtime(os.path.join(d, f)) for d, _, fs in os.walk(src) for f in fs)
        for other in ("linux", "linux-asan"):
            rt = os.path.join(parent, other)
            if os.path.realpath(rt) == os.path.realpath(own_build):
                continue
            lib = os.path.join(rt, "lib", "libxbrt.a")
            if not os.path.exists(os.path.join(rt, "lib", "xbrt-flags.txt")) or not os.path.exists(lib) \
                    or os.path.getmtime(lib) < newest:
                print("skip the %s run-time: not built from the current sources" % other)
                continue
            out_prog = os.path.join(tmp, "good-" + other)
            p = run([xbasm, "link", "--runtime", rt, "-o", out_prog, good])
            ok = p.returncode == 0 and run([out_prog], cwd=tmp).returncode == 23
            check(ok, "link --runtime %s builds a program that runs (%s)" % (other, p.stderr.decode()[-300:]))

    return report.close()


if __name__ == "__main__":
    sys.exit(main())
