#!/usr/bin/python3
"""Networks and references for the neural language-model tests, made in
torch and exported to ONNX (checked with onnx), torch on one thread.

- calls.onnx: "x" [1, 3] float and "ids" [n, 3] int64; outputs "y" = tanh(x)
  (rank 2), "v" = tanh(x) flattened (rank 1), "best" = argmax(x) (an int64
  matrix) and "ids_out" = ids (flattened); the wrappers' failures and types.

Usage: neural_lm_ref.py OUTDIR"""
import os
import sys

import onnx
import torch

out = sys.argv[1]
torch.set_num_threads(1)
torch.manual_seed(5)


def export(module, args, name, inputs, outputs, dynamic=None):
    path = os.path.join(out, name)
    names = set(inputs) | set(outputs)
    dynamic = {key: value for key, value in (dynamic or {}).items() if key in names}
    torch.onnx.export(module, args, path, input_names=inputs, output_names=outputs, dynamic_axes=dynamic,
                      opset_version=13)
    onnx.checker.check_model(onnx.load(path))


class Calls(torch.nn.Module):
    def forward(self, x, ids):
        y = torch.tanh(x)
        return y, y.reshape(-1), torch.argmax(x, dim=1, keepdim=True), torch.flatten(ids, 1)


export(Calls(), (torch.randn(1, 3), torch.zeros(2, 3, dtype=torch.int64)), "calls.onnx", ["x", "ids"],
       ["y", "v", "best", "ids_out"], {"ids": {0: "n"}, "ids_out": {0: "n"}})

# ---- recurrent word models
#
# Model vocabulary of V tokens (0 "<unk>", 1 "<s>", 2 "</s>", 3 "a", 4 "b",
# 5 "c"). word_lm.onnx: "token" [n, 1] (the token as a float), "h_in" [n, H]
# -> "probs" [n, V] = softmax(O h), "hidden" [n, H] = h, "h_out" = h, with
# h = tanh(E token + U h_in + b) * sigmoid(G token + c). attn_lm.onnx adds
# "attn" [1, A] (broadcast over the batch) inside the tanh.
#
# Histories (tokens fed from the initial state, "<s>" first): for each, the
# row of torch's log-softmax after the last token (word_logp), the hidden
# vector (word_hidden); numpy's self-normalised costs over the same hidden
# vectors with linearity.mat [V, H] and bias.mat [1, V] (selfnorm_none,
# selfnorm_logistic); from the initial state aux_h0 the log-softmax after
# "<s>" (aux_logp); with the embedding attn_emb the attention model's
# log-softmax after "<s> a" (attn_logp).
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kaldi", "tests"))
import kaldi_ref  # noqa: E402

V, H, A = 6, 8, 3
HISTORIES = [[1], [1, 3], [1, 3, 4], [1, 5], [1, 0], [1, 3, 3]]


class WordLm(torch.nn.Module):
    def __init__(self, attention):
        super().__init__()
        self.embed = torch.nn.Linear(1, H)
        self.rec = torch.nn.Linear(H, H, bias=False)
        self.gate = torch.nn.Linear(1, H)
        self.out = torch.nn.Linear(H, V)
        self.attn = torch.nn.Linear(A, H, bias=False) if attention else None

    def step(self, token, h, attn=None):
        pre = self.embed(token) + self.rec(h)
        if self.attn is not None:
            pre = pre + self.attn(attn)
        h = torch.tanh(pre) * torch.sigmoid(self.gate(token))
        return torch.softmax(self.out(h), dim=-1), h

    def forward(self, token, h, attn=None):
        probs, h = self.step(token, h, attn)
        return probs, h, h


def run(model, history, h0, attn=None):
    h = h0
    with torch.no_grad():
        for t in history:
            probs, h = model.step(torch.tensor([[float(t)]]), h, attn)
    return torch.log(probs)[0].numpy(), h[0].numpy()


word = WordLm(False).eval()
dyn = {"token": {0: "n"}, "h_in": {0: "n"}, "probs": {0: "n"}, "hidden": {0: "n"}, "h_out": {0: "n"}}
export(word, (torch.zeros(1, 1), torch.zeros(1, H)), "word_lm.onnx", ["token", "h_in"], ["probs", "hidden", "h_out"],
       dyn)
zero = torch.zeros(1, H)
logp, hidden = zip(*(run(word, hist, zero) for hist in HISTORIES))
kaldi_ref.write(out, "word_logp", np.stack(logp))
kaldi_ref.write(out, "word_hidden", np.stack(hidden))

