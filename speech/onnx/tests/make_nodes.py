"""ONNX nodes for the converter tables, built with onnx.helper, and what each
converts to: the record text (op type, names, attributes in field order) or
the refusal. Nodes valid in ONNX are checked by onnx.checker first; refused
and engine-only nodes are marked as such.

Writes OUTDIR/cases.tsv: name, opset, serialised NodeProto in hex, expected.
Record text: "<op> [<gates> <direction>] name=<name> in=[..] out=[..] <attr>=<value>..."
with [..] a fixed count of names, (..) a list; floats end in "f"; strings
are quoted; an absent optional list is "none".
Refusals: "!<exception>:<message>".
"""
import os
import sys

import numpy as np
import onnx
from onnx import checker, helper, numpy_helper

ENGINE_DOMAIN = "engine"
FLT_MAX = np.finfo(np.float32).max


def f(value):
    text = repr(np.float32(value))
    if text.endswith(".0"):
        text = text[:-2]
    return text + "f"


def s(text):
    return '"' + text + '"'


def ints(values):
    return "[" + ",".join(str(v) for v in values) + "]"


def names(values, variadic=False):
    inner = ",".join(values)
    return "(" + inner + ")" if variadic else "[" + inner + "]"


def rec(op, ins, outs, attrs="", name="n", in_list=False, out_list=False):
    text = f"{op} name={name} in={names(ins, in_list)} out={names(outs, out_list)}"
    return text + (" " + attrs if attrs else "")


def node(op, ins, outs, name="n", engine=False, **attrs):
    return helper.make_node(op, ins, outs, name=name, domain=ENGINE_DOMAIN if engine else "", **attrs)


def raw_attribute(name, kind, **values):
    attribute = onnx.AttributeProto()
    if name is not None:
        attribute.name = name
    attribute.type = kind
    for key, value in values.items():
        if key == "ints":
            attribute.ints.extend(value)
        else:
            setattr(attribute, key, value)
    return attribute


def with_attributes(n, *attributes):
    n.attribute.extend(attributes)
    return n


def conv_attrs(kernel_shape=(), strides=(), pads=(), dilations=(), auto_pad="NOTSET", group=1, data_format="NCHW",
               transpose=None):
    text = (f"kernel_shape={ints(kernel_shape)} strides={ints(strides)} pads={ints(pads)} "
            f"dilations={ints(dilations)} auto_pad={s(auto_pad)} group={group}")
    if transpose is not None:
        text += f" output_shape={ints(transpose[0])} output_padding={ints(transpose[1])}"
    return text + f" data_format={s(data_format)}"


def pool_attrs(kernel_shape, strides=(), pads=(), dilations=(), ceil_mode=False, storage_order=False):
    return (f"kernel_shape={ints(kernel_shape)} strides={ints(strides)} pads={ints(pads)} "
            f"dilations={ints(dilations)} ceil_mode={str(ceil_mode).lower()} "
            f"storage_order={str(storage_order).lower()}")


def gemm_attrs(alpha=1.0, beta=1.0, transA=0, transB=0):
    return f"alpha={f(alpha)} beta={f(beta)} transA={transA} transB={transB}"


def lstm_rec(op, gates, direction, ins, clip=FLT_MAX, input_forget=False, ln=None, name="n"):
    attrs = f"clip={f(clip)} input_forget={str(input_forget).lower()}"
    if ln is not None:
        attrs += (f" gate_individual_norm={str(ln.get('gate', False)).lower()}"
                  f" return_normed_cell={str(ln.get('normed', False)).lower()}"
                  f" axes={ints(ln.get('axes', [-1]))} norm_epsilon={f(ln.get('eps', 1e-05))}")
    return f"{op} {gates} {direction} " + rec("", ins, ["y", "yh", "yc"], attrs, name=name)[1:]


def arity(op, found, expected, name="n"):
    return (f"!invalid_argument:ONNX node {name} with op_type {op} has input/output arity "
            f"({found[0]},{found[1]}) != expected arity ({expected[0]},{expected[1]})")


def unsupported(op, count, name="n"):
    return f"!invalid_argument:ONNX node {name} with op_type {op} has unsupported input arity {count}"


def required(name):
    return f"!invalid_argument:Required attribute {name} not found"


def wrong_type(name, actual, expected):
    return f"!domain_error:Attribute: {name} is of type {actual}. Expected type is {expected}"


def boolean(value):
    return f"!invalid_argument:Invalid input int value for boolean:{value}, expected 0 or 1"


def refused(message):
    return "!invalid_argument:" + message


X = ["x"]
Y = ["y"]
INT = onnx.AttributeProto.INT
FLOAT = onnx.AttributeProto.FLOAT
INTS = onnx.AttributeProto.INTS

