"""Cross-check of the minimiser against python3-iminuit on three functions.

Runs the test driver (first argument) on a deck per function with --report,
fits the same function with iminuit, and compares minimum, parabolic errors
and MINOS errors as fractions of each error.  Installs nothing; exits 77
(skipped) when iminuit cannot be imported.
"""
import math
import subprocess
import sys

try:
    from iminuit import Minuit
except Exception as exc:  # pragma: no cover - depends on the machine
    print("SKIP: iminuit cannot be imported here (%s)" % exc)
    sys.exit(77)

demo = sys.argv[1]


def rosenbrock(x, y):
    return (1 - x) ** 2 + 100 * (y - x * x) ** 2


def line(a, b):
    ys = [1.0, 2.9, 5.1, 7.0, 8.9]
    return sum(((ys[i] - (a + b * i)) / 0.5) ** 2 for i in range(5))


def gauss(h, x0, sig):
    s = 0.0
    for k in range(13):
        xk = -3.0 + 0.5 * k
        y = 10.0 * math.exp(-0.5 * ((xk - 0.5) / 1.2) ** 2)
        m = h * math.exp(-0.5 * ((xk - x0) / sig) ** 2)
        s += ((y - m) / 0.5) ** 2
    return s


CASES = [
    ("ROSENBROCK", rosenbrock, [("X", -1.2, 0.1, None), ("Y", 1.0, 0.1, None)]),
    ("LINE", line, [("A", 0.0, 0.1, None), ("B", 1.0, 0.1, None)]),
    ("GAUSS", gauss, [("H", 8.0, 1.0, None), ("X0", 0.0, 0.1, None), ("SIG", 1.0, 0.1, (0.1, 5.0))]),
]

failures = 0
cases_failed = set()
current = [None]


def check(what, ours, theirs, scale, frac):
    global failures
    ok = abs(ours - theirs) <= frac * scale
    print("%-28s ours %14.8g  iminuit %14.8g  %s" % (what, ours, theirs, "ok" if ok else "DIFFERS"))
    if not ok:
        failures += 1
        cases_failed.add(current[0])


for name, fcn, pars in CASES:
    current[0] = name
    deck = name.lower() + " cross-check\n"
    for k, (pn, v, s, lim) in enumerate(pars, 1):
        deck += "%d '%s' %r %r" % (k, pn, v, s)
        if lim:
            deck += " %r %r" % lim
        deck += "\n"
    deck += "\n%s\nMIGRAD\nMINOS\nRETURN\n" % name
    out = subprocess.run([demo, "--report"], input=deck, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        print("driver failed on", name, out.stdout[-2000:])
        failures += 1
        cases_failed.add(name)
        continue
    ours = {}
    for ln in out.stdout.splitlines():
        f = ln.split()
        if f and f[0] == "RESULT":
            ours[int(f[1])] = [float(t) for t in f[2:]]

    m = Minuit(fcn, *[p[1] for p in pars], name=[p[0] for p in pars])
    m.errordef = 1.0
    for pn, v, s, lim in pars:
        m.errors[pn] = s
        if lim:
            m.limits[pn] = lim
    m.strategy = 1
    m.migrad()
    m.hesse()
    m.minos()
    for k, (pn, v, s, lim) in enumerate(pars, 1):
        val, err, eminus, eplus = ours[k]
        e_im = m.errors[pn]
        check("%s %s value" % (name, pn), val, m.values[pn], e_im, 0.02)
        check("%s %s error" % (name, pn), err, e_im, e_im, 0.02)
        me = m.merrors[pn]
        check("%s %s minos -" % (name, pn), eminus, me.lower, abs(me.lower), 0.03)
        check("%s %s minos +" % (name, pn), eplus, me.upper, abs(me.upper), 0.03)

print("%d passed, %d failed" % (len(CASES) - len(cases_failed), len(cases_failed)))
sys.exit(1 if failures else 0)
