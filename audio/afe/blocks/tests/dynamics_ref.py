"""Stepped sine levels for the dynamics blocks' static curves, made by sox:
a 1 kHz sine (a whole number of periods per 10 ms frame) at each level."""
import subprocess
import sys

import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
from dsp_ref import save

RATE = 48000
STEP_SECONDS = 0.1
LEVELS_DB = np.arange(-60.0, 0.1, 3.0)  # sine peak levels, dBFS


def sine(level_db):
    raw = subprocess.run(
        ["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", "-",
         "synth", str(STEP_SECONDS), "sine", "1000", "vol", "%.9f" % (10 ** (level_db / 20))],
        check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype="<f4")


steps = [sine(level) for level in LEVELS_DB]
save("steps_levels_db", LEVELS_DB)
save("steps_length", np.array([len(steps[0])], dtype=np.int32))
save("steps", np.concatenate(steps).astype(np.float32))

# Long steps for the slow band compressor: 3 s per level.
LONG_SECONDS = 3.0
LONG_LEVELS_DB = np.arange(-30.0, 0.1, 6.0)


def long_sine(level_db):
    raw = subprocess.run(
        ["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", "-",
         "synth", str(LONG_SECONDS), "sine", "1000", "vol", "%.9f" % (10 ** (level_db / 20))],
        check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype="<f4")


long_steps = [long_sine(level) for level in LONG_LEVELS_DB]
save("long_levels_db", LONG_LEVELS_DB)
save("long_length", np.array([len(long_steps[0])], dtype=np.int32))
save("long_steps", np.concatenate(long_steps).astype(np.float32))
