"""Recomputes the beam merger's statistics from the beam energies the
microphone path fed it, one sub-block per row, and compares them with what
the front end reported. Arguments: levels.f32 (sub-blocks x beams), the
merger's result file result.f32 (the last metrics, then the member weights,
then the winning group as a float) and the merger's settings as
fast slow noiseAdapt ratio switchBias, then the groups as "a,b,c" strings.
The all-band SNR metric updates on every second call; each group scores
(gain bias + overlap with the previous winner) x the sum of its metrics;
member weights are metric^2 over the members' sum of metric^2."""
import sys

import numpy as np

levels_path, result_path = sys.argv[1], sys.argv[2]
fast, slow, noise_adapt, ratio, switch_bias = (np.float32(v) for v in sys.argv[3:8])
groups = [[int(b) for b in g.split(",")] for g in sys.argv[8:]]
per_group = len(groups[0])
levels = np.fromfile(levels_path, "<f4").reshape(-1, 6)
result = np.fromfile(result_path, "<f4")
beams = levels.shape[1]

f32 = np.float32
level = np.zeros(beams, f32)
noise = np.zeros(beams, f32)
metrics = np.zeros(beams, f32)
overlap = np.array([[switch_bias * f32(len(set(p[:per_group]) & set(q[:per_group]))) / f32(per_group)
                     for q in groups] for p in groups], f32)
previous = -1
weights = np.zeros(per_group, f32)
for call, x in enumerate(levels.astype(f32)):
    if call % 2 == 0:
        c = np.where(x > ratio * level, fast, slow).astype(f32)
        level = (level * c + x * (f32(1) - c)).astype(f32)
        noise = np.minimum(level, np.maximum(noise_adapt * noise, noise + f32(1e-8))).astype(f32)
        metrics = (level / (noise + f32(1.1754944e-38))).astype(f32)
    scores = [(f32(1) + (0 if previous < 0 else overlap[previous][g])) * metrics[groups[g]].sum(dtype=f32)
              for g in range(len(groups))]
    winner = int(np.argmax(scores))
    squares = (metrics[groups[winner]] ** 2).sum(dtype=f32)
    weights = metrics[groups[winner]] ** 2 / squares if squares > 0 else np.full(per_group, 1.0 / per_group, f32)
    previous = winner

got_metrics, got_weights, got_winner = result[:beams], result[beams:beams + per_group], int(result[-1])
ok = np.allclose(got_metrics, metrics, rtol=1e-4) and np.allclose(got_weights, weights, rtol=1e-4, atol=1e-6)
ok = ok and got_winner == previous
print("metrics", metrics, "front end", got_metrics)
print("weights", weights, "front end", got_weights, "group", previous, "front end", got_winner)
sys.exit(0 if ok else 1)
