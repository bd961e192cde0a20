/*
 * Reads the clocks, runs the sides of a benchmark in interleaved blocks and condenses their times.
 * A block reports failure as a negative number, which stops the rounds and stays visible in the
 * results. The order within a round shifts from one round to the next, so no side keeps the
 * favoured place.
 */
#include "bench/timing.h"

#include <time.h>

#include <algorithm>

namespace bench {
namespace {

double secondsOf(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// -1 for no values, the same mark a failed block leaves.
double least(const std::vector<double> &values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

}  // namespace

OneCore::OneCore() {
    if (sched_getaffinity(0, sizeof(previous_), &previous_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &previous_)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // 0 means the calling thread, so the object should be destroyed on the thread that made it;
    // otherwise the old mask goes to another thread.
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
}

OneCore::~OneCore() {
    if (pinned_) sched_setaffinity(0, sizeof(previous_), &previous_);
}

double threadCpuSeconds() { return secondsOf(CLOCK_THREAD_CPUTIME_ID); }

double wallSeconds() { return secondsOf(CLOCK_MONOTONIC); }

double timed(double (*clock)(), const std::function<void()> &body) {
    const double start = clock();
    body();
    return clock() - start;
}

double Blocks::bestOurs() const { return least(ours); }
double Blocks::bestPeer() const { return least(peer); }
// The empty case is handled here because median would give 0, which reads as a real time.
double Blocks::medianOurs() const { return ours.empty() ? -1 : median(ours); }
double Blocks::medianPeer() const { return peer.empty() ? -1 : median(peer); }

Blocks alternate(int rounds, const std::function<double()> &ours, const std::function<double()> &peer) {
    Blocks blocks;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        const std::function<double()> &first = oursFirst ? ours : peer;
        const std::function<double()> &second = oursFirst ? peer : ours;
        const double a = first();
        // After a failed first block the second side is not run at all.
        const double b = a < 0 ? -1 : second();
        if (a < 0 || b < 0) {
            // Earlier rounds are discarded on both sides, so every best and median comes out as
            // -1.
            blocks.ours.assign(1, -1);
            blocks.peer.assign(1, -1);
            return blocks;
        }
        blocks.ours.push_back(oursFirst ? a : b);
        blocks.peer.push_back(oursFirst ? b : a);
    }
    return blocks;
}

std::vector<std::vector<double>> rotate(int rounds, const std::vector<std::function<double()>> &sides) {
    const size_t count = sides.size();
    std::vector<std::vector<double>> figures(count);
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < count; ++turn) {
            // With three sides, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
            const size_t side = (static_cast<size_t>(round) + turn) % count;
            const double took = sides[side]();
            figures[side].push_back(took);
            if (took < 0) return figures;
        }
    }
    return figures;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t last = values.size() - 1;
    // Adding 0.5 rounds to the nearest index. Of 60 values, p = 0.99 gives 58.41 + 0.5, so index
    // 58, the second largest; of 4 values, p = 0.5 gives index 2, the upper middle one, with no
    // averaging.
    const size_t index = std::min(last, static_cast<size_t>(p * static_cast<double>(last) + 0.5));
    return values[index];
}

}  // namespace bench
