"""What the test scripts share: the report of their checks (a line
"ok   NAME" or "FAIL NAME" each, the problems found indented below it, and
the closing line "N passed, N failed"), and running a test program as a
process, through wine in the Windows build; and the test's scratch folder:
<build>/tmp/NAME, named by XBTEST_TMP (ctest sets it), made fresh when the
Report is made, holding every temporary folder the script makes (tempfile),
removed when every check passed and kept (its path printed) after a failure.

    sys.path.insert(0, os.path.join(HERE, "..", "support"))
    import scriptkit
    report = scriptkit.Report()
    report.check(code == 0, "the program ends with 0")
    report.add("tables read back", problems)
    return report.close()
"""
import os
import shutil
import subprocess
import tempfile


def scratch():
    """Makes the test's scratch folder fresh and has tempfile make its folders
    there; its path (None without XBTEST_TMP: the system's temp folder)."""
    folder = os.environ.get("XBTEST_TMP")
    if not folder:
        return None
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tempfile.tempdir = folder
    return folder


def scratch_done(passed):
    """Removes the scratch folder when the test passed; after a failure keeps
    it and says where it is."""
    folder = os.environ.get("XBTEST_TMP")
    if not folder or not os.path.isdir(folder):
        return
    if passed:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("the files of this run are kept in " + folder, flush=True)


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        scratch()

    def add(self, name, problems=()):
        """One check and the problems found in it (none: it passed); whether it passed."""
        self._line(not problems, name)
        for p in problems:
            print("    " + p, flush=True)
        return not problems

    def check(self, cond, name):
        """A check that passed when cond is true; whether it did."""
        self._line(bool(cond), name)
        return bool(cond)

    def _line(self, passed, name):
        print(("ok   " if passed else "FAIL ") + name, flush=True)
        if passed:
            self.passed += 1
        else:
            self.failed += 1

    def close(self, none_fails=False):
        """Prints the closing line; the script's exit code: 1 on any failure,
        and with none_fails also when nothing was checked."""
        rc = 1 if self.failed or (none_fails and self.passed == 0) else 0
        scratch_done(rc == 0)
        print("%d passed, %d failed" % (self.passed, self.failed))
        return rc


def run(exe, args=(), cwd=None, wine=False, winedebug="-all", timeout=60):
    """Runs a test program with standard input closed and its output kept:
    through wine (its messages as winedebug says) when wine is true. The
    subprocess.CompletedProcess."""
    cmd = (["wine", exe] if wine else [exe]) + list(args)
    env = dict(os.environ)
    if wine:
        env["WINEDEBUG"] = winedebug
    return subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
