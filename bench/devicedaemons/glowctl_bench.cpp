/* Frame timing of the LED controller's animation engine.
 *
 * A looping animation of 10 ms frames plays for a few seconds on the LED
 * HAL stand-in; meanwhile a thread of this process runs a bare
 * clock_nanosleep loop on an absolute 10 ms schedule, the timer floor, so
 * both see the same window of the machine. Every period of the window
 * counts on both sides: period i is due at the first frame's (round's) time
 * plus i periods, and is as late as the first frame (round) from its due
 * time on. The loop runs a late round and then catches up with rounds due
 * in the past; the engine skips the frames whose time has passed, so a
 * period whose frame it skipped is as late as the frame that came next.
 * Target: p99 lateness at most 2x the loop's.
 *
 * Runs on its own temporary device root. */
#include <port/led/led_recording.h>
#include <ujo_log.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Leds.h"
#include "bench/report.h"
#include "bench/timing.h"

namespace {

constexpr int64_t kPeriodNs = 10 * 1000 * 1000;
constexpr auto kPlay = std::chrono::seconds(3);
constexpr double kTarget = 2.0;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentileUs(const std::vector<int64_t>& values, double p) {
    return bench::percentile(std::vector<double>(values.begin(), values.end()), p) / 1000.0;
}

// Lateness of every period of the engine's window after the first frame:
// from its due time to the first frame written for it (one written up to
// half a period early counts as its own, the engine's schedule being
// corrected by its drift). Frames come in time order.
std::vector<int64_t> engineLateness(const std::vector<port::led::RecordedFrame>& frames) {
    std::vector<int64_t> late;
    if (frames.empty()) return late;
    const int64_t first = frames.front().timeNs;
    const int64_t periods = (frames.back().timeNs - first) / kPeriodNs;
    auto next = frames.begin();
    for (int64_t i = 1; i <= periods; ++i) {
        const int64_t due = first + i * kPeriodNs;
        while (next != frames.end() && next->timeNs < due - kPeriodNs / 2) ++next;
        late.push_back(next->timeNs - due);
    }
    return late;
}

// The bare loop until `stop`, each round due one period after the last's
// due time.
std::vector<int64_t> loopLateness(const std::atomic<bool>& stop) {
    std::vector<int64_t> late;
    const int64_t start = monotonicNs() + kPeriodNs;
    for (int64_t i = 0; !stop; ++i) {
        const int64_t due = start + i * kPeriodNs;
        timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        late.push_back(monotonicNs() - due);
    }
    return late;
}

bool writeFile(const std::string& path, const std::string& text) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main() {
    char root[] = "/tmp/glowbenchXXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    setenv("PORT_ROOT", root, 1);
    ujoLog_setLevel(5);
    const std::string base = root;
    if (!writeFile(base + "/system/etc/led-resources/glowres_ring.json",
                   R"({"animations": {"tick": {"loop": true, "frames": [{"ms": 10, "fill": "ff0000"}]}}})") ||
        !writeFile(base + "/data/ledhal/.keep", "")) {
        return 1;
    }

    bench::Report report;
    std::vector<port::led::RecordedFrame> frames;
    std::vector<int64_t> loop;
    {
        corvane::Leds leds("ring", "persist.ledbrightness.bench");
        leds.init(true);
        std::atomic<bool> stop{false};
        std::thread floor([&] { loop = loopLateness(stop); });
        leds.updateActiveAnimations({"tick"});
        std::this_thread::sleep_for(kPlay);
        leds.stopAnimationThreads();
        stop = true;
        floor.join();
        frames = port::led::readRecording();
    }
    const auto engine = engineLateness(frames);
    std::printf("glowctl: %zu frames over %zu periods; lateness p50 %.1f us, p99 %.1f us\n", frames.size(),
                engine.size(), percentileUs(engine, 0.5), percentileUs(engine, 0.99));
    std::printf("clock_nanosleep loop (%zu rounds in the same window): p50 %.1f us, p99 %.1f us\n", loop.size(),
                percentileUs(loop, 0.5), percentileUs(loop, 0.99));
    const auto playedPeriods = static_cast<size_t>(std::chrono::nanoseconds(kPlay).count() / kPeriodNs);
    if (report.expect(engine.size() >= playedPeriods / 2 && loop.size() >= playedPeriods / 2,
                      "the engine or the loop did not run through the window")) {
        const double engine99 = percentileUs(engine, 0.99), loop99 = percentileUs(loop, 0.99);
        report.compare("glowctl frame lateness p99, 10 ms frames (a clock_nanosleep loop in the same window as peer)",
                       engine99, loop99, "us", engine99 / loop99, bench::atMost(kTarget));
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return report.exitCode();
}
