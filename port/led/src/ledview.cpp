// ledview: shows the LED HAL's recording in a terminal, one line per frame:
// its time since the first frame and each LED as a coloured block.
//
//   ledview [recording file] [--follow]
//
// Without a file the device's recording is read. With --follow it keeps
// showing frames as they are written, until interrupted.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "port/led/led_recording.h"

namespace {

constexpr auto kFollowPoll = std::chrono::milliseconds(50);

void printFrame(const port::led::RecordedFrame &frame, int64_t originNs) {
    std::printf("%10.3f ms b%-3u ", static_cast<double>(frame.timeNs - originNs) / 1e6,
                frame.leds.empty() ? 0u : frame.leds[0].brightness);
    for (const auto &led : frame.leds) {
        if (led.state == 0) {
            std::printf("  ");
            continue;
        }
        std::printf("\x1b[38;2;%u;%u;%um\u2588\u2588\x1b[0m", led.red, led.green, led.blue);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::string file;
    bool follow = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--follow") == 0) {
            follow = true;
        } else if (file.empty()) {
            file = argv[i];
        } else {
            std::fprintf(stderr, "usage: ledview [recording file] [--follow]\n");
            return 2;
        }
    }
    if (file.empty()) file = port::led::recordingFile();
    if (!follow && ::access(file.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "ledview: cannot read %s\n", file.c_str());
        return 1;
    }
    size_t shown = 0;
    int64_t origin = 0;
    for (;;) {
        const auto frames = port::led::readRecording(file);
        if (shown == 0 && !frames.empty()) origin = frames.front().timeNs;
        for (; shown < frames.size(); ++shown) printFrame(frames[shown], origin);
        if (!follow) return 0;
        std::this_thread::sleep_for(kFollowPoll);
    }
}
