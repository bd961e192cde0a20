"""ZEBU test models written from the container's layout: a root object
(keys as FNV-1a hashes, open addressing from hash mod n) with ints, an int
array, arrays of tensor descriptors (one holding float data) and two keys
whose hashes collide (found by a search over "k0", "k1", ...); and damaged
copies of it. Usage: zebu_ref.py OUTDIR"""
import os
import struct
import sys

import numpy as np

out = sys.argv[1]


def fnv(key):
    h = 0x811C9DC5
    for b in key.encode():
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def ints(*values):
    return struct.pack("<II", 1, len(values)) + struct.pack("<%di" % len(values), *values)


def floats(values):
    values = np.asarray(values, dtype="<f4")
    return struct.pack("<II", 2, values.size) + values.tobytes()


def obj(entries, tag=0):
    """entries: list of (key or hash, value bytes); values placed in order."""
    n = len(entries)
    table = [None] * n
    area = b""
    for key, value in entries:
        h = fnv(key) if isinstance(key, str) else key
        slot = h % n
        while table[slot] is not None:
            slot = (slot + 1) % n
        table[slot] = (h, len(area))
        area += value
        area += b"\0" * (-len(area) % 4)
    head = struct.pack("<IIII", tag, 0, 0, n)
    return head + b"".join(struct.pack("<II", h, off) for h, off in table) + area


def array(objects):
    """An array-of-objects value: count, offsets from the value's start."""
    head = 4 + 4 * len(objects)
    offsets, body = [], b""
    for o in objects:
        offsets.append(head + len(body))
        body += o
    return struct.pack("<I%dI" % len(objects), len(objects), *offsets) + body


def tensor(dtype, shape, data=None):
    entries = [("dtype", ints(dtype)), ("shape", ints(*shape)), ("rank", ints(len([s for s in shape if s]))),
               ("layout", ints(1))]
    if data is not None:
        entries.append(("data", floats(data)))
    return obj(entries)


seen = {}
collision = None
i = 0
while collision is None:
    key = "k%d" % i
    h = fnv(key)
    if h in seen:
        collision = (seen[h], key)
    seen[h] = key
    i += 1

weights = np.arange(6, dtype=np.float32) * 0.5 - 1.0
root = obj([
    ("num_operators", ints(2)),
    ("heap_size_graph", ints(4096)),
    ("heap_blocks_graph", ints(8)),
    ("kernel", ints(3, 1, 4, 1, 5)),
    (collision[0], ints(61)),
    ("inputs", array([tensor(1, [2, 3, 0, 0], weights)])),
    ("outputs", array([tensor(1, [3, 0, 0, 0]), tensor(9, [5, 0, 0, 0])])),
    ("runtime_tensors", array([tensor(2, [4, 2, 0, 0]), tensor(3, [7, 0, 0, 0])])),
    ("empty", obj([])),
], tag=fnv("graph"))


def model(body):
    return b"ZEBU" + struct.pack("<I", 8 + len(body)) + body


good = model(root)
with open(os.path.join(out, "model.zebu"), "wb") as f:
    f.write(good)
with open(os.path.join(out, "collision.txt"), "w") as f:
    f.write("%s %s\n" % collision)
np.asarray(weights, dtype="<f4").tofile(os.path.join(out, "weights.f32"))
damaged = {
    "magic.zebu": b"ZEBV" + good[4:],
    "size.zebu": good[:4] + struct.pack("<I", len(good) + 4) + good[8:],
    "short.zebu": good[:4] + struct.pack("<I", 40) + good[8:40],
    "count.zebu": good[:20] + struct.pack("<I", 0x10000000) + good[24:],
}
# A tensor whose data holds fewer floats than its shape needs.
short_data = model(obj([("inputs", array([tensor(1, [4, 4, 0, 0], weights)]))]))
damaged["data.zebu"] = short_data
# A shape whose element count overflows 64 bits.
damaged["huge.zebu"] = model(obj([("inputs", array([tensor(1, [2 ** 31 - 1] * 4)]))]))
# An entry whose value offset points far past the end.
bad = bytearray(good)
struct.pack_into("<I", bad, 8 + 16 + 4, 0x7FFFFFF0)
damaged["offset.zebu"] = bytes(bad)
for name, blob in damaged.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(blob)

# ---- operators beside torch autograd ----
import torch  # noqa: E402

torch.manual_seed(141)
refs = {}


def keep(name, t):
    refs[name] = t.detach().numpy().astype("<f4").ravel()


xs = [torch.randn(6, requires_grad=True) for _ in range(3)]
dy = torch.randn(6)
v = torch.randn(3, requires_grad=True)
for i, x in enumerate(xs):
    keep("x%d" % i, x)
keep("dy", dy)
keep("v", v)
for name, fn in (("add", lambda a, b, c: a + b + c), ("sub", lambda a, b, c: a - b - c),
                 ("mul", lambda a, b, c: a * b * c), ("div", lambda a, b, c: a / b / c)):
    for x in xs:
        x.grad = None
    y = fn(*xs)
    keep(name + "_y", y)
    y.backward(dy)
    for i, x in enumerate(xs):
        keep("%s_g%d" % (name, i), x.grad)
