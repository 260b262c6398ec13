# The works of the benchmark command (scripts/bench) in Python 3: the same
# loops as works.xpc, "python3 works.py WORK N", printing the result.
import math
import sys


def fib(k):
    if k < 2:
        return k
    return fib(k - 1) + fib(k - 2)


def loop(n):
    s = 0
    for i in range(1, n + 1):
        s = s + i
    return s


def arrays(n):
    a = [None] * n
    for i in range(1, n + 1):
        a[i - 1] = i
    s = 0
    for i in range(1, n + 1):
        s = s + a[i - 1]
    return s


def aadd(n):
    a = []
    for i in range(1, n + 1):
        a.append(i)
    return len(a)


def churn(n):
    x = None
    for i in range(1, n + 1):
        x = [i, "x"]
    return x[0]


def evals(n):
    b = lambda x: x + 1
    s = 0
    for i in range(1, n + 1):
        s = b(s)
    return s


def text(n):
    t, j, k = "abcdefghijklmnopqrstuvwxyz", 1, 0
    for i in range(1, n + 1):
        u = t[j - 1:j + 4] + "-"
        k = k + len(u)
        j = j + 1
        if j > 20:
            j = 1
    return k


def append(n):
    s = ""
    for i in range(1, n + 1):
        s = s + "x"
    return len(s)


def memory(n):
    a = []
    for i in range(1, n + 1):
        a.append([i, str(i) + "abcdefghij"])
    return len(a)


def mixed(n):
    s = 0
    for i in range(1, n + 1):
        if i % 3 == 0:
            s = s + i
        else:
            s = s - 1
    return s


def strings(n):
    t, i, j, k = "the quick brown fox jumps over the lazy dog", 0, 1, 0
    while i < n:
        i = i + 1
        c = t[j - 1:j + 2]
        if c == "the":
            k = k + 7
        elif c > "pqr":
            k = k + len(c)
        elif c[1:2] in "aeiou":
            k = k + 2
        elif c[:2] == " b":
            k = k + 5
        elif c != "fox":
            k = k - 1
        j = j + 1
        if j > 41:
            j = 1
    return k


# INT (toward zero, nudged by one part in 2^52 below 2^52) and ROUND(x, 2)
# (half away from zero) as the run-time computes them.
def xint(x):
    if abs(x) >= 4503599627370496.0:
        return x
    y = x * 1.0000000000000002
    return math.floor(y) if y >= 0 else math.ceil(y)


def round2(x):
    y = x * 100
    return (math.floor(y + 0.5) if y >= 0 else math.ceil(y - 0.5)) / 100


def doubles(n):
    x, s = 0.5, 0
    for i in range(1, n + 1):
        x = x * 1.5 + 0.25
        if x > 1000:
            x = x / 997
        s = s + xint(x) + round2(x) - min(x, 10) + max(abs(x - 500), 1)
    return xint(s)


WORKS = {"fib": fib, "loop": loop, "arrays": arrays, "aadd": aadd, "churn": churn,
         "eval": evals, "text": text, "append": append, "memory": memory,
         "mixed": mixed, "strings": strings, "doubles": doubles}

if __name__ == "__main__":
    work = sys.argv[1] if len(sys.argv) > 1 else "empty"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    print(WORKS[work](n) if work in WORKS else 0)
