// Clock readings, the accumulating stopwatch, the interval timer and a few
// helpers the engine's processors share.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {
namespace util {

// (seconds, microseconds) read from the raw monotonic clock.
using TimevalPair = std::pair<int32_t, int32_t>;

RAVIX_API int64_t realtimeNowNsec();
RAVIX_API int64_t monotonicNowNsec();
// Thread CPU time; throws std::runtime_error "clock_gettime failed! ..." when unreadable.
RAVIX_API int64_t threadCpuTimeUsec();
RAVIX_API TimevalPair monotonicRawNow();
RAVIX_API TimevalPair timevalDifference(const TimevalPair& a, const TimevalPair& b);

// The engine's clock seam: components that act on elapsed time read the
// monotonic clock through it, so that tests can move time by hand.
class RAVIX_API SteadyClock {
 public:
  virtual ~SteadyClock();
  virtual int64_t nowNsec() const = 0;
  // The process's monotonic clock (steady_clock).
  static std::shared_ptr<const SteadyClock> system();
};

// Accumulates wall time (and optionally the owner thread's CPU time) over
// start/stop periods.
class RAVIX_API Stopwatch {
 public:
  explicit Stopwatch(bool startNow = false, bool measureCpu = false);
  void start();
  int stop();
  void update();
  uint64_t elapsedUsec();
  uint64_t elapsedMsec();
  uint64_t elapsedCpuUsec();
  uint64_t elapsedCpuMsec();
  uint64_t takeElapsedUsec();
  uint64_t takeElapsedCpuUsec();
  bool running() const { return running_; }

 private:
  bool running_ = false;
  bool measureCpu_ = false;
  int64_t startWallNs_ = 0;
  int64_t lastWallNs_ = 0;
  uint64_t elapsedWallUsec_ = 0;
  pthread_t owner_{};
  int64_t startCpuUsec_ = 0;
  int64_t lastCpuUsec_ = 0;
  uint64_t elapsedCpuUsec_ = 0;
};

// Interval timer over the steady clock and the thread CPU-time clock.
class RAVIX_API IntervalTimer {
 public:
  enum Mode : int32_t { WALL = 0, WALL_AND_CPU = 1, CPU_ONLY = 2 };
  explicit IntervalTimer(bool startNow = false);
  void setMode(Mode mode) { mode_ = mode; }
  void start();
  void stop();
  int64_t elapsedNsec() const;
  int64_t elapsedMsec() const;
  int64_t elapsedCpuNsec() const { return accumulatedCpuNs_; }

 private:
  bool measuresWall() const { return mode_ != CPU_ONLY; }
  bool measuresCpu() const { return mode_ != WALL; }

  bool running_ = false;
  bool stopped_ = false;
  Mode mode_ = WALL;
  std::chrono::steady_clock::time_point wallStart_{};
  std::chrono::steady_clock::time_point wallStop_{};
  int64_t accumulatedWallNs_ = 0;
  timespec cpuStart_{};
  timespec cpuStop_{};
  int64_t accumulatedCpuNs_ = 0;
};

// The bytes of a file, or of standard input for "-"; an unreadable file
// raises std::ios_base::failure.
RAVIX_API std::vector<char> readWholeFile(const std::string& path);

// Maps the dot product of two unit vectors from [-1, 1] to [0, 1].
RAVIX_API float similarityScore(const std::vector<float>& a, const std::vector<float>& b);

// Demangled type name in a malloc'ed string the caller frees.
RAVIX_API char* demangle(const char* raw);

}  // namespace util
}  // namespace ravix