rng = np.random.default_rng(3)
linearity = rng.normal(size=(V, H))
bias = rng.normal(size=(1, V))
kaldi_ref.write(out, "linearity", linearity)
kaldi_ref.write(out, "bias", bias)
kaldi_ref.write(out, "bias_two_rows", np.vstack([bias, bias]))
e = np.stack(hidden).astype(np.float32).astype(np.float64) @ linearity.T + bias
kaldi_ref.write(out, "selfnorm_none", -e)
kaldi_ref.write(out, "selfnorm_logistic", np.logaddexp(0.0, -e))

h0 = torch.randn(1, H)
kaldi_ref.write(out, "aux_h0", h0.numpy())
kaldi_ref.write(out, "aux_logp", run(word, [1], h0)[0])

attention = WordLm(True).eval()
emb = torch.randn(1, A)
dyn_attn = dict(dyn)
export(attention, (torch.zeros(1, 1), torch.zeros(1, H), torch.zeros(1, A)), "attn_lm.onnx", ["token", "h_in", "attn"],
       ["probs", "hidden", "h_out"], dyn_attn)
kaldi_ref.write(out, "attn_emb", emb.numpy())
kaldi_ref.write(out, "attn_logp", run(attention, [1, 3], zero, emb)[0])

# ---- full-utterance models
#
# utterance.onnx: "tokens" [n, W] (model tokens as floats, W free) ->
# "position_logprob" [n, W, V]: at each position the log-softmax of
# O tanh(E token + e) + o, position p predicting the token at p + 1. The
# exported Reshape's fixed width is made free (0, -1, 1) so any W runs;
# torch's own values are the reference. utterance_sharp.onnx scales the
# logits by 5000 (costs far above 1000). Costs (negated sums over the
# sequence's positions) of the sequences UTTERANCES (utt_costs), of the
# third cut to its first two positions (utt_cut2), and of the second under
# the sharp network (sharp_cost).
import onnx.numpy_helper  # noqa: E402

UTTERANCES = [[1, 2], [1, 3, 2], [1, 3, 4, 2], [1, 0, 2]]


class Utterance(torch.nn.Module):
    def __init__(self, scale):
        super().__init__()
        self.embed = torch.nn.Linear(1, H)
        self.out = torch.nn.Linear(H, V)
        self.scale = scale

    def forward(self, tokens):
        x = tokens.reshape(-1, 4, 1)
        return torch.log_softmax(self.out(torch.tanh(self.embed(x))) * self.scale, dim=-1)


def free_width(path):
    model = onnx.load(path)
    for node in model.graph.node:
        if node.op_type == "Constant":
            value = onnx.numpy_helper.to_array(node.attribute[0].t)
            if value.tolist() == [-1, 4, 1]:
                node.attribute[0].t.CopyFrom(onnx.numpy_helper.from_array(np.array([0, -1, 1], dtype=np.int64)))
    onnx.checker.check_model(model)
    onnx.save(model, path)


def sequence_cost(model, sequence, positions=None):
    padded = sequence + [2] * (4 - len(sequence))  # positions are independent: padding changes nothing
    with torch.no_grad():
        logp = model(torch.tensor([padded], dtype=torch.float32))[0]
    last = len(sequence) - 1 if positions is None else positions
    return -sum(float(logp[j - 1, sequence[j]]) for j in range(1, last + 1))


for name, scale in (("utterance.onnx", 1.0), ("utterance_sharp.onnx", 5000.0)):
    model = Utterance(scale).eval()
    export(model, (torch.zeros(1, 4),), name, ["tokens"], ["position_logprob"],
           {"tokens": {0: "n", 1: "w"}, "position_logprob": {0: "n", 1: "w"}})
    free_width(os.path.join(out, name))
    if scale == 1.0:
        kaldi_ref.write(out, "utt_costs", np.array([sequence_cost(model, s) for s in UTTERANCES]))
        kaldi_ref.write(out, "utt_cut2", np.array([sequence_cost(model, UTTERANCES[2], 2)]))
    else:
        kaldi_ref.write(out, "sharp_cost", np.array([sequence_cost(model, UTTERANCES[1])]))

