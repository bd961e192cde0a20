"""The peer of netrt_bench: torch on one thread, batch 1, on the frame
network it exports as ONNX for TensilRt, fed the same frame.

usage: netrt_bench.py OUTPUT.onnx
Serves bench/peer.h's requests: "time frame N" times N frames on this
thread's CPU clock; "save frame PATH" writes the frame's posteriors.
torch's matrix products go to OpenBLAS, whose own threads torch's thread
count does not reach: one thread for it too, as for TensilRt."""
import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"
import torch  # noqa: E402

import peer  # noqa: E402

torch.manual_seed(3)
torch.set_num_threads(1)
net = torch.nn.Sequential(torch.nn.Linear(440, 512), torch.nn.ReLU(), torch.nn.Linear(512, 512), torch.nn.ReLU(),
                          torch.nn.Linear(512, 128), torch.nn.Softmax(dim=-1)).eval()
# The benchmark's frame: ((c * 37) % 17) / 17 - 0.5.
frame = torch.tensor([[((c * 37) % 17) / 17.0 - 0.5 for c in range(440)]], dtype=torch.float32)
import sys  # noqa: E402

torch.onnx.export(net, (frame,), sys.argv[1], input_names=["feats"], output_names=["posteriors"], opset_version=13)


def run_frame():
    with torch.no_grad():
        return net(frame).numpy()


peer.serve({"frame": run_frame})
