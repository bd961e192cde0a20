/* Frame timing of the LED controller's animation engine.
 *
 * The engine runs an animation of one long frame; then a looping animation
 * of 10 ms frames is asked to start at one moment, and from that same
 * moment a thread of this process runs the floor: a bare clock_nanosleep
 * loop on an absolute 10 ms schedule that writes an entry like the HAL's
 * each round. Both run in one window of the machine: period i is due at
 * the start plus i periods, the loop's half a period later (so that the
 * two never wake at one moment and delay one another). Each period
 * is as late as the first frame (round) at or after its due time, so every
 * late frame counts once as late, a frame the engine skipped makes its
 * period as late as the frame that came next, and a period left without
 * any frame is as late as the end of the run. The periods come in 9 blocks
 * of 150; each side's figure is the median over the blocks of the block's
 * p99. The engine's start (its first frame after the request) and each
 * side's p50 and p99 over the whole window are printed beside it.
 * Target: the engine's figure at most 2x the loop's.
 *
 * Runs on its own temporary device root, in memory where the machine has
 * one. */
#include <port/led/led_recording.h>
#include <ujo_log.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Leds.h"
#include "bench/report.h"
#include "bench/timing.h"

namespace {

constexpr int64_t kPeriodNs = 10 * 1000 * 1000;
constexpr int kBlocks = 9;
constexpr int kBlockPeriods = 150;
// The loop's rounds fall between the engine's frames: two threads woken at
// one moment share a processor, and the first to run delays the other.
constexpr int64_t kLoopOffsetNs = kPeriodNs / 2;
// The blocks' periods, the loop's offset and one more period for the last
// to be acted on.
constexpr auto kPlay = std::chrono::nanoseconds((kBlocks * kBlockPeriods + 2) * kPeriodNs);
constexpr double kTarget = 2.0;
constexpr std::chrono::milliseconds kEngineStartLimit{10000};
constexpr const char* kMemoryFolder = "/dev/shm";
// A HAL entry for the 12-LED ring: time, count, 5 bytes per LED.
constexpr size_t kEntryBytes = 8 + 1 + 12 * 5;
constexpr const char* kLoopFile = "/data/ledhal/loop";

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentileUs(const std::vector<int64_t>& values, double p) {
    return bench::percentile(std::vector<double>(values.begin(), values.end()), p) / 1000.0;
}

// The p99 of each block of periods, the median over the blocks: a burst of
// the machine's load falls into one block, not all.
double blockP99MedianUs(const std::vector<int64_t>& late) {
    std::vector<double> blocks;
    for (size_t at = 0; at + kBlockPeriods <= late.size(); at += kBlockPeriods)
        blocks.push_back(percentileUs({late.begin() + at, late.begin() + at + kBlockPeriods}, 0.99));
    return bench::median(blocks);
}

// Lateness of periods 1 to kBlocks * kBlockPeriods, period i due at
// `start` + i periods: from its due time to the first of `times`
// (ascending) at or after it; with none, to `closed`, when the side was
// stopped.
std::vector<int64_t> periodLateness(const std::vector<int64_t>& times, int64_t start, int64_t closed) {
    std::vector<int64_t> late;
    for (int64_t i = 1; i <= int64_t(kBlocks) * kBlockPeriods; ++i) {
        const int64_t due = start + i * kPeriodNs;
        const auto first = std::lower_bound(times.begin(), times.end(), due);
        late.push_back((first == times.end() ? closed : *first) - due);
    }
    return late;
}

// The times of the frames written from `from` on.
std::vector<int64_t> frameTimes(const std::vector<port::led::RecordedFrame>& frames, int64_t from) {
    std::vector<int64_t> times;
    for (const auto& frame : frames)
        if (frame.timeNs >= from) times.push_back(frame.timeNs);
    return times;
}

// Waits up to `limit` for the engine's first frame: its thread is then in
// its loop, as a running daemon's is when an animation is asked for.
bool engineShowed(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (port::led::readRecording().empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The bare loop's side of the run: the time each round woke, and whether
// every round's entry was written.
struct LoopRun {
    std::vector<int64_t> wakes;
    bool written = true;
};

// The bare loop from `start` until `stop`, round i due at `start` + i
// periods (a late round is followed at once by the rounds due meanwhile);
// each round appends to `file` an entry the size of the HAL's for the ring,
// as the engine's frames are.
LoopRun runLoop(int64_t start, const std::atomic<bool>& stop, const std::string& file) {
    LoopRun run;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        run.written = false;
        return run;
    }
    std::vector<uint8_t> entry(kEntryBytes);
    for (int64_t due = start + kPeriodNs; !stop; due += kPeriodNs) {
        timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {}
        const int64_t woke = monotonicNs();
        run.wakes.push_back(woke);
        std::memcpy(entry.data(), &woke, sizeof(woke));
        if (write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) run.written = false;
    }
    close(fd);
    return run;
}

struct Window {
    int64_t start;   // the animation was asked for
    int64_t end;     // both sides were asked to stop
    int64_t closed;  // both sides were stopped
};

void reportLateness(bench::Report& report, const std::vector<int64_t>& frames, const std::vector<int64_t>& wakes,
                    const Window& w) {
    // The last period counted, and one more for either side to act on it.
    const int64_t played = w.start + kLoopOffsetNs + (int64_t(kBlocks) * kBlockPeriods + 1) * kPeriodNs;
    if (!report.expect(w.end >= played, "the window was not played through")) return;
    const auto engine = periodLateness(frames, w.start, w.closed);
    const auto loop = periodLateness(wakes, w.start + kLoopOffsetNs, w.closed);
    std::printf(
        "glowctl: first frame %.1f us after the request, %zu frames; over %zu periods lateness p50 %.1f us, "
        "p99 %.1f us\n",
        (frames.front() - w.start) / 1000.0, frames.size(), engine.size(), percentileUs(engine, 0.5),
        percentileUs(engine, 0.99));
    std::printf("clock_nanosleep loop (%zu rounds in the same window): p50 %.1f us, p99 %.1f us\n", wakes.size(),
                percentileUs(loop, 0.5), percentileUs(loop, 0.99));
    const double engine99 = blockP99MedianUs(engine), loop99 = blockP99MedianUs(loop);
    report.compare("glowctl frame lateness p99, 10 ms frames, median of " + std::to_string(kBlocks) +
                       " blocks (a clock_nanosleep loop in the same window as peer)",
                   engine99, loop99, "us", engine99 / loop99, bench::atMost(kTarget));
}

bool writeFile(const std::string& path, const std::string& text) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// The device root: in memory where the machine has it. The LED HAL
// stand-in appends every frame to a recording file, and on a disk shared
// with other work those appends stall for milliseconds now and then,
// which a device's LED driver does not; the loop writes its rounds there
// as well.
std::string makeRoot() {
    struct stat memory {};
    const bool inMemory =
        stat(kMemoryFolder, &memory) == 0 && S_ISDIR(memory.st_mode) && access(kMemoryFolder, W_OK) == 0;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = inMemory ? kMemoryFolder : (tmp && *tmp ? tmp : "/tmp");
    pattern += "/glowbenchXXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

int finish(const bench::Report& report, const std::string& root) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return report.exitCode();
}

}  // namespace

int main() {
    const std::string base = makeRoot();
    if (base.empty()) return 1;
    setenv("PORT_ROOT", base.c_str(), 1);
    ujoLog_setLevel(5);
    bench::Report report;
    if (!writeFile(base + "/system/etc/led-resources/glowres_ring.json",
                   R"({"animations": {"tick": {"loop": true, "frames": [{"ms": 10, "fill": "ff0000"}]},
                                       "hold": {"loop": true, "frames": [{"ms": 60000, "fill": "0000ff"}]}}})") ||
        !writeFile(base + "/data/ledhal/.keep", "")) {
        report.fail("cannot write the device root " + base);
        return finish(report, base);
    }
    std::vector<int64_t> frames;
    LoopRun loop;
    int64_t start = 0, end = 0, closed = 0;
    int started = -1;
    {
        corvane::Leds leds("ring", "persist.ledbrightness.bench");
        leds.init(true);
        if (!report.expect(leds.updateActiveAnimations({"hold"}) == 0 && engineShowed(kEngineStartLimit),
                           "the engine did not show its first animation")) {
            return finish(report, base);
        }
        std::atomic<bool> stop{false};
        std::promise<int64_t> began;
        std::thread floor([&] { loop = runLoop(began.get_future().get() + kLoopOffsetNs, stop, base + kLoopFile); });
        start = monotonicNs();
        started = leds.updateActiveAnimations({"tick"});
        began.set_value(start);
        std::this_thread::sleep_for(kPlay);
        end = monotonicNs();
        leds.stopAnimationThreads();
        stop = true;
        floor.join();
        closed = monotonicNs();
        frames = frameTimes(port::led::readRecording(), start);
    }
    const bool ran = report.expect(started == 0 && !frames.empty(),
                                   "the engine did not start the animation (" + std::to_string(started) + ")") &&
                     report.expect(loop.written, "the loop could not write its rounds");
    if (ran) reportLateness(report, frames, loop.wakes, Window{start, end, closed});
    return finish(report, base);
}