keep("add_relu_y", torch.relu(xs[0] + xs[1] + xs[2]))
for name, fn in (("addc", lambda a, c: a + c), ("subc", lambda a, c: a - c), ("mulc", lambda a, c: a * c)):
    xs[0].grad = None
    v.grad = None
    y = fn(xs[0], v.repeat(2))
    keep(name + "_y", y)
    y.backward(dy)
    keep(name + "_g0", xs[0].grad)
    keep(name + "_pg", v.grad)
for name, fn in (("relu", lambda a: torch.nn.functional.leaky_relu(a, 0.1)), ("tanh", torch.tanh),
                 ("softmax", lambda a: torch.softmax(a, dim=0))):
    xs[0].grad = None
    y = fn(xs[0])
    keep(name + "_y", y)
    y.backward(dy)
    keep(name + "_g", xs[0].grad)
W = torch.randn(4, 6)
b = torch.randn(4)
keep("W", W)
keep("b", b)
keep("dense_y", W @ xs[0] + b)
mean = torch.randn(3, requires_grad=True)
inv_std = (torch.rand(3) + 0.5).requires_grad_(True)
xs[0].grad = None
y = (xs[0] - mean.repeat(2)) * inv_std.repeat(2)
keep("mean", mean)
keep("inv_std", inv_std)
keep("bn_y", y)
y.backward(dy)
keep("bn_g", xs[0].grad)
keep("bn_pg_mean", mean.grad)
keep("bn_pg_inv", inv_std.grad)
# Conv2D in NHWC: input [2, 5, 6, 3], filters [4, 3, 2, 3] (O, KH, KW, C),
# stride (2, 1), padding (1, 0), bias; and its gradients.
cx = torch.randn(2, 5, 6, 3, requires_grad=True)
cw = torch.randn(4, 3, 2, 3, requires_grad=True)
cb = torch.randn(4, requires_grad=True)
cy = torch.nn.functional.conv2d(cx.permute(0, 3, 1, 2), cw.permute(0, 3, 1, 2), cb, stride=(2, 1),
                                padding=(1, 0)).permute(0, 2, 3, 1)
cdy = torch.randn(cy.shape)
keep("conv_x", cx)
keep("conv_w", cw)
keep("conv_b", cb)
keep("conv_y", cy)
keep("conv_dy", cdy)
cy.backward(cdy)
keep("conv_dx", cx.grad)
keep("conv_dw", cw.grad)
keep("conv_db", cb.grad)
# DepthwiseConv2D: input [1, 5, 5, 2], depth multiplier 2, kernel 3 x 3,
# stride 1, padding 1, bias; filter index k + m (j + C (row kw + col)).
dx_in = torch.randn(1, 5, 5, 2)
dw = torch.randn(3, 3, 2, 2)  # row, column, input channel, multiplier
db = torch.randn(4)
dy_dw = torch.nn.functional.conv2d(dx_in.permute(0, 3, 1, 2), dw.permute(2, 3, 0, 1).reshape(4, 1, 3, 3), db,
                                   padding=1, groups=2).permute(0, 2, 3, 1)
keep("dw_x", dx_in)
keep("dw_w", dw)
keep("dw_b", db)
keep("dw_y", dy_dw)
# TransposeConv2D: input [1, 3, 3, 2], filters [4, 2, 2, 2] (O, KH, KW, C),
# stride 2: output [1, 6, 6, 4].
tx = torch.randn(1, 3, 3, 2)
tw = torch.randn(4, 2, 2, 2)
tb = torch.randn(4)
ty = torch.nn.functional.conv_transpose2d(tx.permute(0, 3, 1, 2), tw.permute(3, 0, 1, 2), tb,
                                          stride=2).permute(0, 2, 3, 1)
keep("tc_x", tx)
keep("tc_w", tw)
keep("tc_b", tb)
keep("tc_y", ty)
# Pool2D maximum and average, window 2 x 2, stride 2, padding 1.
px = (torch.rand(1, 4, 4, 2) + 0.1).requires_grad_(True)
keep("pool_x", px)
for kind, fn in (("max", torch.nn.functional.max_pool2d), ("avg", torch.nn.functional.avg_pool2d)):
    px.grad = None
    if kind == "avg":
        py = fn(px.permute(0, 3, 1, 2), 2, stride=2, padding=1, count_include_pad=True).permute(0, 2, 3, 1)
    else:
        py = fn(px.permute(0, 3, 1, 2), 2, stride=2, padding=1).permute(0, 2, 3, 1)
    pdy = torch.ones(py.shape) * 0.5
    keep("pool_%s_y" % kind, py)
    py.backward(pdy)
    keep("pool_%s_dx" % kind, px.grad)
