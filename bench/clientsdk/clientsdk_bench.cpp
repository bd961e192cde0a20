/* The 4-byte shared-stream primitives beside glibc's process-shared
 * pthread_mutex_t / pthread_cond_t, in the same run:
 *   lock      uncontended lock and unlock, one thread;
 *   wake      a notify-to-wake round trip between two processes: each side
 *             waits for its turn, flips it and notifies the other.
 * Both pairs live in one shared anonymous mapping. Blocks of each kind
 * alternate and the best block counts, to keep machine noise out of the
 * ratio. Target: ours at most 1.5x glibc's time on both, in a release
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

#include "clientsdk/Sds.h"

using orlinClientSDK::qvx_core::sds::PThreadConditionVariable;
using orlinClientSDK::qvx_core::sds::PThreadMutex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLockIterations = 2000000;
constexpr int kRoundTrips = 20000;
constexpr int kBlocks = 5;
constexpr double kTarget = 1.5;

struct Shared {
    PThreadMutex mutex;
    PThreadConditionVariable condition;
    pthread_mutex_t glibcMutex;
    pthread_cond_t glibcCondition;
    int turn = 0;  // 1: the child's turn, 0: the parent's
    int stop = 0;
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
        s->mutex.unlock();
    }
    return nanosPer(Clock::now() - began, kLockIterations);
}

double lockGlibc(Shared* s) {
    const auto began = Clock::now();
    for (int i = 0; i < kLockIterations; ++i) {
        pthread_mutex_lock(&s->glibcMutex);
        pthread_mutex_unlock(&s->glibcMutex);
    }
    return nanosPer(Clock::now() - began, kLockIterations);
}

// One side of the ping-pong: waits for `mine`, hands the turn over.
void pingPongOurs(Shared* s, int mine, int rounds) {
    std::unique_lock<PThreadMutex> lock(s->mutex);
    for (int i = 0; i < rounds; ++i) {
        s->condition.wait(lock, [&] { return s->turn == mine; });
        s->turn = 1 - mine;
        s->condition.notify_all();
    }
}

void pingPongGlibc(Shared* s, int mine, int rounds) {
    pthread_mutex_lock(&s->glibcMutex);
    for (int i = 0; i < rounds; ++i) {
        while (s->turn != mine) pthread_cond_wait(&s->glibcCondition, &s->glibcMutex);
        s->turn = 1 - mine;
        pthread_cond_broadcast(&s->glibcCondition);
    }
    pthread_mutex_unlock(&s->glibcMutex);
}

// Times `rounds` round trips with a child process as the other side.
template <typename PingPong>
double roundTrip(Shared* s, PingPong pingPong) {
    s->turn = 0;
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
    return nanosPer(elapsed, kRoundTrips);
}

bool report(const char* what, double ours, double glibc) {
    const double ratio = ours / glibc;
    const bool met = ratio <= kTarget;
    printf("%-6s ours %8.1f ns  glibc %8.1f ns  ratio %.2f (target <= %.1f) %s\n", what, ours, glibc, ratio, kTarget,
           met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main() {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    auto* shared = new (memory) Shared();
    initGlibc(shared);

    double bestLockOurs = 1e30, bestLockGlibc = 1e30, bestWakeOurs = 1e30, bestWakeGlibc = 1e30;
    for (int block = 0; block < kBlocks; ++block) {
        bestLockOurs = std::min(bestLockOurs, lockOurs(shared));
        bestLockGlibc = std::min(bestLockGlibc, lockGlibc(shared));
        bestWakeOurs = std::min(bestWakeOurs, roundTrip(shared, pingPongOurs));
        bestWakeGlibc = std::min(bestWakeGlibc, roundTrip(shared, pingPongGlibc));
    }
    const bool lockMet = report("lock", bestLockOurs, bestLockGlibc);
    const bool wakeMet = report("wake", bestWakeOurs, bestWakeGlibc);
    munmap(memory, sizeof(Shared));
    return lockMet && wakeMet ? 0 : 2;
}
