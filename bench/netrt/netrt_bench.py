"""Exports the frame network of the benchmark and times torch on it.

usage: netrt_bench.py OUTPUT.onnx FRAMES REPEATS
Prints torch's best time per frame in seconds (one thread, batch 1).
"""
import sys
import time

import torch

torch.manual_seed(3)
torch.set_num_threads(1)
path, frames, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
net = torch.nn.Sequential(torch.nn.Linear(440, 512), torch.nn.ReLU(), torch.nn.Linear(512, 512), torch.nn.ReLU(),
                          torch.nn.Linear(512, 128), torch.nn.Softmax(dim=-1)).eval()
frame = torch.randn(1, 440)
torch.onnx.export(net, (frame,), path, input_names=["feats"], output_names=["posteriors"], opset_version=13)
best = 1e30
with torch.no_grad():
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(frames):
            net(frame)
        best = min(best, (time.perf_counter() - start) / frames)
print(best)