# ---- composition models
#
# Context vocabulary: <s> 0, </s> 1, <unk> 2, a 3, b 4.
# comp_encoder.onnx: "word" [n, 1] (context id as a float), "enc_h_in"
# [n, E] -> "ctx_encod_out" = "enc_h_out" = tanh(W word + U h_in + b).
# comp_interp.onnx: "ctx_encod" [n, 1, E], "comp_int_emb" [n, 1, I],
# "prev_act" [n, 1, 1], "prev_eos" [n, 1, 1] -> "interpolation" [n, 1, 1],
# a linear map of their concatenation. comp_act_half.onnx: the same inputs
# with "comp_act_emb" [n, 1, J] -> "activation_out" = sigmoid(0) = 0.5.
# Component embeddings int0.vec, int1.vec, act0.vec (Kaldi double vectors).
# Two always-on components with word costs a: (1.0, 0.3), b: (2.0, 25) and
# final costs (0.5, inf), clamped at 20: numpy's mixture costs of "a" and
# "b" from the start, the start's final cost, "b" after "a" and the final
# cost after "a" (comp_costs).
import struct  # noqa: E402

E, I, J = 4, 3, 2
MAX_COST = 20.0


def write_vector(name, values):
    values = np.asarray(values, dtype=np.float64)
    with open(os.path.join(out, name + ".vec"), "wb") as f:
        f.write(b"\0BDV ")
        f.write(struct.pack("<bi", 4, values.size))
        f.write(values.astype("<f8").tobytes())


class Encoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.inp = torch.nn.Linear(1, E)
        self.rec = torch.nn.Linear(E, E, bias=False)

    def forward(self, word, h):
        h = torch.tanh(self.inp(word) + self.rec(h))
        return h, h


class Mixer(torch.nn.Module):
    def __init__(self, width, zero=False):
        super().__init__()
        self.lin = torch.nn.Linear(E + width + 2, 1)
        self.zero = zero
        if zero:
            torch.nn.init.zeros_(self.lin.weight)
            torch.nn.init.zeros_(self.lin.bias)

    def forward(self, ctx, emb, act, eos):
        y = self.lin(torch.cat([ctx, emb, act, eos], dim=-1))
        return torch.sigmoid(y) if self.zero else y


encoder = Encoder().eval()
export(encoder, (torch.zeros(1, 1), torch.zeros(1, E)), "comp_encoder.onnx", ["word", "enc_h_in"],
       ["ctx_encod_out", "enc_h_out"],
       {"word": {0: "n"}, "enc_h_in": {0: "n"}, "ctx_encod_out": {0: "n"}, "enc_h_out": {0: "n"}})
interp = Mixer(I).eval()
rank3 = {name: {0: "n"} for name in ["ctx_encod", "comp_int_emb", "comp_act_emb", "prev_act", "prev_eos",
                                      "interpolation", "activation_out"]}
export(interp, (torch.zeros(1, 1, E), torch.zeros(1, 1, I), torch.zeros(1, 1, 1), torch.zeros(1, 1, 1)),
       "comp_interp.onnx", ["ctx_encod", "comp_int_emb", "prev_act", "prev_eos"], ["interpolation"], rank3)
half = Mixer(J, zero=True).eval()
export(half, (torch.zeros(1, 1, E), torch.zeros(1, 1, J), torch.zeros(1, 1, 1), torch.zeros(1, 1, 1)),
       "comp_act_half.onnx", ["ctx_encod", "comp_act_emb", "prev_act", "prev_eos"], ["activation_out"], rank3)

embeddings = [rng.normal(size=I), rng.normal(size=I)]
write_vector("int0", embeddings[0])
write_vector("int1", embeddings[1])
write_vector("act0", rng.normal(size=J))
WORD_COSTS = {3: (1.0, 0.3), 4: (2.0, 25.0)}
FINAL_COSTS = (0.5, float("inf"))


def encoding(ids):
    h = torch.zeros(1, E)
    with torch.no_grad():
        for i in ids:
            e, h = encoder(torch.tensor([[float(i)]]), h)
    return e


def mixture(ids, logprobs):
    ctx = encoding(ids)
    finals = [-min(c, MAX_COST) for c in FINAL_COSTS]
    with torch.no_grad():
        z = np.array([float(interp(ctx.reshape(1, 1, E), torch.tensor(embeddings[j], dtype=torch.float32).reshape(1, 1, I),
                                   torch.zeros(1, 1, 1), torch.tensor([[[finals[j]]]], dtype=torch.float32)))
                      for j in range(2)])
    p = np.array(logprobs)
    weights = np.exp(z - z.max()) / np.exp(z - z.max()).sum()
    return -np.log((weights * np.exp(p)).sum())


def word_logprobs(word):
    return [-min(c, MAX_COST) for c in WORD_COSTS[word]]


finals = [-min(c, MAX_COST) for c in FINAL_COSTS]
kaldi_ref.write(out, "comp_costs", np.array([mixture([0], word_logprobs(3)), mixture([0], word_logprobs(4)),
                                             mixture([0], finals), mixture([0, 3], word_logprobs(4)),
                                             mixture([0, 3], finals)]))
