"""References of the volume-dependent FIR equalisers: two 512-tap sets, two
channels of noise, and each set's output through scipy.signal.lfilter."""
import os
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blocks", "tests"))
from dsp_ref import noise, save  # noqa: E402

L, N, BLOCKS = 512, 128, 120
h0 = noise(L, 0.05)
h1 = noise(L, 0.08)
x = np.stack([noise(N * BLOCKS, 0.5) for _ in range(2)])
save("fir_h0", h0)
save("fir_h1", h1)
save("fir_in", x)
for s, h in enumerate((h0, h1)):
    for c in range(2):
        save("fir_out_%d_%d" % (s, c), signal.lfilter(h.astype(np.float64), [1.0], x[c].astype(np.float64)))
