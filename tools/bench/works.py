# The works of the benchmark command (scripts/bench) in Python 3: the same
# loops as works.xpc, "python3 works.py WORK N", printing the result.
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


WORKS = {"fib": fib, "loop": loop, "arrays": arrays, "aadd": aadd, "churn": churn,
         "eval": evals, "text": text, "append": append, "memory": memory}

if __name__ == "__main__":
    work = sys.argv[1] if len(sys.argv) > 1 else "empty"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    print(WORKS[work](n) if work in WORKS else 0)
