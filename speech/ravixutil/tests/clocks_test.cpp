/*
 * Exercises the timers, clock readings, similarity score, name demangling and file reading. The
 * timing tests sleep or burn CPU time for real and then check lower bounds, or compare with clock
 * readings taken around the call, so that a slow machine does not make them fail.
 */
#include "ravix/util/clocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "port/testing/temp_root.h"

namespace ravix {
namespace util {
namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(StopwatchTest, AccumulatesOnlyWhileRunning) {
  // Created with false, the watch stands still until start(), which is why an exact zero can be
  // expected.
  Stopwatch watch(false, true);
  EXPECT_EQ(watch.elapsedUsec(), 0u);
  watch.start();
  sleepMs(3);
  watch.stop();
  const uint64_t first = watch.elapsedUsec();
  EXPECT_GE(first, 3000u);
  sleepMs(3);
  // A stopped watch has to repeat its reading exactly, despite the sleep in between.
  EXPECT_EQ(watch.elapsedUsec(), first);
  watch.start();
  sleepMs(2);
  watch.stop();
  EXPECT_GE(watch.elapsedUsec(), first + 2000);
  EXPECT_EQ(watch.elapsedMsec(), watch.elapsedUsec() / 1000);
}

TEST(StopwatchTest, TakeClearsWallAndCpu) {
  Stopwatch watch(true, true);
  // volatile keeps the compiler from removing the loops, whose only purpose is to use CPU time.
  volatile double sink = 0;
  for (int i = 0; i < 200000; ++i) sink = sink + i;
  sleepMs(2);
  // After a take only what came after it counts: no more than the clocks
  // moved since just before the take, however long that was.
  const int64_t wallBefore = monotonicNowNsec();
  EXPECT_GE(watch.takeElapsedUsec(), 2000u);
  const uint64_t wallAfter = watch.elapsedUsec();
  EXPECT_LE(wallAfter, static_cast<uint64_t>((monotonicNowNsec() - wallBefore) / 1000));
  // Uses CPU time again, so the CPU reading is above zero even if the take before has reset it.
  for (int i = 0; i < 200000; ++i) sink = sink + i;
  const int64_t cpuBefore = threadCpuTimeUsec();
  EXPECT_GT(watch.takeElapsedCpuUsec(), 0u);
  const uint64_t cpuAfter = watch.elapsedCpuUsec();
  EXPECT_LE(cpuAfter, static_cast<uint64_t>(threadCpuTimeUsec() - cpuBefore));
}

TEST(StopwatchTest, OtherThreadsUpdateWallTimeOnly) {
  Stopwatch watch(true, true);
  const uint64_t cpuBefore = watch.elapsedCpuUsec();
  std::thread([&] {
    volatile double sink = 0;
    for (int i = 0; i < 2000000; ++i) sink = sink + i;
    watch.update();
  }).join();
  watch.stop();
  // This thread mostly waits in join while the worker computes. If the worker's CPU time were
  // counted, the growth could come close to the wall time.
  EXPECT_LT(watch.elapsedCpuUsec() - cpuBefore, watch.elapsedUsec());
}

TEST(ClockTest, TimevalDifferenceBorrows) {
  // 100 us is less than 900 us, so a second is borrowed: 1000100 - 900 = 999200 us and 5 - 1 - 3 =
  // 1 s.
  EXPECT_EQ(timevalDifference({5, 100}, {3, 900}), TimevalPair(1, 999200));
  EXPECT_EQ(timevalDifference({5, 900}, {3, 100}), TimevalPair(2, 800));
}

TEST(ClockTest, MonotonicClocksAdvance) {
  const int64_t a = monotonicNowNsec();
  const int64_t b = monotonicNowNsec();
  EXPECT_LE(a, b);
  // The bound is 1.6 billion seconds since the Unix epoch, which a clock counting from boot would
  // not reach.
  EXPECT_GT(realtimeNowNsec(), 1600000000LL * 1000000000LL);
  EXPECT_GE(threadCpuTimeUsec(), 0);
}

TEST(IntervalTimerTest, SumsAllRuns) {
  IntervalTimer timer(true);
  sleepMs(3);
  timer.stop();
  timer.start();
  sleepMs(2);
  timer.stop();
  const int64_t total = timer.elapsedMsec();
  // The sleeps of 3 and 2 ms add up; either may last longer, so only the lower bound is fixed.
  EXPECT_GE(total, 5);
  timer.start();
  sleepMs(2);
  // Read while the timer is still running, so the open run must be included in the sum.
  EXPECT_GE(timer.elapsedMsec(), total + 2);
}

TEST(IntervalTimerTest, StopWhenNotRunningThrows) {
  IntervalTimer never;
  EXPECT_THROW(never.stop(), std::runtime_error);
  IntervalTimer once(true);
  once.stop();
  try {
    once.stop();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Timer was not running, so cannot stop (already stopped!)");
  }
}

TEST(IntervalTimerTest, CpuOnlyModeReportsNoWallTime) {
  IntervalTimer timer;
  timer.setMode(IntervalTimer::CPU_ONLY);
  timer.start();
  timer.stop();
  EXPECT_EQ(timer.elapsedNsec(), 0);
}

// The expected values follow (dot product + 1) / 2: 1 gives 1, -1 gives 0 and 0 gives 0.5.
TEST(SimilarityTest, MapsDotProductToUnitRange) {
  EXPECT_FLOAT_EQ(similarityScore({1, 0}, {1, 0}), 1.0f);
  EXPECT_FLOAT_EQ(similarityScore({1, 0}, {-1, 0}), 0.0f);
  EXPECT_FLOAT_EQ(similarityScore({1, 0}, {0, 1}), 0.5f);
  try {
    similarityScore({1}, {1, 2});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Vector length mismatch. Vector 1 size is 1 Vector 2 size is 2");
  }
}

TEST(DemangleTest, NamesAndFallbacks) {
  auto check = [](const char* raw, const std::string& expected) {
    char* out = demangle(raw);
    EXPECT_EQ(std::string(out), expected);
    std::free(out);
  };
  // This spelling is that of libstdc++; another standard library may put an inline namespace into
  // the name.
  check(typeid(std::vector<int>).name(), "std::vector<int, std::allocator<int> >");
  check("not a mangled name", "not a mangled name");
  check(nullptr, "");
}

TEST(ReadWholeFileTest, ReadsBytesAndFailsOnMissingFile) {
  port::testing::TempRoot root;
  // The explicit length keeps the zero byte; without it the string would end after "a".
  const std::string path = root.writeFile("blob.bin", std::string("a\0b\n", 4));
  const auto bytes = readWholeFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("a\0b\n", 4));
  EXPECT_TRUE(readWholeFile(root.writeFile("empty", "")).empty());
  EXPECT_THROW(readWholeFile(root.at("missing")), std::ios_base::failure);
}

}  // namespace
}  // namespace util
}  // namespace ravix
