"""References of the partitioned convolution: two channels of noise through
an ipsi and a contra filter with scipy.signal.oaconvolve."""
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import noise, save

P, L, BLOCKS = 256, 1000, 12
x = np.stack([noise(P * BLOCKS, 0.5) for _ in range(2)])
hi = noise(L, 0.05)
hc = noise(L, 0.03)
save("conv_in", x)
save("conv_ipsi", hi)
save("conv_contra", hc)
n = P * BLOCKS
x64 = x.astype(np.float64)
save("conv_out_0", signal.oaconvolve(x64[0], hi.astype(np.float64))[:n] + signal.oaconvolve(x64[1], hc.astype(np.float64))[:n])
save("conv_out_1", signal.oaconvolve(x64[0], hc.astype(np.float64))[:n] + signal.oaconvolve(x64[1], hi.astype(np.float64))[:n])

# Crosstalk IIR filters: two random cascades of four sections (one set).
from dsp_ref import F32, stable_sections  # noqa: E402


def to_set(sos):
    out = np.zeros(20, F32)
    for lane, row in enumerate(sos):
        out[lane::4] = [row[4], row[5], row[0], row[1], row[2]]
    return out


ipsi_sos, contra_sos = stable_sections(4), stable_sections(4)
save("xtc_ipsi", to_set(ipsi_sos))
save("xtc_contra", to_set(contra_sos))
xt = np.stack([noise(480 * 4, 0.5) for _ in range(2)])
save("xtc_in", xt)
i32 = ipsi_sos.astype(F32).astype(np.float64)
c32 = contra_sos.astype(F32).astype(np.float64)
for ch, (a, b) in enumerate(((0, 1), (1, 0))):
    y = signal.sosfilt(i32, xt[a].astype(np.float64)) + signal.sosfilt(c32, xt[b].astype(np.float64))
    save("xtc_out_%d" % ch, np.concatenate([np.zeros(3), y[:-3]]))
