# Random confusion networks and their cheapest hypotheses by a best-first
# search over one alternative per bin: a heap of (cost, choice), costs
# summed in single precision in bin order, successors raising one index.
import heapq
import os
import sys

import numpy as np


def cheapest(bins, count):
    def cost(choice):
        total = np.float32(0)
        for b, i in enumerate(choice):
            total = np.float32(total + bins[b][i])
        return float(total)

    if count <= 0:
        return []
    start = tuple([0] * len(bins))
    heap = [(cost(start), start)]
    seen = {start}
    out = []
    while heap and len(out) < count:
        _, choice = heapq.heappop(heap)
        out.append(choice)
        for j in range(len(bins)):
            if choice[j] + 1 < len(bins[j]):
                nxt = choice[:j] + (choice[j] + 1,) + choice[j + 1:]
                if nxt not in seen:
                    seen.add(nxt)
                    heapq.heappush(heap, (cost(nxt), nxt))
    return out


def main(outdir):
    rng = np.random.default_rng(11)
    with open(os.path.join(outdir, "cases.txt"), "w") as out:
        for _ in range(40):
            count = int(rng.integers(0, 12))
            bins = []
            for _ in range(int(rng.integers(0, 7))):
                size = int(rng.integers(1, 5))
                p = np.sort(rng.dirichlet(np.ones(size)))[::-1]
                bins.append([np.float32(-np.log(np.float32(x))) for x in p])
            out.write("case %d %d\n" % (count, len(bins)))
            for b in bins:
                out.write("bin %d %s\n" % (len(b), " ".join("%.9g" % x for x in b)))
            hyps = cheapest(bins, count)
            out.write("expect %d\n" % len(hyps))
            for h in hyps:
                out.write("choice %s\n" % " ".join(str(i) for i in h))


if __name__ == "__main__":
    main(sys.argv[1])
