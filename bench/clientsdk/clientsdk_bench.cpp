/* The 4-byte shared-stream primitives beside glibc's process-shared
 * pthread_mutex_t / pthread_cond_t, in the same run:
 *   lock      uncontended lock and unlock, one thread;
 *   wake      a notify-to-wake round trip between two processes: each side
 *             waits for its turn, flips it and notifies the other; glibc's
 *             side waits as ours does, looking for its turn a short while
 *             with the mutex released before it sleeps.
 * Beside them the wake's floor: a condition's waiter may read the state it
 * waits for only under the mutex, so it learns of a notification from the
 * condition's own word, one more line between the processes than glibc's
 * side looking at its turn. The floor is that hand-off in bare atomics (a
 * word the notifier bumps, a mutex word, no sleeping), given as the reason
 * when the wake misses its target.
 * Both pairs live in one shared anonymous mapping. Blocks of each kind
 * alternate (the wake's three sides in turn, with one child process in a
 * round, so that they meet the same placement of the two processes), the
 * side that goes first changing every round, and the best block counts, to
 * keep machine noise out of the ratio. Every locked section
 * and every turn is counted, and the counts must be what both sides did. Target: ours at most 1.5x glibc's time on both, in a release
 * build (the sanitizers instrument our code but not glibc's). */
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "clientsdk/Sds.h"

using orlinClientSDK::qvx_core::sds::PThreadConditionVariable;
using orlinClientSDK::qvx_core::sds::PThreadMutex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLockIterations = 2000000;
constexpr int kRoundTrips = 20000;
constexpr int kBlocks = 15;
constexpr double kTarget = 1.5;

// Each primitive on a cache line of its own, and the turn on another: a
// waiter looking at one must not slow the other side's use of another.
struct Shared {
    alignas(64) PThreadMutex mutex;
    alignas(64) PThreadConditionVariable condition;
    alignas(64) pthread_mutex_t glibcMutex;
    alignas(64) pthread_cond_t glibcCondition;
    alignas(64) unsigned floorMutex = 0;  // the floor's mutex word: 0 free, 1 held
    alignas(64) unsigned notified = 0;    // the floor's notification word
    alignas(64) int turn = 0;             // 1: the child's turn, 0: the parent's
    int stop = 0;
    int sidesStarted = 0;  // the wake's sides of the round the parent began
    int sidesDone = 0;     // and those the child ended
    long sections = 0;     // counted under the mutex
    long turns = 0;        // turns handed over
};

void initGlibc(Shared* shared) {
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&shared->glibcMutex, &mutexAttributes);
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setpshared(&conditionAttributes, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&shared->glibcCondition, &conditionAttributes);
}

