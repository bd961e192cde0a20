"""Writes reference arrays where the C++ tests read them: one Kaldi binary
double matrix per name ("\\0B", "DM ", rows and columns as size byte 4 plus
int32 little-endian, then the values row by row)."""
import os
import struct

import numpy as np


def write(folder, name, array):
    a = np.asarray(array, dtype=np.float64)
    if a.ndim == 0:
        a = a.reshape(1, 1)
    elif a.ndim == 1:
        a = a.reshape(1, -1)
    rows, cols = a.shape
    if rows == 0 or cols == 0:
        rows = cols = 0
    with open(os.path.join(folder, name + ".mat"), "wb") as f:
        f.write(b"\0BDM ")
        f.write(struct.pack("<bi", 4, rows))
        f.write(struct.pack("<bi", 4, cols))
        f.write(np.ascontiguousarray(a, dtype="<f8").tobytes())


def read(folder, name):
    with open(os.path.join(folder, name + ".mat"), "rb") as f:
        data = f.read()
    assert data[:5] == b"\0BDM ", name
    _, rows, _, cols = struct.unpack("<bibi", data[5:15])
    return np.frombuffer(data[15:], dtype="<f8").reshape(rows, cols)
