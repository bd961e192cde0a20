"""numpy.fft references of the real and complex transforms and of the power
spectrum, for every power-of-two size from 4 to 16384."""
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import noise, save

SIZES = [2 ** p for p in range(2, 15)]

for n in SIZES:
    x = noise(n)
    save("real_in_%d" % n, x)
    spectrum = np.fft.rfft(x.astype(np.float64))
    packed = np.empty(n + 2)
    packed[0::2] = spectrum.real
    packed[1::2] = spectrum.imag
    save("real_out_%d" % n, packed)

    z = noise(2 * n)
    save("complex_in_%d" % n, z)
    c = z[0::2].astype(np.float64) + 1j * z[1::2]
    out = np.fft.fft(c)
    save("complex_out_%d" % n, np.stack([out.real, out.imag], axis=1).ravel())

n = 512
x = noise(n)
save("power_in", x)
save("power_out", (np.abs(np.fft.rfft(x.astype(np.float64))) ** 2)[: n // 2])
