"""The peer of results_bench's confidence rows: numpy computing the
confidence annotator's features and dot products from the events the
benchmark wrote, result by result (vectorised within a result), and the MLP
that torch makes for the MLP estimator.

usage: confidence_peer.py EVENTS OUTPUT.onnx
EVENTS holds the lines confidence_rows.cpp writes. The MLP (12 -> 16 tanh
-> 2 softmax, input "features", output "probs", open batch axis) goes to
OUTPUT.onnx. Then serves bench/peer.h's requests: "time annotate N", and
"save annotate PATH" (every result's hypothesis confidences in n-best
order, then its confusion network's tokens' but epsilons', in order)."""
import sys

import numpy as np
import torch

import peer

FEATURES = 12


class Result:
    """One result's events, filed as the recognition's store files them:
    frame events by frame, arcs and generation events by their keys (the
    last of a key wins)."""

    def __init__(self, words):
        self.utterance, self.last_frame, self.audio_frames, self.depth = (int(w) for w in words[1:5])
        self.frame_rows = []
        self.arc_rows = {}
        self.hypothesis_rows = {}
        self.token_rows = []

    def add(self, words):
        kind = words[0]
        if kind == "frame":
            self.frame_rows.append([float(w) for w in words[1:7]])
        elif kind == "arc":
            text = words[10] if len(words) > 10 else ""
            self.arc_rows[int(words[1])] = [float(w) for w in words[2:10]] + [float(len(text.encode()))]
        elif kind == "hypothesis":
            self.hypothesis_rows[int(words[1])] = (int(words[2]), int(words[3]), float(words[4]),
                                                   [int(w) for w in words[5:]])
        elif kind == "token":
            if int(words[2]) != 0:
                self.token_rows.append(int(words[1]))
        else:
            raise ValueError("unknown event line " + kind)

    def finish(self):
        frames = np.array(self.frame_rows, dtype=np.float64).reshape(-1, 6)
        frames = frames[np.argsort(frames[:, 0], kind="stable")]
        (self.frame_index, self.frame_subunit, self.nodes_considered, self.nodes_pruned, self.links_added,
         self.nodes_added) = frames.T.copy()
        ids = sorted(self.arc_rows)
        self.arc_ids = np.array(ids, dtype=np.uint64)
        arcs = np.array([self.arc_rows[i] for i in ids], dtype=np.float64).reshape(-1, 9)
        (self.arc_start, self.arc_end, self.arc_token, self.arc_posterior, self.arc_choices, self.arc_cost1,
         self.arc_cost2, self.arc_subwords, self.arc_letters) = arcs.T.copy()
        missing = [i for i in range(self.depth) if i not in self.hypothesis_rows]
        if missing:
            raise ValueError("result %d has no generation event of hypothesis %d" % (self.utterance, missing[0]))
        hypotheses = [self.hypothesis_rows[i] for i in range(self.depth)]
        self.hyp_start = np.array([h[0] for h in hypotheses], dtype=np.float64)
        self.hyp_end = np.array([h[1] for h in hypotheses], dtype=np.float64)
        self.hyp_posterior = np.array([h[2] for h in hypotheses], dtype=np.float64)
        self.hyp_arcs = np.array([a for h in hypotheses for a in h[3]], dtype=np.uint64)
        self.hyp_bounds = np.cumsum([0] + [len(h[3]) for h in hypotheses])
        self.token_arcs = np.array(self.token_rows, dtype=np.uint64)
        if len(self.token_arcs) and not np.isin(self.token_arcs, self.arc_ids).all():
            raise ValueError("result %d has a token without its arc event" % self.utterance)
        del self.frame_rows, self.arc_rows, self.hypothesis_rows, self.token_rows


def load(path):
    models, polynomial, results = {}, None, []
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[0] == "model":
                models[words[1]] = (float(words[2]), np.array([float(w) for w in words[3:]]))
            elif words[0] == "polynomial":
                polynomial = (float(words[1]), float(words[2]), [float(w) for w in words[3:]])
            elif words[0] == "result":
                results.append(Result(words))
            else:
                results[-1].add(words)
    for r in results:
        r.finish()
    return models, polynomial, results


def cumulative(values):
    out = np.zeros(len(values) + 1)
    np.cumsum(values, out=out[1:])
    return out


def range_mean(sums, lo, hi):
    """Means over [lo, hi) from cumulative sums; 0 for an empty range."""
    n = hi - lo
    return np.where(n > 0, (sums[hi] - sums[lo]) / np.maximum(n, 1), 0.0)


def range_min(values, lo, hi):
    """Minima over [lo, hi); 0 for an empty range."""
    padded = np.append(values, 0.0)
    bounds = np.empty(2 * len(lo), dtype=np.intp)
    bounds[0::2], bounds[1::2] = lo, hi
    minima = np.minimum.reduceat(padded, bounds)[0::2] if len(lo) else np.zeros(0)
    return np.where(hi > lo, minima, 0.0)


def estimate(model, columns):
    offset, weights = model
    return np.clip(offset + np.column_stack(columns) @ weights, 0.0, 1.0)


