#!/usr/bin/python3
"""Networks for the network-source tests, made with onnx's helpers: a
sigmoid of a 3-wide input (sigmoid.onnx), the same behind the toolkit's
binary marker "\\0B" (marked.bin), a graph with an operator the runtime
does not have (unknown_op.onnx) and text that is no network (text.txt).
Usage: dnn_rt_source_ref.py OUTDIR"""
import os
import sys

import onnx
from onnx import TensorProto, helper

out = sys.argv[1]


def model(op):
    graph = helper.make_graph(
        [helper.make_node(op, ["x"], ["y"])], "g",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [-1, 3])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [-1, 3])])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    return m.SerializeToString()


with open(os.path.join(out, "sigmoid.onnx"), "wb") as f:
    f.write(model("Sigmoid"))
with open(os.path.join(out, "marked.bin"), "wb") as f:
    f.write(b"\0B" + model("Sigmoid"))
with open(os.path.join(out, "unknown_op.onnx"), "wb") as f:
    f.write(model("Cosh"))
with open(os.path.join(out, "text.txt"), "w") as f:
    f.write("this is not a network\n")
