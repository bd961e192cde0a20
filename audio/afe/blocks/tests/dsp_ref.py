"""Shared helpers of the front end's python references: every array goes to
OUTDIR/NAME.f32, .f64 or .i32 as raw little-endian values."""
import os
import sys

import numpy as np

OUT = sys.argv[1] if len(sys.argv) > 1 else "."
RNG = np.random.default_rng(20261218)
F32 = np.float32


def save(name, values):
    a = np.asarray(values)
    if a.dtype == np.float32:
        ext = "f32"
    elif a.dtype.kind == "f":
        a, ext = a.astype("<f8"), "f64"
    else:
        a, ext = a.astype("<i4"), "i32"
    a.astype(a.dtype.newbyteorder("<")).tofile(os.path.join(OUT, name + "." + ext))


def noise(n, scale=1.0):
    return (RNG.standard_normal(n) * scale).astype(F32)


def stable_sections(count):
    """count random stable second-order sections as rows b0 b1 b2 1 a1 a2."""
    rows = []
    for _ in range(count):
        r = RNG.uniform(0.3, 0.95)
        phi = RNG.uniform(0.05, 3.0)
        zr = RNG.uniform(0.2, 1.2)
        zphi = RNG.uniform(0.0, 3.1)
        g = RNG.uniform(0.3, 1.5)
        rows.append([g, -2 * g * zr * np.cos(zphi), g * zr * zr, 1.0, -2 * r * np.cos(phi), r * r])
    return np.array(rows, dtype=np.float64)
