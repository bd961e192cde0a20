/*
 * Reads the POSIX clocks and builds two accumulating timers on them, beside helpers that read
 * whole inputs, score vectors and demangle names. Stopwatch folds the time since its last reading
 * into running totals whenever an elapsed value is asked for, so those getters change its state.
 * IntervalTimer instead keeps the ends of its latest span and adds that span to its total at the
 * next start. Neither timer locks its fields, so threads sharing one must synchronise themselves.
 * The standard input reader measures its idle limit with an IntervalTimer.
 */
#include "ravix/util/clocks.h"

#include <cxxabi.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ravix/util/logging.h"

namespace ravix {
namespace util {
namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerUsec = 1000;
constexpr int32_t kUsecPerSec = 1000000;
constexpr int kStdinIdleLimitMsec = 500;

int64_t readClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

timespec threadCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts;
}

// The nanosecond part may be negative and the sum still holds: from 1 s 900000000 ns to 2 s
// 100000000 ns gives 1000000000 - 800000000 = 200000000.
int64_t spanNs(const timespec& from, const timespec& to) {
  return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * kNsPerSec + (to.tv_nsec - from.tv_nsec);
}

// The zero timeout makes this a pure check that never waits. A hang-up counts as data so that the
// caller goes on to read and meets the end of input.
bool stdinHasData() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP));
}

// Polls so that a silent input cannot block for ever. Reading ends at end of input or a read
// error, at once when a terminal has nothing pending, or after 500 ms without data from anything
// else.
std::vector<char> readStandardInput() {
  std::string buffer;
  std::cin >> std::noskipws;
  const bool terminal = isatty(STDIN_FILENO) != 0;
  IntervalTimer idle(true);
  char chunk[4096];
  while (!std::cin.eof() && !std::cin.bad()) {
    if (stdinHasData()) {
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      // Each chunk restarts the idle limit, so it bounds the gap between chunks and not the whole
      // read.
      idle = IntervalTimer(true);
      continue;
    }
    if (terminal) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (idle.elapsedMsec() >= kStdinIdleLimitMsec) break;
  }
  return std::vector<char>(buffer.begin(), buffer.end());
}

}  // namespace

int64_t realtimeNowNsec() { return readClockNs(CLOCK_REALTIME); }
int64_t monotonicNowNsec() { return readClockNs(CLOCK_MONOTONIC); }

int64_t threadCpuTimeUsec() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
    throw std::runtime_error(std::string("clock_gettime failed! ") + std::strerror(errno));
  }
  return (static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec) / kNsPerUsec;
}

TimevalPair monotonicRawNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return {static_cast<int32_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / kNsPerUsec)};
}

TimevalPair timevalDifference(const TimevalPair& a, const TimevalPair& b) {
  TimevalPair d{a.first - b.first, a.second - b.second};
  // Borrows a second to keep microseconds in 0..999999: (5, 200000) minus (3, 700000) is first (2,
  // -500000), then (1, 500000). With a before b only the seconds are negative.
  if (d.second < 0) {
    d.second += kUsecPerSec;
    d.first -= 1;
  }
  return d;
}

Stopwatch::Stopwatch(bool startNow, bool measureCpu) : measureCpu_(measureCpu) {
  if (startNow) {
    start();
  } else if (measureCpu) {
    owner_ = pthread_self();
  }
}

void Stopwatch::start() {
  // Moving the last reading to now keeps the pause since a stop out of the total; the totals
  // themselves are not reset.
  startWallNs_ = lastWallNs_ = monotonicNowNsec();
  if (measureCpu_) {
    startCpuUsec_ = lastCpuUsec_ = threadCpuTimeUsec();
    owner_ = pthread_self();
  }
  running_ = true;
}

int Stopwatch::stop() {
  update();
  running_ = false;
  return 0;
}

void Stopwatch::update() {
  if (!running_) return;
  const int64_t now = monotonicNowNsec();
  elapsedWallUsec_ += static_cast<uint64_t>((now - lastWallNs_) / kNsPerUsec);
  lastWallNs_ = now;
  // The CPU clock read here is the calling thread's own, so another thread's reading cannot be set
  // against the owner's. Such a call leaves the last CPU reading alone, and the owner's next
  // update covers the whole span.
  if (measureCpu_ && sameThread(owner_, pthread_self())) {
    const int64_t cpu = threadCpuTimeUsec();
    elapsedCpuUsec_ += static_cast<uint64_t>(cpu - lastCpuUsec_);
    lastCpuUsec_ = cpu;
  }
}