# Conv2D of 13 input and 13 output channels (blocks of 8, 4 and 1 of
# either): input [2, 7, 9, 13], filters [13, 3, 3, 13], stride (1, 2),
# padding (1, 2); with its gradients, and the forward pass again with
# dilation (2, 1). Drawn from a generator of its own.
wide = torch.Generator().manual_seed(1207)
wx = torch.randn(2, 7, 9, 13, generator=wide).requires_grad_(True)
ww = torch.randn(13, 3, 3, 13, generator=wide).requires_grad_(True)
wb = torch.randn(13, generator=wide).requires_grad_(True)
wy = torch.nn.functional.conv2d(wx.permute(0, 3, 1, 2), ww.permute(0, 3, 1, 2), wb, stride=(1, 2),
                                padding=(1, 2)).permute(0, 2, 3, 1)
wdy = torch.randn(wy.shape, generator=wide)
keep("wide_x", wx)
keep("wide_w", ww)
keep("wide_b", wb)
keep("wide_y", wy)
keep("wide_dy", wdy)
wy.backward(wdy)
keep("wide_dx", wx.grad)
keep("wide_dw", ww.grad)
keep("wide_db", wb.grad)
keep("wide_dilated_y", torch.nn.functional.conv2d(wx.permute(0, 3, 1, 2), ww.permute(0, 3, 1, 2), wb, stride=(1, 2),
                                                  padding=(1, 2), dilation=(2, 1)).permute(0, 2, 3, 1))
for name, a in refs.items():
    a.tofile(os.path.join(out, "op_%s.f32" % name))

window = [("kernel_height", ints(3)), ("kernel_width", ints(2)), ("stride_height", ints(2)),
          ("stride_width", ints(1)), ("padding_height", ints(1)), ("padding_width", ints(0)), ("data_layout", ints(0))]
conv_ops = obj([("operators", array([
    obj(window + [("dilation_height", ints(1)), ("dilation_width", ints(1)), ("activation", ints(0)),
                  ("filter_layout", ints(0)), ("weights", tensor(1, [4, 3, 2, 3], refs["conv_w"])),
                  ("bias", tensor(1, [4, 0, 0, 0], refs["conv_b"]))], tag=fnv("Conv2D")),
    obj(window + [("pooling_type", ints(1))], tag=fnv("Pool2D")),
    obj(window[:2] + [("stride_height", ints(0))] + window[3:] + [("pooling_type", ints(0))], tag=fnv("Pool2D")),
]))])
with open(os.path.join(out, "window_operators.zebu"), "wb") as f:
    f.write(model(conv_ops))


def float_value(values):
    return floats(values)


ops = obj([
    ("heap_size_operator", ints(1000)), ("heap_size_graph", ints(24)),
    ("heap_blocks_operator", ints(4)), ("heap_blocks_graph", ints(2)),
    ("outputs", array([tensor(1, [4, 0, 0, 0])])),
    ("operators", array([
        obj([("activation", ints(1)), ("value", tensor(1, [3, 0, 0, 0], refs["v"])), ("mem_stack", ints(0))],
            tag=fnv("Add")),
        obj([("alpha", struct.pack("<II", 2, 1) + struct.pack("<f", 0.1)), ("mem_stack", ints(16))], tag=fnv("Relu")),
        obj([("weights", tensor(1, [4, 6, 0, 0], refs["W"])), ("bias", tensor(1, [4, 0, 0, 0], refs["b"]))],
            tag=fnv("Dense")),
        obj([("bias", tensor(1, [4, 0, 0, 0], refs["b"]))], tag=fnv("Dense")),
        obj([("value", tensor(1, [3, 0, 0, 0], refs["v"]))], tag=fnv("Add")),
        obj([("data_layout", ints(0)), ("mean", tensor(1, [3, 0, 0, 0], refs["mean"])),
             ("inv_std", tensor(1, [3, 0, 0, 0], refs["inv_std"]))], tag=fnv("BatchNorm")),
        obj([("begin", tensor(1, [2, 0, 0, 0], [1, 0])), ("end", tensor(1, [2, 0, 0, 0], [0, 2])),
             ("begin_mask", ints(0)), ("end_mask", ints(0))], tag=fnv("Slice")),
        obj([("positions", ints(2, -1, 0))], tag=fnv("Gather")),
        obj([("shape", ints(-1, 2)), ("rank", ints(2))], tag=fnv("Reshape")),
    ])),
])
with open(os.path.join(out, "operators.zebu"), "wb") as f:
    f.write(model(ops))

planned = obj([
    ("heap_size_operator", ints(1000)), ("heap_size_graph", ints(24)),
    ("heap_blocks_operator", ints(4)), ("heap_blocks_graph", ints(2)),
    ("outputs", array([tensor(1, [4, 0, 0, 0])])),
    ("operators", array([
        obj([("activation", ints(0)), ("mem_stack", ints(0))], tag=fnv("Add")),
        obj([("mem_stack", ints(16))], tag=fnv("Relu")),
    ])),
])
with open(os.path.join(out, "planned.zebu"), "wb") as f:
    f.write(model(planned))