ONE_INPUT = ["Abs", "Exp", "GlobalMaxPool", "Identity", "Neg", "NonZero", "Not", "Reciprocal", "Relu", "Round",
             "Shape", "Sigmoid", "Sign", "Size", "Softplus", "Sqrt", "Tanh"]
TWO_INPUTS = ["Add", "And", "Div", "Equal", "Expand", "Greater", "Less", "LessOrEqual", "MatMul", "Mul", "Pow",
              "Reshape", "Sub", "Tile"]
THREE_INPUTS = ["Range", "ScatterND", "Where"]
REDUCTIONS = ["ReduceL1", "ReduceL2", "ReduceMax", "ReduceMean", "ReduceMin", "ReduceProd"]


def elementwise_cases():
    for op in ONE_INPUT:
        yield op, node(op, X, Y), 13, rec(op, X, Y)
    for op in TWO_INPUTS:
        yield op, node(op, ["a", "b"], Y), 13, rec(op, ["a", "b"], Y)
    for op in THREE_INPUTS:
        yield op, node(op, ["a", "b", "c"], Y), 13, rec(op, ["a", "b", "c"], Y)
    # "Cast" keeps no target type.
    yield "Cast_float", node("Cast", X, Y, to=1), 13, rec("Cast", X, Y)
    yield "Cast_int64", node("Cast", X, Y, to=7), 13, rec("Cast", X, Y)
    yield "Add_unnamed", node("Add", ["a", "b"], Y, name=""), 13, rec("Add", ["a", "b"], Y, name="")
    for op in ["Max", "Min"]:
        yield op + "_one", node(op, ["a"], Y), 13, rec(op, ["a"], Y)
        yield op + "_two", node(op, ["a", "b"], Y), 13, rec(op, ["a", "b"], Y)
        yield op + "_three", node(op, ["a", "b", "c"], Y), 13, rec(op, ["a", "b", "c"], Y, in_list=True)
        yield op + "_gap", node(op, ["a", "", "c"], Y), 13, rec(op, ["a", "c"], Y, in_list=True), False
        yield op + "_empty_second", node(op, ["a", ""], Y), 13, arity(op, (1, 1), (2, 1)), False
    yield "Mean", node("Mean", ["a", "b", "c"], Y), 13, rec("Mean", ["a", "b", "c"], Y, in_list=True)
    yield "Mean_no_inputs", node("Mean", [], Y), 13, rec("Mean", [], Y, in_list=True), False
    yield "Mean_two_outputs", node("Mean", ["a", "b"], ["y", "z"]), 13, \
        "!invalid_argument:ONNX node n with op_type Mean has input/output arity (2,2) != expected arity (VARIADIC,1)", \
        False
    yield "Elu", node("Elu", X, Y), 13, rec("Elu", X, Y, f"alpha={f(1.0)}")
    yield "Elu_alpha", node("Elu", X, Y, alpha=0.5), 13, rec("Elu", X, Y, f"alpha={f(0.5)}")
    yield "LeakyRelu", node("LeakyRelu", X, Y), 13, rec("LeakyRelu", X, Y, f"alpha={f(0.01)}")
    yield "LeakyRelu_int_alpha", node("LeakyRelu", X, Y, alpha=1), 13, wrong_type("alpha", 2, 1), False
    yield "HardSigmoid", node("HardSigmoid", X, Y), 13, rec("HardSigmoid", X, Y, f"alpha={f(0.2)} beta={f(0.5)}")
    yield "HardSigmoid_given", node("HardSigmoid", X, Y, alpha=0.25, beta=0.75), 13, \
        rec("HardSigmoid", X, Y, f"alpha={f(0.25)} beta={f(0.75)}")
    yield "Softmax_13", node("Softmax", X, Y), 13, rec("Softmax", X, Y, "axis=-1")
    yield "Softmax_12", node("Softmax", X, Y), 12, rec("Softmax", X, Y, "axis=1")
    yield "Softmax_axis", node("Softmax", X, Y, axis=0), 13, rec("Softmax", X, Y, "axis=0")
    yield "Add_three", node("Add", ["a", "b", "c"], Y), 13, arity("Add", (3, 1), (2, 1)), False
    yield "Where_two", node("Where", ["a", "b"], Y), 13, arity("Where", (2, 1), (3, 1)), False
    yield "Relu_no_output", node("Relu", X, [""]), 13, arity("Relu", (1, 0), (1, 1)), False


def constant_tensor(data_type, raw=None, **lists):
    tensor = onnx.TensorProto()
    tensor.data_type = data_type
    tensor.dims.append(1)
    if raw is not None:
        tensor.raw_data = raw
    for key, values in lists.items():
        getattr(tensor, key).extend(values)
    return tensor