def hypothesis_confidences(r, model, sub0_index, sub0_links):
    if r.depth == 0:
        return np.zeros(0)
    # The utterance event: hypothesis 0's frames, all sub-units; a list with
    # no values counts as the single value 0.
    lo, hi = np.searchsorted(r.frame_index, [r.hyp_start[0], r.hyp_end[0]])
    links_mean = r.links_added[lo:hi].mean() if hi > lo else 0.0
    nodes_mean = r.nodes_considered[lo:hi].mean() if hi > lo else 0.0
    pruned_sum = r.nodes_pruned[lo:hi].sum()
    words = max(r.hyp_bounds[1], 1)
    utt_end = r.last_frame + 1
    utt_start = utt_end - min(r.audio_frames, utt_end)
    overlaps = (utt_start < r.hyp_end) & (utt_end > r.hyp_start)
    # The hypotheses' arcs found in the store, summed per hypothesis.
    position = np.minimum(np.searchsorted(r.arc_ids, r.hyp_arcs), max(len(r.arc_ids) - 1, 0))
    found = (r.arc_ids[position] == r.hyp_arcs) if len(r.arc_ids) else np.zeros(len(r.hyp_arcs), dtype=bool)
    begin, end = r.hyp_bounds[:-1], r.hyp_bounds[1:]

    def per_hypothesis(values):
        sums = cumulative(np.where(found, values[position], 0.0) if len(values) else np.zeros(len(found)))
        return sums[end] - sums[begin]

    arcs_found = per_hypothesis(np.ones(len(r.arc_ids)))
    frame_lo, frame_hi = np.searchsorted(sub0_index, r.hyp_start), np.searchsorted(sub0_index, r.hyp_end)
    return estimate(model, [
        r.hyp_posterior,
        np.where(overlaps, r.hyp_posterior[0], 0.0),
        np.where(overlaps, float(r.depth), 0.0),
        np.where(overlaps, float(words), 0.0),
        np.where(overlaps, float(utt_end - utt_start), 0.0),
        np.log1p(np.where(overlaps, links_mean, 0.0)),
        np.log1p(np.where(overlaps, nodes_mean, 0.0)),
        np.log1p(np.where(overlaps, pruned_sum, 0.0)),
        per_hypothesis(r.arc_cost2),
        np.where(arcs_found > 0, per_hypothesis(r.arc_cost1) / np.maximum(arcs_found, 1), 0.0),
        per_hypothesis(r.arc_subwords),
        np.log1p(range_mean(cumulative(sub0_links), frame_lo, frame_hi)),
    ])


def token_confidences(r, model, polynomial, sub0, sub0_index, sub0_links):
    if len(r.token_arcs) == 0:
        return np.zeros(0)
    arc = np.searchsorted(r.arc_ids, r.token_arcs)
    start, end, posterior = r.arc_start[arc], r.arc_end[arc], r.arc_posterior[arc]
    cutoff, scale, coefficients = polynomial
    curve = np.full(len(arc), coefficients[-1])
    for c in coefficients[-2::-1]:
        curve = c + posterior * curve
    lo, hi = np.searchsorted(sub0_index, start), np.searchsorted(sub0_index, end)
    links = cumulative(sub0_links)
    return estimate(model, [
        posterior,
        end - start,
        r.arc_cost2[arc],
        r.arc_cost1[arc],
        r.arc_subwords[arc],
        1.0 / r.arc_choices[arc],
        np.log1p(r.arc_letters[arc]),
        np.where(posterior <= cutoff, posterior / cutoff * scale, curve),
        np.log1p(range_mean(cumulative(r.nodes_considered[sub0]), lo, hi)),
        np.log1p(links[hi] - links[lo]),
        np.log1p(range_mean(cumulative(r.nodes_pruned[sub0]), lo, hi)),
        np.log1p(range_min(sub0_links, lo, hi)),
    ])


def annotate(models, polynomial, results):
    out = []
    for r in results:
        sub0 = r.frame_subunit == 0
        sub0_index, sub0_links = r.frame_index[sub0], r.links_added[sub0]
        out.append(hypothesis_confidences(r, models["hypothesis"], sub0_index, sub0_links))
        out.append(token_confidences(r, models["token"], polynomial, sub0, sub0_index, sub0_links))
    return out


def export_mlp(path):
    torch.manual_seed(5)
    torch.set_num_threads(1)
    net = torch.nn.Sequential(torch.nn.Linear(FEATURES, 16), torch.nn.Tanh(), torch.nn.Linear(16, 2),
                              torch.nn.Softmax(dim=-1)).eval()
    torch.onnx.export(net, (torch.zeros(3, FEATURES),), path, input_names=["features"], output_names=["probs"],
                      dynamic_axes={"features": {0: "n"}, "probs": {0: "n"}}, opset_version=13)


def main():
    models, polynomial, results = load(sys.argv[1])
    export_mlp(sys.argv[2])
    peer.serve({"annotate": lambda: np.concatenate(annotate(models, polynomial, results))})


main()
