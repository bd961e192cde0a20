#!/usr/bin/python3
"""Prints the microphone filter bank's prototype, one coefficient a line:
a 1024-tap low-pass FIR at 1/256 of the Nyquist rate (Hamming window, unit
gain at 0 Hz), scaled by sqrt(128), as the front end's "asr_fb.txt"."""
import math

TAPS = 1024
CUTOFF = 1.0 / 256  # of the Nyquist rate
SCALE = math.sqrt(128)


def sinc(x):
    return 1.0 if x == 0 else math.sin(math.pi * x) / (math.pi * x)


def main():
    centre = (TAPS - 1) / 2
    taps = [CUTOFF * sinc(CUTOFF * (n - centre)) * (0.54 - 0.46 * math.cos(2 * math.pi * n / (TAPS - 1)))
            for n in range(TAPS)]
    gain = sum(taps)
    for tap in taps:
        print("%.9g," % (tap / gain * SCALE))


if __name__ == "__main__":
    main()