def shape_cases():
    yield "ArgMax", node("ArgMax", X, Y), 13, rec("ArgMax", X, Y, "axis=0")
    yield "ArgMax_axis", node("ArgMax", X, Y, axis=2, keepdims=0), 13, rec("ArgMax", X, Y, "axis=2")
    # A 32-bit attribute keeps the low 32 bits of the stored value.
    yield "ArgMax_wide_axis", node("ArgMax", X, Y, axis=4294967297), 13, rec("ArgMax", X, Y, "axis=1")
    yield "ArgMax_float_axis", node("ArgMax", X, Y, axis=1.0), 13, wrong_type("axis", 1, 2), False
    yield "Concat", node("Concat", ["a", "", "c"], Y, axis=1), 13, rec("Concat", ["a", "c"], Y, "axis=1", in_list=True)
    yield "Concat_no_axis", node("Concat", ["a", "b"], Y), 13, required("axis"), False
    yield "Concat_two_outputs", node("Concat", ["a", "b"], ["y", "z"], axis=0), 13, \
        "!invalid_argument:ONNX node n with op_type Concat has input/output arity (2,2) != expected arity (VARIADIC,1)", \
        False
    yield "ConstantOfShape", node("ConstantOfShape", X, Y), 13, rec("ConstantOfShape", X, Y, f"value={f(0.0)}")
    yield "ConstantOfShape_float", node("ConstantOfShape", X, Y, value=numpy_helper.from_array(
        np.array([2.5], dtype=np.float32))), 13, rec("ConstantOfShape", X, Y, f"value={f(2.5)}")
    yield "ConstantOfShape_float_list", node("ConstantOfShape", X, Y, value=constant_tensor(
        onnx.TensorProto.FLOAT, float_data=[-1.5])), 13, rec("ConstantOfShape", X, Y, f"value={f(-1.5)}")
    yield "ConstantOfShape_int32", node("ConstantOfShape", X, Y, value=numpy_helper.from_array(
        np.array([-7], dtype=np.int32))), 13, rec("ConstantOfShape", X, Y, "value=-7")
    yield "ConstantOfShape_int32_list", node("ConstantOfShape", X, Y, value=constant_tensor(
        onnx.TensorProto.INT32, int32_data=[9])), 13, rec("ConstantOfShape", X, Y, "value=9")
    yield "ConstantOfShape_int64_raw", node("ConstantOfShape", X, Y, value=numpy_helper.from_array(
        np.array([4294967298], dtype=np.int64))), 13, rec("ConstantOfShape", X, Y, "value=2")
    yield "ConstantOfShape_int64_list", node("ConstantOfShape", X, Y, value=constant_tensor(
        onnx.TensorProto.INT64, int64_data=[4294967297])), 13, rec("ConstantOfShape", X, Y, "value=1")
    yield "ConstantOfShape_short_raw", node("ConstantOfShape", X, Y, value=constant_tensor(
        onnx.TensorProto.INT32, raw=b"\x01\x01")), 13, rec("ConstantOfShape", X, Y, "value=257"), False
    yield "ConstantOfShape_double", node("ConstantOfShape", X, Y, value=numpy_helper.from_array(
        np.array([1.0], dtype=np.float64))), 13, \
        refused("Currently only float/int32/int64 constant of shape are supported, provided type was: 11")
    yield "ConstantOfShape_no_element", node("ConstantOfShape", X, Y, value=constant_tensor(
        onnx.TensorProto.FLOAT)), 13, refused("ConstantOfShape value tensor holds no element"), False
    yield "Flatten", node("Flatten", X, Y), 13, rec("Flatten", X, Y, "axis=1")
    yield "Flatten_axis", node("Flatten", X, Y, axis=-1), 13, rec("Flatten", X, Y, "axis=-1")
    yield "Gather", node("Gather", ["d", "i"], Y), 13, rec("Gather", ["d", "i"], Y, "axis=0")
    yield "Gather_axis", node("Gather", ["d", "i"], Y, axis=1), 13, rec("Gather", ["d", "i"], Y, "axis=1")
    yield "OneHot", node("OneHot", ["i", "d", "v"], Y), 11, rec("OneHot", ["i", "d", "v"], Y, "axis=-1")
    yield "OneHot_axis", node("OneHot", ["i", "d", "v"], Y, axis=0), 11, rec("OneHot", ["i", "d", "v"], Y, "axis=0")
    yield "Pad_attribute", node("Pad", X, Y, pads=[0, 1, 0, 1]), 2, \
        rec("Pad", X, Y, f'pads=[0,1,0,1] mode={s("constant")} value={f(0.0)}')
    yield "Pad_attribute_given", node("Pad", X, Y, pads=[1, 1], mode="reflect", value=1.5), 2, \
        rec("Pad", X, Y, f'pads=[1,1] mode={s("reflect")} value={f(1.5)}')
    yield "Pad_two", node("Pad", ["x", "p"], Y), 13, rec("Pad", ["x", "p"], Y, f'mode={s("constant")}')
    yield "Pad_three", node("Pad", ["x", "p", "c"], Y, mode="edge"), 13, \
        rec("Pad", ["x", "p", "c"], Y, f'mode={s("edge")}')
    yield "Pad_attribute_two_inputs", node("Pad", ["x", "p"], Y, pads=[0, 0]), 13, \
        arity("Pad", (2, 1), (1, 1)), False
    yield "Pad_one", node("Pad", X, Y), 13, unsupported("Pad", 1), False
    yield "ReverseSequence", node("ReverseSequence", ["x", "l"], Y), 10, \
        rec("ReverseSequence", ["x", "l"], Y, "batch_axis=1 time_axis=0")
    yield "ReverseSequence_given", node("ReverseSequence", ["x", "l"], Y, batch_axis=0, time_axis=1), 10, \
        rec("ReverseSequence", ["x", "l"], Y, "batch_axis=0 time_axis=1")
    yield "Slice_attribute", node("Slice", X, Y, starts=[0], ends=[9223372036854775807]), 9, \
        rec("Slice", X, Y, "starts=[0] ends=[2147483647] axes=[]")
    yield "Slice_attribute_axes", node("Slice", X, Y, starts=[-2147483648], ends=[3], axes=[1]), 9, \
        rec("Slice", X, Y, "starts=[-2147483648] ends=[3] axes=[1]")
    yield "Slice_no_ends", node("Slice", X, Y, starts=[0]), 9, required("ends"), False
    yield "Slice_wide_start", node("Slice", X, Y, starts=[2147483648], ends=[1]), 9, "!positive_overflow", False
    yield "Slice_wide_negative", node("Slice", X, Y, starts=[-2147483649], ends=[1]), 9, "!negative_overflow", False
    yield "Slice_three", node("Slice", ["x", "s", "e"], Y), 13, rec("Slice", ["x", "s", "e"], Y)
    yield "Slice_four", node("Slice", ["x", "s", "e", "a"], Y), 13, rec("Slice", ["x", "s", "e", "a"], Y)
    yield "Slice_five", node("Slice", ["x", "s", "e", "a", "t"], Y), 13, rec("Slice", ["x", "s", "e", "a", "t"], Y)
    yield "Slice_gap", node("Slice", ["x", "s", "e", "", "t"], Y), 13, rec("Slice", ["x", "s", "e", "t"], Y)
    yield "Slice_six", node("Slice", ["x", "s", "e", "a", "t", "u"], Y), 13, unsupported("Slice", 6), False
    yield "Split", node("Split", X, ["a", "b", "c"]), 13, rec("Split", X, ["a", "b", "c"], "axis=0 split=[]",
                                                            out_list=True)
    yield "Split_given", node("Split", X, ["a", "b"], axis=1, split=[2, 3]), 11, \
        rec("Split", X, ["a", "b"], "axis=1 split=[2,3]", out_list=True)
    yield "Split_gap", node("Split", X, ["a", "", "c"]), 13, rec("Split", X, ["a", "c"], "axis=0 split=[]",
                                                               out_list=True)
    yield "Split_two_inputs", node("Split", ["x", "s"], ["a", "b", "c"]), 13, \
        "!invalid_argument:ONNX node n with op_type Split has input/output arity (2,3) != expected arity (1,VARIADIC)"
    yield "Squeeze", node("Squeeze", X, Y), 11, rec("Squeeze", X, Y, "axes=[]")
    yield "Squeeze_axes", node("Squeeze", X, Y, axes=[0, 2]), 11, rec("Squeeze", X, Y, "axes=[0,2]")
    yield "Squeeze_two", node("Squeeze", ["x", "a"], Y), 13, rec("Squeeze", ["x", "a"], Y)
    yield "Squeeze_none", node("Squeeze", [], Y), 13, arity("Squeeze", (0, 1), (2, 1)), False
    yield "Unsqueeze", node("Unsqueeze", X, Y, axes=[1]), 11, rec("Unsqueeze", X, Y, "axes=[1]")
    yield "Unsqueeze_two", node("Unsqueeze", ["x", "a"], Y), 13, rec("Unsqueeze", ["x", "a"], Y)
    yield "Unsqueeze_no_axes", node("Unsqueeze", X, Y), 13, required("axes"), False
    yield "Unsqueeze_three", node("Unsqueeze", ["x", "a", "b"], Y), 13, arity("Unsqueeze", (3, 1), (2, 1)), False
    yield "Transpose", node("Transpose", X, Y), 13, rec("Transpose", X, Y, "perm=[]")
    yield "Transpose_perm", node("Transpose", X, Y, perm=[1, 0, 2]), 13, rec("Transpose", X, Y, "perm=[1,0,2]")
    yield "Transpose_wide", node("Transpose", X, Y, perm=[2147483648]), 13, "!positive_overflow", False
    for op in REDUCTIONS:
        yield op, node(op, X, Y), 13, rec(op, X, Y, "axes=none")
        yield op + "_axes", node(op, X, Y, axes=[0, -1], keepdims=0), 13, rec(op, X, Y, "axes=[0,-1]")
    yield "ReduceMean_empty_axes", with_attributes(node("ReduceMean", X, Y), raw_attribute("axes", INTS)), 13, \
        rec("ReduceMean", X, Y, "axes=[]"), False
    yield "ReduceMax_two", node("ReduceMax", ["x", "a"], Y), 13, arity("ReduceMax", (2, 1), (1, 1)), False
    yield "ReduceSum", node("ReduceSum", X, Y), 11, rec("ReduceSum", X, Y, "axes=none")
    yield "ReduceSum_axes", node("ReduceSum", X, Y, axes=[1]), 11, rec("ReduceSum", X, Y, "axes=[1]")
    yield "ReduceSum_two", node("ReduceSum", ["x", "a"], Y), 13, \
        rec("ReduceSum", ["x", "a"], Y, "noop_with_empty_axes=false")
    yield "ReduceSum_two_noop", node("ReduceSum", ["x", "a"], Y, noop_with_empty_axes=1), 13, \
        rec("ReduceSum", ["x", "a"], Y, "noop_with_empty_axes=true")
    yield "ReduceSum_two_noop_3", node("ReduceSum", ["x", "a"], Y, noop_with_empty_axes=3), 13, boolean(3), False