double nanosPer(Clock::duration elapsed, int count) {
    return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

double lockOurs(Shared* s) {
    const auto began = Clock::now();
    for (int i = 0; i < kLockIterations; ++i) {
        s->mutex.lock();
        ++s->sections;
        s->mutex.unlock();
    }
    return nanosPer(Clock::now() - began, kLockIterations);
}

double lockGlibc(Shared* s) {
    const auto began = Clock::now();
    for (int i = 0; i < kLockIterations; ++i) {
        pthread_mutex_lock(&s->glibcMutex);
        ++s->sections;
        pthread_mutex_unlock(&s->glibcMutex);
    }
    return nanosPer(Clock::now() - began, kLockIterations);
}

// The floor waits as ours does: it looks for its turn for kSpins pauses
// with the mutex released before it sleeps on the condition.
constexpr int kSpins = 1000;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int turnOf(const Shared* s) { return __atomic_load_n(&s->turn, __ATOMIC_ACQUIRE); }

// One side of the ping-pong: waits for `mine`, hands the turn over.
void pingPongOurs(Shared* s, int mine, int rounds) {
    std::unique_lock<PThreadMutex> lock(s->mutex);
    for (int i = 0; i < rounds; ++i) {
        s->condition.wait(lock, [&] { return turnOf(s) == mine; });
        __atomic_store_n(&s->turn, 1 - mine, __ATOMIC_RELEASE);
        ++s->turns;
        s->condition.notify_all();
    }
}

void pingPongGlibc(Shared* s, int mine, int rounds) {
    pthread_mutex_lock(&s->glibcMutex);
    for (int i = 0; i < rounds; ++i) {
        if (turnOf(s) != mine) {
            pthread_mutex_unlock(&s->glibcMutex);
            for (int spin = 0; spin < kSpins && turnOf(s) != mine; ++spin) pause();
            pthread_mutex_lock(&s->glibcMutex);
        }
        while (turnOf(s) != mine) pthread_cond_wait(&s->glibcCondition, &s->glibcMutex);
        __atomic_store_n(&s->turn, 1 - mine, __ATOMIC_RELEASE);
        ++s->turns;
        pthread_cond_broadcast(&s->glibcCondition);
    }
    pthread_mutex_unlock(&s->glibcMutex);
}

// The floor: the least such a hand-off does when the waiter may read its
// turn only under the mutex. Bare atomics, no sleeping: the waiter looks at
// the notification word (bumped by one atomic add) from before its look at
// the turn until it moves, then at the mutex word until it takes it; a look
// that lasts gives the processor away between looks.
template <typename Done>
void lookUntil(Done done) {
    for (int spin = 0; !done(); ++spin) {
        if (spin < kSpins) {
            pause();
        } else {
            sched_yield();
        }
    }
}

void lockFloor(Shared* s) {
    unsigned expected = 0;
    while (!__atomic_compare_exchange_n(&s->floorMutex, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        lookUntil([s] { return __atomic_load_n(&s->floorMutex, __ATOMIC_RELAXED) == 0; });
        expected = 0;
    }
}

void unlockFloor(Shared* s) { __atomic_store_n(&s->floorMutex, 0, __ATOMIC_RELEASE); }

void pingPongFloor(Shared* s, int mine, int rounds) {
    lockFloor(s);
    for (int i = 0; i < rounds; ++i) {
        for (;;) {
            const unsigned seen = __atomic_load_n(&s->notified, __ATOMIC_ACQUIRE);
            if (turnOf(s) == mine) break;
            unlockFloor(s);
            lookUntil([s, seen] { return __atomic_load_n(&s->notified, __ATOMIC_ACQUIRE) != seen; });
            lockFloor(s);
        }
        __atomic_store_n(&s->turn, 1 - mine, __ATOMIC_RELEASE);
        ++s->turns;
        __atomic_fetch_add(&s->notified, 1, __ATOMIC_ACQ_REL);
    }
    unlockFloor(s);
}

template <typename Lock>
double lockBlock(Shared* s, Lock lock) {
    s->sections = 0;
    const double ns = lock(s);
    return s->sections == kLockIterations ? ns : -1;
}

enum WakeSide { kOurs, kGlibc, kFloor, kWakeSides };
using PingPong = void (*)(Shared*, int, int);
constexpr PingPong kPingPongs[kWakeSides] = {pingPongOurs, pingPongGlibc, pingPongFloor};

// Waits for the child to reach `value` in `word`; false when it ended first.
bool childReached(const int* word, int value, pid_t child) {
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) != value) {
        siginfo_t info{};
        if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == child) return false;
        sched_yield();
    }
    return true;
}

// One round of the wake: one child process is the other side of every
// side's block, in `order`, so that all sides meet the same placement of the
// two processes on the machine's cores. Each side's time per round trip, in
// `times`; negative when the child failed or a turn went missing.
void wakeRound(Shared* s, const int order[kWakeSides], double times[kWakeSides]) {
    std::fill(times, times + kWakeSides, -1.0);
    s->sidesStarted = 0;
    s->sidesDone = 0;
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int k = 0; k < kWakeSides; ++k) {
            while (__atomic_load_n(&s->sidesStarted, __ATOMIC_ACQUIRE) != k + 1) sched_yield();
            kPingPongs[order[k]](s, 1, kRoundTrips);
            __atomic_store_n(&s->sidesDone, k + 1, __ATOMIC_RELEASE);
        }
        _exit(0);
    }
    double measured[kWakeSides];
    bool followed = true;
    for (int k = 0; k < kWakeSides && followed; ++k) {
        s->turn = 0;
        s->turns = 0;
        __atomic_store_n(&s->sidesStarted, k + 1, __ATOMIC_RELEASE);
        const auto began = Clock::now();
        kPingPongs[order[k]](s, 0, kRoundTrips);
        const auto elapsed = Clock::now() - began;
        followed = childReached(&s->sidesDone, k + 1, child) && s->turns == 2L * kRoundTrips;
        measured[order[k]] = nanosPer(elapsed, kRoundTrips);
    }
    if (!followed) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (followed && WIFEXITED(status) && WEXITSTATUS(status) == 0) std::copy(measured, measured + kWakeSides, times);
}

