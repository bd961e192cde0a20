"""The Python side of a benchmark's peer (bench/peer.h): answers the
benchmark's requests on standard input, one line each, until "quit".

    time NAME COUNT   runs kernels[NAME] COUNT times; answers the seconds on
                      this thread's CPU clock (time.thread_time)
    save NAME PATH    runs kernels[NAME] once; writes its output to PATH as
                      32-bit floats (complex values as re, im pairs);
                      answers "ok"
A failed request answers "error: ..."."""
import sys
import time

import numpy as np


def serve(kernels):
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            return
        try:
            if words[0] == "time":
                kernel, count = kernels[words[1]], int(words[2])
                start = time.thread_time()
                for _ in range(count):
                    kernel()
                print("%.9f" % (time.thread_time() - start), flush=True)
            elif words[0] == "save":
                out = np.asarray(kernels[words[1]]())
                if np.iscomplexobj(out):  # (re, im) pairs
                    out = np.stack([out.real, out.imag], axis=-1)
                np.ascontiguousarray(out, dtype=np.float32).tofile(words[2])
                print("ok", flush=True)
            else:
                print("error: unknown request " + words[0], flush=True)
        except Exception as e:  # noqa: BLE001 - the benchmark reports it
            print("error: %s" % e, flush=True)