def structured_cases():
    conv_ins = ["x", "w", "b"]
    yield "Conv", node("Conv", ["x", "w"], Y), 11, rec("Conv", ["x", "w"], Y, conv_attrs())
    yield "Conv_bias", node("Conv", conv_ins, Y, kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1],
                            dilations=[1, 1], group=2), 11, \
        rec("Conv", conv_ins, Y, conv_attrs([3, 3], [2, 2], [1, 1, 1, 1], [1, 1], group=2))
    yield "Conv_auto_pad", node("Conv", ["x", "w"], Y, auto_pad="SAME_UPPER"), 11, \
        rec("Conv", ["x", "w"], Y, conv_attrs(auto_pad="SAME_UPPER"))
    yield "Conv_empty_bias", node("Conv", ["x", "w", ""], Y), 11, rec("Conv", ["x", "w"], Y, conv_attrs())
    yield "Conv_one", node("Conv", X, Y), 11, unsupported("Conv", 1), False
    yield "ConvTranspose", node("ConvTranspose", ["x", "w"], Y), 11, \
        rec("ConvTranspose", ["x", "w"], Y, conv_attrs(transpose=([], [])))
    yield "ConvTranspose_bias", node("ConvTranspose", conv_ins, Y, output_shape=[8, 8], output_padding=[1, 1]), 11, \
        rec("ConvTranspose", conv_ins, Y, conv_attrs(transpose=([8, 8], [1, 1])))
    yield "ConvTranspose_four", node("ConvTranspose", ["x", "w", "b", "c"], Y), 11, \
        unsupported("ConvTranspose", 4), False
    window_ins = ["x", "w", "b", "s", "e"]
    yield "ConvWindow", node("ConvWindow", window_ins, Y, engine=True), 13, rec("ConvWindow", window_ins, Y,
                                                                                  conv_attrs())
    yield "ConvWindow_data_format", node("ConvWindow", window_ins, Y, engine=True, data_format="NHWC"), 13, \
        rec("ConvWindow", window_ins, Y, conv_attrs(data_format="NHWC"))
    yield "ConvWindow_four", node("ConvWindow", window_ins[:4], Y, engine=True), 13, \
        arity("ConvWindow", (4, 1), (5, 1))
    hybrid5 = ["x", "w", "ws", "xs", "b"]
    hybrid6 = hybrid5 + ["z"]
    yield "HybridConv_five", node("HybridConv", hybrid5, Y, engine=True, kernel_shape=[3]), 13, \
        rec("HybridConv", hybrid5, Y, conv_attrs([3]))
    yield "HybridConv_six", node("HybridConv", hybrid6, Y, engine=True, kernel_shape=[1, 3], group=4), 13, \
        rec("HybridConv", hybrid6, Y, conv_attrs([1, 3], group=4))
    yield "HybridConv_no_kernel", node("HybridConv", hybrid5, Y, engine=True), 13, required("kernel_shape")
    yield "HybridConv_four", node("HybridConv", hybrid5[:4], Y, engine=True, kernel_shape=[3]), 13, \
        unsupported("HybridConv", 4)
    yield "MaxPool", node("MaxPool", X, Y, kernel_shape=[2, 2]), 12, rec("MaxPool", X, Y, pool_attrs([2, 2]))
    yield "MaxPool_indices", node("MaxPool", X, ["y", "i"], kernel_shape=[3], strides=[2], pads=[1, 1],
                                  dilations=[1], ceil_mode=1, storage_order=1), 12, \
        rec("MaxPool", X, ["y", "i"], pool_attrs([3], [2], [1, 1], [1], True, True))
    yield "MaxPool_empty_indices", node("MaxPool", X, ["y", ""], kernel_shape=[2]), 12, \
        rec("MaxPool", X, Y, pool_attrs([2]))
    yield "MaxPool_no_kernel", node("MaxPool", X, Y), 12, required("kernel_shape"), False
    yield "MaxPool_two_inputs", node("MaxPool", ["x", "z"], Y, kernel_shape=[2]), 12, \
        arity("MaxPool", (2, 1), (1, 1)), False
    yield "MaxPool_ceil_2", node("MaxPool", X, Y, kernel_shape=[2], ceil_mode=2), 12, boolean(2)
    bn = ["x", "s", "b", "m", "v"]
    yield "BatchNormalization", node("BatchNormalization", bn, Y), 15, \
        rec("BatchNormalization", bn, Y, f"epsilon={f(1e-05)}")
    yield "BatchNormalization_given", node("BatchNormalization", bn, Y, epsilon=0.001, momentum=0.5), 15, \
        rec("BatchNormalization", bn, Y, f"epsilon={f(0.001)}")
    yield "BatchNormalization_three", node("BatchNormalization", bn[:3], Y), 15, \
        arity("BatchNormalization", (3, 1), (5, 1)), False
    yield "InstanceNormalization", node("InstanceNormalization", ["x", "s", "b"], Y), 6, \
        rec("InstanceNormalization", ["x", "s", "b"], Y, f"epsilon={f(1e-05)}")
    yield "InstanceNormalization_given", node("InstanceNormalization", ["x", "s", "b"], Y, epsilon=0.5), 6, \
        rec("InstanceNormalization", ["x", "s", "b"], Y, f"epsilon={f(0.5)}")
    gemm = ["a", "b", "c"]
    yield "Gemm", node("Gemm", gemm, Y), 13, rec("Gemm", gemm, Y, gemm_attrs())
    yield "Gemm_given", node("Gemm", gemm, Y, alpha=0.5, beta=2.0, transA=1, transB=1), 13, \
        rec("Gemm", gemm, Y, gemm_attrs(0.5, 2.0, 1, 1))
    yield "Gemm_two", node("Gemm", ["a", "b"], Y), 13, arity("Gemm", (2, 1), (3, 1))
    yield "HybridGemm_five", node("HybridGemm", hybrid5, Y, engine=True), 13, \
        rec("HybridGemm", hybrid5, Y, gemm_attrs(transB=1))
    yield "HybridGemm_six", node("HybridGemm", hybrid6, Y, engine=True, transB=0, alpha=0.25), 13, \
        rec("HybridGemm", hybrid6, Y, gemm_attrs(alpha=0.25, transB=0))
    yield "HybridGemm_three", node("HybridGemm", gemm, Y, engine=True), 13, unsupported("HybridGemm", 3)
    mmi = ["a", "b", "az", "bz"]
    yield "MatMulInteger", node("MatMulInteger", mmi, Y), 10, rec("MatMulInteger", mmi, Y)
    yield "MatMulInteger_two", node("MatMulInteger", ["a", "b"], Y), 10, arity("MatMulInteger", (2, 1), (4, 1))
    for op in ["QuantizeLinear", "DequantizeLinear"]:
        q = ["x", "s", "z"]
        yield op + "_13", node(op, q, Y), 13, rec(op, q, Y, "axis=1")
        yield op + "_13_axis", node(op, q, Y, axis=0), 13, rec(op, q, Y, "axis=0")
        yield op + "_10", node(op, q, Y), 10, rec(op, q, Y, "axes=[]")
        # Before opset 13 the "axis" attribute is not read.
        yield op + "_10_axis", node(op, q, Y, axis=0), 10, rec(op, q, Y, "axes=[]"), False
        yield op + "_10_axes", node(op, q, Y, axes=[0, 1]), 10, rec(op, q, Y, "axes=[0,1]"), False
        yield op + "_two", node(op, ["x", "s"], Y), 13, arity(op, (2, 1), (3, 1))
    dq = ["y", "s", "z"]
    yield "DynamicQuantizeLinear", node("DynamicQuantizeLinear", X, dq), 11, \
        rec("DynamicQuantizeLinear", X, dq, "axes=[]")
    yield "DynamicQuantizeLinear_axes", node("DynamicQuantizeLinear", X, dq, axes=[1]), 11, \
        rec("DynamicQuantizeLinear", X, dq, "axes=[1]"), False
    yield "DynamicQuantizeLinear_two", node("DynamicQuantizeLinear", X, ["y", "s", ""]), 11, \
        arity("DynamicQuantizeLinear", (1, 2), (1, 3)), False


