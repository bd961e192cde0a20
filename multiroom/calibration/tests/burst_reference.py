# Writes a synthetic capture and prints the burst times that an independent
# vectorised (numpy) reading of the detection rule finds in it.
#   burst_reference.py <out.raw> <dtype int16|int32> <channels> <rate> <kind> <invert 0|1> [<delay s> <drift ppm>]
# The bursts of a playback capture start `delay` later and run `drift` fast.
import sys
import numpy as np

path, dtype, channels, rate, kind, invert = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
delay = float(sys.argv[7]) if len(sys.argv) > 7 else 0.0
drift = float(sys.argv[8]) * 1e-6 if len(sys.argv) > 8 else 0.0
rng = np.random.default_rng(4)
n = rate * 3
t = np.arange(n) / rate
full = 32767 if dtype == "int16" else 2**31 - 1
signal = np.zeros(n)
if kind != "silence":
    for nominal in (0.3, 0.72, 1.21, 1.77, 2.4):  # 1 kHz bursts of 20 ms at irregular times
        onset = nominal * (1 + drift) + delay
        m = (t >= onset + 0.00013) & (t < onset + 0.02013)
        signal[m] = 0.6 * np.sin(2 * np.pi * 1000 * (t[m] - onset - 0.00013) + 0.3)
if kind == "noise":
    signal += rng.normal(0, 0.01, n)
if kind == "clipping":
    signal = np.clip(signal * 3, -1, 1)
samples = np.round(signal * full).astype(np.int64)
frames = np.zeros((n, channels), dtype=np.int64)
frames[:, 0] = samples
if channels > 1:
    frames[:, 1:] = rng.integers(-full, full, size=(n, channels - 1))  # other channels never count
frames.astype(np.dtype(dtype).newbyteorder("<")).tofile(path)

x = -samples if invert else samples
mx = x.max()
threshold = np.float32(0.8) * np.float32(mx)
prev, cur = x[:-1], x[1:]
idx = np.arange(1, n, dtype=np.float64)
up = (prev <= 0) & (cur >= 0)
rise = (cur - prev).astype(np.float64)
with np.errstate(divide="ignore", invalid="ignore"):
    crossing = np.where(rise == 0, idx - 1, idx - 1 - prev / np.where(rise == 0, 1, rise))
# the latest crossing at or before each sample
last = np.where(up, crossing, np.nan)
valid = ~np.isnan(last)
fill = np.maximum.accumulate(np.where(valid, np.arange(n - 1), -1))
latest = np.where(fill >= 0, last[np.maximum(fill, 0)], np.nan)
hits = (cur.astype(np.float64) > threshold) & ~np.isnan(latest)
times = []
for c in latest[hits]:
    v = float(np.float32(c) / np.float32(rate))
    if not times or times[-1] != v:
        times.append(v)
print(" ".join("%.9g" % v for v in times))
