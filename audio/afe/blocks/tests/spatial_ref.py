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