LSTM_OUT = ["y", "yh", "yc"]
SIGMOID = ["Sigmoid", "Tanh", "Tanh"]
HARD = ["HardSigmoid", "Tanh", "Tanh"]


def lstm_inputs(count):
    return [f"i{k}" for k in range(count)]


# Form converters: op type, gate set and its activations, accepted counts of
# named inputs, whether the record carries the layer-normalisation fields.
RECURRENT_FORMS = [
    ("LSTM", "hardsigmoid", HARD, [4, 5, 6, 7], False),
    ("LSTM", "sigmoid", SIGMOID, [4, 5, 6, 7], False),
    ("LSTMP", "sigmoid", SIGMOID, [6, 8, 9], False),
    ("LSTMLN", "sigmoid", SIGMOID, [10], True),
    ("LSTMLNP", "sigmoid", SIGMOID, [12, 13], True),
    ("HybridLSTM", "hardsigmoid", HARD, [10, 12, 13, 14], False),
    ("HybridLSTM", "sigmoid", SIGMOID, [10, 11, 12, 13, 14], False),
]


def recurrent_form_cases():
    # Every form: both direction groups ("bidirectional" shares the forward
    # forms) for each accepted count.
    for op, gates, activations, counts, ln in RECURRENT_FORMS:
        engine = op != "LSTM"
        for count in counts:
            ins = lstm_inputs(count)
            for direction, group in [("forward", "forward"), ("reverse", "reverse"), ("bidirectional", "forward")]:
                n = node(op, ins, LSTM_OUT, engine=engine, activations=activations, direction=direction)
                yield f"{op}_{gates}_{direction}_{count}", n, 14, \
                    lstm_rec(op, gates, group, ins, ln={} if ln else None)
    yield "HybridLSTM_hard_11", node("HybridLSTM", lstm_inputs(11), LSTM_OUT, engine=True, activations=HARD), 14, \
        unsupported("HybridLSTM", 11)


