// The FlexBF engine end to end on synthetic blocks: its start state, the
// silent-reference mask, the cleared low bins, bad samples, reset and the
// absence of heap traffic while processing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "flexbf/engine.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLEXBF_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLEXBF_UNDER_ASAN 1
#endif
#endif
#if defined(FLEXBF_UNDER_ASAN)
// The sanitizer runtime's allocation hooks (gcc ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#define FLEXBF_COUNT_ALLOCATIONS 1
#endif

namespace {

using flexbf::FlexBfEngine;

constexpr int kBlock = 512;

struct Signals {
    std::vector<float> mics = std::vector<float>(4 * kBlock), ref = std::vector<float>(kBlock);
    std::vector<float> out = std::vector<float>(kBlock), mask = std::vector<float>(128);
    std::mt19937 rng{11};

    void noise(float micScale, float refScale) {
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (float &x : mics) x = micScale * n(rng);
        for (float &x : ref) x = refScale * n(rng);
    }
    void run(FlexBfEngine &e) { e.processBlock(mics.data(), ref.data(), out.data(), mask.data()); }
};

double rms(const std::vector<float> &v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return std::sqrt(s / v.size());
}

std::unique_ptr<FlexBfEngine> freshEngine() {
    auto e = std::make_unique<FlexBfEngine>();
    e->construct();
    return e;
}

TEST(FlexBfEngine, ConstructsTheStartState) {
    FlexBfEngine &e = FlexBfEngine::instance();
    EXPECT_EQ(&e, &FlexBfEngine::instance());
    e.initialised = 1;
    e.echoGate.noiseSource.state[3] = 99;
    e.construct();
    EXPECT_EQ(e.initialised, 0);
    EXPECT_EQ(e.echoGate.noiseSource.state[3], 4u);
    EXPECT_EQ(e.inputLevel.high[0], -14.166667f);
    EXPECT_EQ(e.postFilter.gainEstimator.smoothing, 0.49182463f);
    EXPECT_EQ(e.echoCoupling.gainEstimator.smoothing, 0.032517552f);
    EXPECT_EQ(e.core.adaptEnabled, 1);
    EXPECT_NEAR(e.core.rtfTable[128 + 7].re, 1.0f, 1e-6f);
}

TEST(FlexBfEngine, SilentReferenceLeavesTheMaskAtOne) {
    auto e = freshEngine();
    Signals s;
    for (int blk = 0; blk < 4; ++blk) {
        s.noise(0.1f, 0.0f);
        s.run(*e);
        for (int k = 0; k < 128; ++k) ASSERT_EQ(s.mask[k], 1.0f) << blk << " " << k;
        for (float x : s.out) ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_GT(rms(s.out), 1e-4);  // speech-band noise passes
}

// A constant lives in bins 0 and 1 of the frames only, which are cleared.
TEST(FlexBfEngine, LowestBinsNeverReachTheOutput) {
    auto e = freshEngine();
    Signals s;
    for (int blk = 0; blk < 6; ++blk) {
        std::fill(s.mics.begin(), s.mics.end(), 0.3f);
        std::fill(s.ref.begin(), s.ref.end(), 0.0f);
        s.run(*e);
        if (blk < 2) continue;  // the start-up step has left the overlap by now
        EXPECT_LT(rms(s.out), 1e-6) << blk;
    }
}

TEST(FlexBfEngine, ResetRestartsOnlyTheDelayAligner) {
    auto e = freshEngine();
    e->reset();  // before any block: nothing has run, nothing changes
    EXPECT_EQ(e->delayAligner.initialised, 0);
    Signals s;
    s.noise(0.1f, 0.3f);
    s.run(*e);
    ASSERT_EQ(e->delayAligner.initialised, 1);
    const uint32_t seed = e->echoGate.noiseSource.state[0];
    const float gsc = e->core.gscFilter[4 * 128 + 40].re;
    e->delayAligner.powerTracker.est[0] = 5.0f;
    e->reset();
    EXPECT_EQ(e->delayAligner.powerTracker.est[0], 1e-7f);
    EXPECT_EQ(e->echoGate.noiseSource.state[0], seed);
    EXPECT_EQ(e->core.gscFilter[4 * 128 + 40].re, gsc);
}

// Non-finite samples enter as silence: the engine then runs exactly as if
// those samples had been zero, and stays finite.
TEST(FlexBfEngine, NonFiniteSamplesActAsSilence) {
    auto a = freshEngine(), b = freshEngine();
    Signals sa, sb;
    for (int blk = 0; blk < 5; ++blk) {
        sa.noise(0.1f, 0.3f);
        sb.mics = sa.mics;
        sb.ref = sa.ref;
        if (blk == 1) {
            const int at[] = {3, 600, 1500, 2047};
            sa.mics[at[0]] = NAN;
            sa.mics[at[1]] = INFINITY;
            sa.mics[at[2]] = -INFINITY;
            sa.ref[100] = NAN;
            for (int i : at) sb.mics[i] = 0.0f;
            sb.ref[100] = 0.0f;
        }
        sa.run(*a);
        sb.run(*b);
        ASSERT_EQ(sa.out, sb.out) << blk;
        ASSERT_EQ(sa.mask, sb.mask) << blk;
        for (float x : sa.out) ASSERT_TRUE(std::isfinite(x)) << blk;
    }
}

#ifdef FLEXBF_COUNT_ALLOCATIONS
// The hooks see every thread's allocations; only the thread that runs the
// engine counts (the port layer's own threads may allocate at any time).
std::atomic<int> allocations{0};
thread_local bool countsAllocations = false;
void countMalloc(const volatile void *, size_t) {
    if (countsAllocations) allocations.fetch_add(1);
}
void ignoreFree(const volatile void *) {}
// The sanitizer adds hooks to a short list and never takes one off: they are
// installed once for the process, so the test can be repeated.
bool installCountingHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, ignoreFree) != 0;
    return installed;
}
#endif

TEST(FlexBfEngine, ProcessingNeverTouchesTheHeap) {
#ifndef FLEXBF_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation hooks need the sanitizer runtime";
#else
    FlexBfEngine &e = FlexBfEngine::instance();
    e.construct();
    Signals s;
    s.noise(0.1f, 0.3f);
    s.run(e);  // first use of everything
    ASSERT_TRUE(installCountingHooks());
    countsAllocations = true;
    auto probe = std::make_unique<std::vector<float>>(100);  // the hook sees heap traffic
    ASSERT_GT(allocations.load(), 0);
    probe.reset();
    allocations = 0;
    for (int blk = 0; blk < 3; ++blk) e.processBlock(s.mics.data(), s.ref.data(), s.out.data(), s.mask.data());
    e.reset();
    countsAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
#endif
}

}  // namespace