uint64_t Stopwatch::elapsedUsec() {
  update();
  return elapsedWallUsec_;
}

uint64_t Stopwatch::elapsedMsec() { return elapsedUsec() / 1000; }

uint64_t Stopwatch::elapsedCpuUsec() {
  update();
  return elapsedCpuUsec_;
}

uint64_t Stopwatch::elapsedCpuMsec() { return elapsedCpuUsec() / 1000; }

uint64_t Stopwatch::takeElapsedUsec() {
  const uint64_t value = elapsedUsec();
  // Both totals restart together, so taking the wall time also discards the CPU time gathered so
  // far.
  elapsedWallUsec_ = elapsedCpuUsec_ = 0;
  return value;
}

uint64_t Stopwatch::takeElapsedCpuUsec() {
  const uint64_t value = elapsedCpuUsec();
  elapsedWallUsec_ = elapsedCpuUsec_ = 0;
  return value;
}

IntervalTimer::IntervalTimer(bool startNow) {
  if (startNow) start();
}

void IntervalTimer::start() {
  // The finished span is added here and not in stop(), because elapsedNsec() adds the latest span
  // itself and would otherwise count it twice.
  if (!running_ && stopped_) {
    if (measuresWall())
      accumulatedWallNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(wallStop_ - wallStart_).count();
    if (measuresCpu()) accumulatedCpuNs_ += spanNs(cpuStart_, cpuStop_);
  }
  running_ = true;
  if (measuresWall()) wallStart_ = std::chrono::steady_clock::now();
  if (measuresCpu()) cpuStart_ = threadCpuNow();
}

void IntervalTimer::stop() {
  if (!running_) throw std::runtime_error("Timer was not running, so cannot stop (already stopped!)");
  // The CPU clock is read first here and last in start(), so the CPU span lies within the wall
  // span.
  if (measuresCpu()) cpuStop_ = threadCpuNow();
  if (measuresWall()) wallStop_ = std::chrono::steady_clock::now();
  running_ = false;
  stopped_ = true;
}

int64_t IntervalTimer::elapsedNsec() const {
  if (mode_ == CPU_ONLY) return 0;
  // A timer that was never started has both time points at their equal defaults and yields 0.
  const auto end = running_ ? std::chrono::steady_clock::now() : wallStop_;
  return accumulatedWallNs_ + std::chrono::duration_cast<std::chrono::nanoseconds>(end - wallStart_).count();
}

int64_t IntervalTimer::elapsedMsec() const { return elapsedNsec() / 1000000; }

std::vector<char> readWholeFile(const std::string& path) {
  if (path == "-") return readStandardInput();
  std::ifstream in;
  // Set before the open, so that a failed open, seek or short read throws instead of returning
  // partial bytes.
  in.exceptions(std::ios::badbit | std::ios::failbit);
  in.open(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<size_t>(in.tellg());
  std::vector<char> bytes(size);
  in.seekg(0, std::ios::beg);
  if (size > 0) in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

float similarityScore(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) {
    std::ostringstream text;
    text << "Vector length mismatch. Vector 1 size is " << a.size() << " Vector 2 size is " << b.size();
    throw std::runtime_error(text.str());
  }
  float dot = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  // Equals (1 + dot) / 2: a dot of 1 gives 1, 0 gives 0.5 and -1 gives 0. Inputs are not
  // normalised here, so longer vectors can leave that range.
  return 1.0f + (1.0f - dot) * -0.5f;
}

SteadyClock::~SteadyClock() = default;

namespace {
class SystemSteadyClock : public SteadyClock {
 public:
  int64_t nowNsec() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
}  // namespace

std::shared_ptr<const SteadyClock> SteadyClock::system() {
  // Built on the first call and shared by every later one; the language makes this initialisation
  // thread-safe.
  static const std::shared_ptr<const SteadyClock> clock = std::make_shared<SystemSteadyClock>();
  return clock;
}

char* demangle(const char* raw) {
  // Each path returns malloc'ed memory, even for null or a name that does not demangle, so the
  // caller can free the result without checking which case it got.
  if (!raw) return strdup("");
  int status = 0;
  char* out = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  if (status == 0 && out) return out;
  std::free(out);
  return strdup(raw);
}

}  // namespace util
}  // namespace ravix
