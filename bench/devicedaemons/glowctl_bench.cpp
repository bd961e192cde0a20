/* Frame timing of the LED controller's animation engine.
 *
 * A looping animation of 10 ms frames plays for a few seconds on the LED
 * HAL stand-in; each recorded frame's lateness against its due time (the
 * first frame's time plus a whole number of periods, the schedule moved back
 * to the earliest frame when one came before it; a skipped period moves the
 * due time on) is set beside a bare clock_nanosleep loop on the same
 * absolute schedule in the same run, the timer floor.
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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Leds.h"

namespace {

constexpr int64_t kPeriodNs = 10 * 1000 * 1000;
constexpr auto kPlay = std::chrono::seconds(3);
constexpr int kLoopRounds = 300;
constexpr double kTarget = 2.0;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return static_cast<double>(values[index]) / 1000.0;
}

// Lateness of each recorded frame; `skipped` counts periods with no frame.
std::vector<int64_t> engineLateness(const std::vector<port::led::RecordedFrame>& frames, int64_t* skipped) {
    std::vector<int64_t> late;
    *skipped = 0;
    if (frames.empty()) return late;
    const int64_t start = frames.front().timeNs;
    int64_t slot = 0;
    for (size_t k = 1; k < frames.size(); ++k) {
        const int64_t floorSlot = (frames[k].timeNs - start) / kPeriodNs;
        const int64_t next = std::max(slot + 1, floorSlot);
        *skipped += next - slot - 1;
        slot = next;
        late.push_back(frames[k].timeNs - (start + slot * kPeriodNs));
    }
    // The first frame's write comes a little after the time the engine
    // scheduled from; the earliest frame stands for the schedule instead.
    const int64_t earliest = late.empty() ? 0 : *std::min_element(late.begin(), late.end());
    for (auto& value : late) value -= std::min<int64_t>(earliest, 0);
    return late;
}

std::vector<int64_t> loopLateness() {
    std::vector<int64_t> late;
    const int64_t start = monotonicNs() + kPeriodNs;
    for (int i = 0; i < kLoopRounds; ++i) {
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

    std::vector<port::led::RecordedFrame> frames;
    {
        corvane::Leds leds("ring", "persist.ledbrightness.bench");
        leds.init(true);
        leds.updateActiveAnimations({"tick"});
        std::this_thread::sleep_for(kPlay);
        leds.stopAnimationThreads();
        frames = port::led::readRecording();
    }
    int64_t skipped = 0;
    const auto engine = engineLateness(frames, &skipped);
    const auto loop = loopLateness();
    const double engine99 = percentile(engine, 0.99);
    const double loop99 = percentile(loop, 0.99);
    std::printf("glowctl frame lateness (10 ms frames, %zu frames, %lld periods skipped): p50 %.1f us, p99 %.1f us\n",
                engine.size(), static_cast<long long>(skipped), percentile(engine, 0.5), engine99);
    std::printf("clock_nanosleep loop lateness (%zu rounds): p50 %.1f us, p99 %.1f us\n", loop.size(),
                percentile(loop, 0.5), loop99);
    const double ratio = loop99 > 0 ? engine99 / loop99 : 0.0;
    std::printf("glowctl p99 / loop p99: %.2fx (target at most %.1fx: %s)\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "missed");
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return 0;
}