// The best round of each of the wake's three sides (negative when a round
// failed). The order turns every round and runs backwards every other one,
// so each side goes before and after each other one equally often.
struct WakeBlocks {
    double best[kWakeSides] = {};
};

WakeBlocks wakeBlocks(Shared* s) {
    std::vector<double> times[kWakeSides];
    for (int round = 0; round < kBlocks; ++round) {
        int order[kWakeSides];
        for (int k = 0; k < kWakeSides; ++k) {
            const int at = (round / 2 + k) % kWakeSides;
            order[k] = round % 2 ? kWakeSides - 1 - at : at;
        }
        double sides[kWakeSides];
        wakeRound(s, order, sides);
        for (int side = 0; side < kWakeSides; ++side) times[side].push_back(sides[side]);
    }
    WakeBlocks blocks;
    for (int side = 0; side < kWakeSides; ++side) {
        const bool failed = std::any_of(times[side].begin(), times[side].end(), [](double t) { return t < 0; });
        blocks.best[side] = failed ? -1 : *std::min_element(times[side].begin(), times[side].end());
    }
    return blocks;
}

}  // namespace

int main() {
    bench::Report report;
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        report.fail("no shared mapping");
        return report.exitCode();
    }
    auto* shared = new (memory) Shared();
    initGlibc(shared);

    // Blocks in nanoseconds per operation (best of the rounds).
    const bench::Blocks lock = bench::alternate(
        kBlocks, [&] { return lockBlock(shared, lockOurs); }, [&] { return lockBlock(shared, lockGlibc); });
    const WakeBlocks wake = wakeBlocks(shared);
    const double ours = wake.best[kOurs];
    const double glibc = wake.best[kGlibc];
    const double floor = wake.best[kFloor];
    const bool counted = lock.bestOurs() > 0 && lock.bestPeer() > 0 && ours > 0 && glibc > 0 && floor > 0;
    if (report.expect(counted, "a locked section or a turn went missing (or the other process failed)")) {
        report.compare("lock (uncontended lock and unlock) vs glibc", lock.bestOurs(), lock.bestPeer(), "ns",
                       lock.bestOurs() / lock.bestPeer(), bench::atMost(kTarget));
        printf("wake floor, bare atomics looking at a word the notifier bumps: %s ns (%sx glibc looking at the turn)\n",
               bench::number(floor).c_str(), bench::number(floor / glibc).c_str());
        if (!report.compare(
                "wake (notify-to-wake round trip between two processes) vs glibc looking as long before it sleeps",
                ours, glibc, "ns", ours / glibc, bench::atMost(kTarget))) {
            // Only a floor that misses too explains the miss.
            const bool outOfReach = !bench::atMost(kTarget).met(floor / glibc);
            report.reason(std::string(outOfReach ? "out of reach on this machine now: " : "NOT explained: ") +
                          "a condition's waiter reads its turn only under the mutex, so it learns of the notification "
                          "from a word of the condition's, one more line between the processes: that hand-off in bare "
                          "atomics (a word the notifier bumps, a mutex word, no sleeping) takes " +
                          bench::number(floor) + " ns, " + bench::number(floor / glibc) +
                          "x glibc looking at the turn (ours is " + bench::number(ours / floor) + "x it)");
        }
    }
    munmap(memory, sizeof(Shared));
    return report.exitCode();
}
