#!/usr/bin/python3
"""Independent references for the SNR tests, in float64 with numpy.

snr: reads two lines (posteriors, dB energies) and prints the SNR in dB,
     "max" / "-max" for no noise / no speech power, "none" for NaN.
posteriors: reads a compact lattice, one line each:
     "arc <from> <to> <graph> <acoustic> <tid,tid,...>" or
     "final <state> <graph> <acoustic> <tid,...>", and the class maps
     "class <tid> <class>"; enumerates every path from state 0 and prints,
     per frame, "frame <j> <class>:<posterior> ..." summed over paths.
"""
import sys
import numpy as np


def snr(lines):
    p = np.array([float(x) for x in lines[0].split()], dtype=np.float64)
    e = np.array([float(x) for x in lines[1].split()], dtype=np.float64)
    power = 10.0 ** (e / 10.0)
    n = len(p)
    s = p.sum()
    noise = ((1.0 - p) * power).sum() / (n - s) if n - s > 0 else 0.0
    signal = (p * power).sum() / s if s > 0 else 0.0
    if noise == 0:
        return "max"
    if signal == 0:
        return "-max"
    r = 10.0 * np.log10(signal / noise)
    return "none" if np.isnan(r) else repr(float(r))


def ids(text):
    return [int(x) for x in text.split(",") if x]


def posteriors(lines):
    arcs, finals, classes = {}, {}, {}
    for line in lines:
        f = line.split()
        if not f:
            continue
        if f[0] == "arc":
            arcs.setdefault(int(f[1]), []).append((int(f[2]), float(f[3]) + float(f[4]), ids(f[5] if len(f) > 5 else "")))
        elif f[0] == "final":
            finals[int(f[1])] = (float(f[2]) + float(f[3]), ids(f[4] if len(f) > 4 else ""))
        elif f[0] == "class":
            classes[int(f[1])] = int(f[2])
    paths = []

    def walk(state, cost, seq):
        if state in finals:
            c, s = finals[state]
            paths.append((cost + c, seq + s))
        for to, c, s in arcs.get(state, []):
            walk(to, cost + c, seq + s)

    walk(0, 0.0, [])
    costs = np.array([c for c, _ in paths])
    logz = np.logaddexp.reduce(-costs)
    weights = np.exp(-costs - logz)
    frames = max(len(s) for _, s in paths)
    out = []
    for j in range(frames):
        acc = {}
        for w, (_, s) in zip(weights, paths):
            if j < len(s):
                k = classes[s[j]]
                acc[k] = acc.get(k, 0.0) + w
        out.append("frame %d %s" % (j, " ".join("%d:%.9f" % (k, v) for k, v in sorted(acc.items()))))
    return "\n".join(out)


if __name__ == "__main__":
    text = sys.stdin.read().split("\n")
    print(snr(text) if sys.argv[1] == "snr" else posteriors(text))