def recurrent_cases():
    four = ["X", "W", "R", "B"]
    yield "LSTM", node("LSTM", four, LSTM_OUT), 14, lstm_rec("LSTM", "sigmoid", "forward", four)
    yield "LSTM_hard", node("LSTM", four, LSTM_OUT, activations=HARD), 14, \
        lstm_rec("LSTM", "hardsigmoid", "forward", four)
    seven = lstm_inputs(7)
    yield "LSTM_seven_reverse", node("LSTM", seven, LSTM_OUT, direction="reverse", clip=2.5, input_forget=1), 14, \
        lstm_rec("LSTM", "sigmoid", "reverse", seven, clip=2.5, input_forget=True)
    yield "LSTM_gap", node("LSTM", ["X", "W", "R", "B", "", "h"], LSTM_OUT, activations=HARD, direction="reverse"), \
        14, lstm_rec("LSTM", "hardsigmoid", "reverse", ["X", "W", "R", "B", "h"])
    yield "LSTM_bidirectional", node("LSTM", four, LSTM_OUT, direction="bidirectional",
                                     activations=SIGMOID + SIGMOID), 14, \
        lstm_rec("LSTM", "sigmoid", "forward", four)
    yield "LSTM_bidirectional_mixed", node("LSTM", four, LSTM_OUT, direction="bidirectional",
                                           activations=SIGMOID + ["Sigmoid", "Tanh", "Relu"]), 14, refused(
        "Currently we only support same activation function for forward and backward layers in bidirectional "
        "LSTMs!!")
    yield "LSTM_pair", node("LSTM", four, LSTM_OUT, activations=["Sigmoid", "Tanh"]), 14, \
        refused("Unsupported activation types for LSTM!"), False
    yield "LSTM_relu", node("LSTM", four, LSTM_OUT, activations=["Relu", "Tanh", "Tanh"]), 14, \
        refused("Unsupported activation types for LSTM!")
    yield "LSTM_activations_int", with_attributes(node("LSTM", four, LSTM_OUT), raw_attribute("activations", INT)), \
        14, wrong_type("activations", 2, 8), False
    yield "LSTM_three", node("LSTM", ["X", "W", "R"], LSTM_OUT), 14, \
        refused("Invalid LSTM input arity 3 less than minimum arity 4")
    yield "LSTM_empty_bias", node("LSTM", ["X", "W", "R", ""], LSTM_OUT), 14, \
        refused("Missing required LSTM input at index 3")
    yield "LSTM_eight", node("LSTM", lstm_inputs(8), LSTM_OUT), 14, unsupported("LSTM", 8), False
    yield "LSTM_backward", node("LSTM", four, LSTM_OUT, direction="backward"), 14, \
        refused("Invalid lstm direction backward"), False
    yield "LSTM_three_inputs_backward", node("LSTM", ["X", "W", "R"], LSTM_OUT, direction="backward"), 14, \
        refused("Invalid LSTM input arity 3 less than minimum arity 4"), False
    yield "LSTM_two_outputs", node("LSTM", four, ["y", "yh", ""]), 14, arity("LSTM", (4, 2), (4, 3))
    yield "LSTM_float_clip_as_int", node("LSTM", four, LSTM_OUT, clip=3), 14, wrong_type("clip", 2, 1), False
    yield "LSTMP_seven", node("LSTMP", lstm_inputs(7), LSTM_OUT, engine=True), 14, unsupported("LSTMP", 7)
    yield "LSTMP_hard", node("LSTMP", lstm_inputs(6), LSTM_OUT, engine=True, activations=HARD), 14, \
        refused("Unsupported activation types for LSTM!")
    yield "LSTMP_missing", node("LSTMP", lstm_inputs(5) + ["", "p"], LSTM_OUT, engine=True), 14, \
        refused("Missing required LSTM input at index 5")
    ten = lstm_inputs(10)
    yield "LSTMLN", node("LSTMLN", ten, LSTM_OUT, engine=True), 14, lstm_rec("LSTMLN", "sigmoid", "forward", ten,
                                                                               ln={})
    yield "LSTMLN_given", node("LSTMLN", ten, LSTM_OUT, engine=True, direction="reverse", gate_individual_norm=1,
                               return_normed_cell=1, axes=[1], norm_epsilon=0.001, clip=1.5), 14, \
        lstm_rec("LSTMLN", "sigmoid", "reverse", ten, clip=1.5,
                 ln={"gate": True, "normed": True, "axes": [1], "eps": 0.001})
    yield "LSTMLN_nine", node("LSTMLN", lstm_inputs(9), LSTM_OUT, engine=True), 14, \
        refused("Invalid LSTMLN(P) input arity 9 less than minimum arity 10")
    yield "LSTMLN_gap", node("LSTMLN", lstm_inputs(9) + [""], LSTM_OUT, engine=True), 14, unsupported("LSTMLN", 9)
    yield "LSTMLN_up", node("LSTMLN", ten, LSTM_OUT, engine=True, direction="up"), 14, \
        refused("Invalid LSTMLN(P) direction up")
    yield "LSTMLN_noop_2", node("LSTMLN", ten, LSTM_OUT, engine=True, return_normed_cell=2), 14, boolean(2)
    yield "LSTMLNP_reverse", node("LSTMLNP", lstm_inputs(12), LSTM_OUT, engine=True, direction="reverse"), 14, \
        lstm_rec("LSTMLNP", "sigmoid", "reverse", lstm_inputs(12), ln={})
    yield "LSTMLNP_eleven", node("LSTMLNP", lstm_inputs(11), LSTM_OUT, engine=True), 14, \
        refused("Invalid LSTMLN(P) input arity 11 less than minimum arity 12")
    yield "HybridLSTM_nine", node("HybridLSTM", lstm_inputs(9), LSTM_OUT, engine=True), 14, \
        refused("Invalid LSTM input arity 9 less than minimum arity 10")
    yield "HybridLSTM_sideways", node("HybridLSTM", lstm_inputs(10), LSTM_OUT, engine=True, direction="sideways"), \
        14, refused("Invalid lstm direction sideways")


