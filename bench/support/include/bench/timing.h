// Clocks and the alternated blocks both sides of a benchmark are timed in.
#ifndef BENCH_TIMING_H
#define BENCH_TIMING_H

#include <sched.h>

#include <functional>
#include <vector>

namespace bench {

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID, the clock of
// Python's time.thread_time()), for single-threaded kernels: a busy machine
// takes the core away, not the work.
double threadCpuSeconds();
// The monotonic clock, for anything that waits or crosses threads.
double wallSeconds();

// Seconds `body` took on `clock`.
double timed(double (*clock)(), const std::function<void()> &body);

// Both sides' times over the same rounds.
struct Blocks {
    std::vector<double> ours;
    std::vector<double> peer;
    double bestOurs() const;
    double bestPeer() const;
    double medianOurs() const;
    double medianPeer() const;
};

// `rounds` rounds of one block of each side, the side that goes first
// changing every round, so that both see the same load of the machine. Each
// function runs one block and returns the seconds it took (or a negative
// value when it failed: the rounds stop there and the figure is negative).
Blocks alternate(int rounds, const std::function<double()> &ours, const std::function<double()> &peer);

// The same for any number of sides: `rounds` rounds of one block of every
// side, each round starting one side further on. The figures of side i are
// at [i], in round order; a block that fails (a negative value) ends the
// rounds, and is its side's last figure.
std::vector<std::vector<double>> rotate(int rounds, const std::vector<std::function<double()>> &sides);

// Pins the calling thread (and the threads it starts meanwhile) to the first
// core it may run on while it lives,
// so that both sides of a single-core benchmark share that core.
class OneCore {
public:
    OneCore();
    ~OneCore();
    OneCore(const OneCore &) = delete;
    OneCore &operator=(const OneCore &) = delete;

private:
    cpu_set_t previous_{};
    bool pinned_ = false;
};

double median(std::vector<double> values);
// The p-th quantile (0 <= p <= 1) by nearest rank; 0 for none.
double percentile(std::vector<double> values, double p);

}  // namespace bench

#endif
