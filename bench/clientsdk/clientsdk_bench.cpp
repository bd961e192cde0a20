/* The 4-byte shared-stream primitives beside glibc's process-shared
 * pthread_mutex_t / pthread_cond_t, in the same run:
 *   lock      uncontended lock and unlock, one thread;
 *   wake      a notify-to-wake round trip between two processes: each side
 *             waits for its turn, flips it and notifies the other; glibc's
 *             side waits as ours does, looking for its turn a short while
 *             with the mutex released before it sleeps.
 * Both pairs live in one shared anonymous mapping. Blocks of each kind
 * alternate, the side that goes first changing every round, and the best
 * block counts, to keep machine noise out of the ratio. Every locked section
 * and every turn is counted, and the counts must be what both sides did. Target: ours at most 1.5x glibc's time on both, in a release
 * build (the sanitizers instrument our code but not glibc's). */
#include <pthread.h>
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
    alignas(64) int turn = 0;  // 1: the child's turn, 0: the parent's
    int stop = 0;
    long sections = 0;  // counted under the mutex
    long turns = 0;     // turns handed over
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

// Times `rounds` round trips with a child process as the other side; a
// negative time when the child failed or a turn went missing.
template <typename PingPong>
double roundTrip(Shared* s, PingPong pingPong) {
    s->turn = 0;
    s->turns = 0;
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pingPong(s, 1, kRoundTrips);
        _exit(0);
    }
    const auto began = Clock::now();
    pingPong(s, 0, kRoundTrips);
    const auto elapsed = Clock::now() - began;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || s->turns != 2L * kRoundTrips) return -1;
    return nanosPer(elapsed, kRoundTrips);
}

template <typename Lock>
double lockBlock(Shared* s, Lock lock) {
    s->sections = 0;
    const double ns = lock(s);
    return s->sections == kLockIterations ? ns : -1;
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
    const bench::Blocks wake = bench::alternate(
        kBlocks, [&] { return roundTrip(shared, pingPongOurs); }, [&] { return roundTrip(shared, pingPongGlibc); });
    const bool counted = lock.bestOurs() > 0 && lock.bestPeer() > 0 && wake.bestOurs() > 0 && wake.bestPeer() > 0;
    if (report.expect(counted, "a locked section or a turn went missing (or the other process failed)")) {
        report.compare("lock (uncontended lock and unlock) vs glibc", lock.bestOurs(), lock.bestPeer(), "ns",
                       lock.bestOurs() / lock.bestPeer(), bench::atMost(kTarget));
        report.compare("wake (notify-to-wake round trip between two processes) vs glibc looking as long before it sleeps", wake.bestOurs(),
                       wake.bestPeer(), "ns", wake.bestOurs() / wake.bestPeer(), bench::atMost(kTarget));
    }
    munmap(memory, sizeof(Shared));
    return report.exitCode();
}