def attribute_map_cases():
    # The first of two attributes of one name is read.
    first = with_attributes(node("Flatten", X, Y), raw_attribute("axis", INT, i=2), raw_attribute("axis", INT, i=3))
    yield "Flatten_duplicate_axis", first, 13, rec("Flatten", X, Y, "axis=2"), False
    # An attribute without a name is not there at all.
    unnamed = with_attributes(node("Concat", ["a", "b"], Y), raw_attribute(None, INT, i=1))
    yield "Concat_unnamed_axis", unnamed, 13, required("axis"), False
    wrong_first = with_attributes(node("Gather", ["d", "i"], Y), raw_attribute("axis", FLOAT, f=1.0),
                                  raw_attribute("axis", INT, i=1))
    yield "Gather_float_then_int", wrong_first, 13, wrong_type("axis", 1, 2), False


def all_cases():
    for family in (elementwise_cases, shape_cases, structured_cases, recurrent_form_cases, recurrent_cases,
                   attribute_map_cases):
        for case in family():
            yield case if len(case) == 5 else case + (True,)


def checked(name, n, opset):
    context = checker.C.CheckerContext()
    context.ir_version = onnx.IR_VERSION
    context.opset_imports = {"": opset, ENGINE_DOMAIN: 1}
    try:
        checker.check_node(n, context)
    except checker.ValidationError as error:
        sys.exit(f"{name}: not a valid ONNX node: {error}")


def main(outdir):
    seen = set()
    lines = []
    for name, n, opset, expected, check in all_cases():
        if name in seen:
            sys.exit(f"{name}: two cases of one name")
        seen.add(name)
        if check:
            checked(name, n, opset)
        lines.append("\t".join([name, str(opset), n.SerializeToString().hex(), expected]))
    with open(os.path.join(outdir, "cases.tsv"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
