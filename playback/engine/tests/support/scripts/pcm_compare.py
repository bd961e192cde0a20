#!/usr/bin/python3
"""Compares two files of 16-bit little-endian stereo PCM with numpy.

Finds the lag of the test signal against the reference by cross-correlation
(of the first seconds, up to a bounded lag), then prints
"<snr dB> <lag frames> <overlap frames>" for the overlapping part. An
identical overlap prints an SNR of 999.
"""
import sys

import numpy

SEARCH_FRAMES = 48000 * 4
MAX_LAG = 48000


def frames(path):
    data = numpy.fromfile(path, dtype='<i2').astype(numpy.float64)
    return data[: len(data) // 2 * 2].reshape(-1, 2)


def best_lag(reference, test):
    a = reference[:SEARCH_FRAMES, 0]
    b = test[:SEARCH_FRAMES, 0]
    if len(a) == 0 or len(b) == 0:
        return 0
    size = 1
    while size < len(a) + len(b):
        size *= 2
    correlation = numpy.fft.irfft(numpy.fft.rfft(a, size) * numpy.conj(numpy.fft.rfft(b, size)), size)
    # correlation[k] pairs reference[n + k] with test[n]; negative k wrap around.
    lags = numpy.concatenate([numpy.arange(0, MAX_LAG + 1), numpy.arange(-MAX_LAG, 0)])
    values = numpy.concatenate([correlation[: MAX_LAG + 1], correlation[size - MAX_LAG:]])
    return int(lags[int(numpy.argmax(values))])


def main():
    reference = frames(sys.argv[1])
    test = frames(sys.argv[2])
    lag = best_lag(reference, test)
    if lag >= 0:
        a, b = reference[lag:], test
    else:
        a, b = reference, test[-lag:]
    overlap = min(len(a), len(b))
    a, b = a[:overlap], b[:overlap]
    noise = numpy.sum((a - b) ** 2)
    signal = numpy.sum(a ** 2)
    snr = 999.0 if noise == 0 else (10 * numpy.log10(signal / noise) if signal > 0 else -999.0)
    print('%.3f %d %d' % (min(snr, 999.0), lag, overlap))


if __name__ == '__main__':
    main()
