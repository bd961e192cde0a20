#!/usr/bin/python3
"""The attention network, symbol tables and expected values of the lattice
attender tests.

- attention.onnx: a small torch network (one thread, exported to ONNX and
  checked with onnx) with the inputs "linear_lattice" [n, 1],
  "incoming_arcs" [n, 3], "backward_weights" [n, 3], "marginal_weights"
  [n, 1] and the output "embedding" [n, 3]: two columns of a tanh layer over
  all inputs and one column softmax-normalised over the rows of the run, so
  that every batch of rows shows in the result.
- attention.json: the network configuration naming the file and output.
- runtime_words.txt (word id to text) and attender_words.txt (text to
  network id; "soul" is missing so it maps to "<unk>").
- cases.json: per case the four tensors the attender must build and the
  embedding torch gives for them, run in batches of the case's size.

The tensors come from the reduced word graph of each test lattice, written
out here by hand (costs after epsilon removal and pushing; see the test),
through numpy: local probabilities 1 / (1 + e^c) normalised per state with
the final weight, tokens in state and arc order, predecessors' weights
normalised, a window of the last W predecessors at positions j - i + W.

Usage: lattice_attender_ref.py OUTDIR"""
import json
import os
import sys

import numpy
import onnx
import torch

out = sys.argv[1]
torch.set_num_threads(1)
torch.manual_seed(5)
WINDOW = 3
WIDTH = 3

RUNTIME_WORDS = ["<eps>", "<s>", "</s>", "<unk>", "play", "jazz", "rock", "pop", "folk", "blues", "soul", "now",
                 "<noise>"]
ATTENDER_IDS = {"<eps>": 0, "<unk>": 1, "<s>": 2, "</s>": 3, "play": 10, "jazz": 11, "rock": 12, "pop": 13,
                "folk": 14, "now": 16}


class Attention(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.hidden = torch.nn.Linear(2 * WINDOW + 2, 4)
        self.embed = torch.nn.Linear(4, WIDTH - 1)
        self.score = torch.nn.Linear(4, 1)

    def forward(self, ids, arcs, weights, marginals):
        h = torch.tanh(self.hidden(torch.cat([ids * 0.05, arcs, weights, marginals], dim=1)))
        return torch.cat([self.embed(h), torch.softmax(self.score(h), dim=0)], dim=1)


NAMES = ["linear_lattice", "incoming_arcs", "backward_weights", "marginal_weights"]
net = Attention()
path = os.path.join(out, "attention.onnx")
example = (torch.zeros(2, 1), torch.zeros(2, WINDOW), torch.zeros(2, WINDOW), torch.zeros(2, 1))
axes = {name: {0: "n"} for name in NAMES + ["embedding"]}
torch.onnx.export(net, example, path, input_names=NAMES, output_names=["embedding"], dynamic_axes=axes,
                  opset_version=13)
onnx.checker.check_model(onnx.load(path))
with open(os.path.join(out, "attention.json"), "w") as f:
    json.dump({"model_filepath": "attention.onnx", "file_format": "ONNX", "output_component": "embedding"}, f)
with open(os.path.join(out, "runtime_words.txt"), "w") as f:
    f.writelines("%s %d\n" % (word, i) for i, word in enumerate(RUNTIME_WORDS))
with open(os.path.join(out, "attender_words.txt"), "w") as f:
    f.writelines("%s %d\n" % (word, i) for word, i in ATTENDER_IDS.items())


def probability(cost):
    return numpy.float32(1.0) / (numpy.float32(1.0) + numpy.exp(numpy.float32(cost)))


def linearise(graph, finals, id_of):
    """graph: per state a list of (word, cost, next state); finals: state ->
    final cost. Returns ids, predecessors, weights, marginals."""
    ids, before, weights, marginals = [id_of("<s>")], [[]], [[]], [1.0]
    entering = [[] for _ in graph]
    end_before, end_weights = [], []
    for state, arcs in enumerate(graph):
        probs = [probability(cost) for _, cost, _ in arcs]
        final = probability(finals[state]) if state in finals else numpy.float32(0.0)
        total = float(sum(float(p) for p in probs)) + float(final)
        sources = entering[state] or [0]
        for (word, _, target), p in zip(arcs, probs):
            entering[target].append(len(ids))
            raw = [marginals[j] for j in sources]
            norm = sum(raw)
            ids.append(id_of(word))
            before.append(list(sources))
            weights.append([w / norm for w in raw])
            marginals.append(norm * float(numpy.float32(p / total)))
        if state in finals:
            for j in sources:
                end_before.append(j)
                end_weights.append(marginals[j] * float(numpy.float32(final / total)))
    ids.append(id_of("</s>"))
    before.append(end_before)
    weights.append(end_weights)
    marginals.append(1.0)
    return ids, before, weights, marginals


def tensors(ids, before, weights, marginals):
    count = len(ids)
    arcs = numpy.full((count, WINDOW), -1.0, dtype=numpy.float32)
    backward = numpy.zeros((count, WINDOW), dtype=numpy.float32)
    for i in range(count):
        first = max(len(before[i]) - WINDOW, 0)
        for column, k in enumerate(range(first, len(before[i]))):
            position = before[i][k] - i + WINDOW
            arcs[i, column] = position if position >= 0 else -1
            backward[i, column] = weights[i][k]
    return {"linear_lattice": numpy.array(ids, dtype=numpy.float32).reshape(count, 1), "incoming_arcs": arcs,
            "backward_weights": backward,
            "marginal_weights": numpy.array(marginals, dtype=numpy.float32).reshape(count, 1)}


def embedding(inputs, batch):
    count = inputs["linear_lattice"].shape[0]
    rows = []
    with torch.no_grad():
        for first in range(0, count, batch):
            part = [torch.from_numpy(inputs[name][first:first + batch]) for name in NAMES]
            rows.append(net(*part).numpy())
    return numpy.concatenate(rows)


def attender_id(word):
    return ATTENDER_IDS.get(word, ATTENDER_IDS["<unk>"])


def runtime_id(word):
    return RUNTIME_WORDS.index(word)


# The test's lattices after reduction. "window": play, then five rival
# words into one state (the last, "soul", unknown to the attender), a
# "<noise>" that left the graph, then "now" or the end.
WINDOW_GRAPH = [[("play", 0.0, 1)],
                [("jazz", 0.0, 2), ("rock", 1.0, 2), ("pop", 1.5, 2), ("folk", 2.0, 2), ("soul", 2.5, 2)],
                [("now", 0.0, 3)], []]
WINDOW_FINALS = {2: 0.25, 3: 0.0}
LINEAR_GRAPH = [[("play", 0.0, 1)], [("jazz", 0.0, 2)], [("now", 0.0, 3)], []]
LINEAR_FINALS = {3: 0.0}

cases = {}
for name, graph, finals, id_of, batch in [("window", WINDOW_GRAPH, WINDOW_FINALS, attender_id, 4),
                                          ("linear", LINEAR_GRAPH, LINEAR_FINALS, attender_id, 2),
                                          ("linear_word_ids", LINEAR_GRAPH, LINEAR_FINALS, runtime_id, 2),
                                          ("empty", [], {}, attender_id, 2)]:
    inputs = tensors(*linearise(graph, finals, id_of))
    cases[name] = {"batch": batch, "tensors": {k: v.tolist() for k, v in inputs.items()},
                   "embedding": embedding(inputs, batch).tolist()}
with open(os.path.join(out, "cases.json"), "w") as f:
    json.dump(cases, f)
