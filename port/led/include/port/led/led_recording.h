// Reading the LED HAL's recording: every frame written, with its time.
#ifndef PORT_LED_LED_RECORDING_H
#define PORT_LED_LED_RECORDING_H

#include "ujohal_led.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace port {
namespace led {

struct RecordedFrame {
    int64_t timeNs = 0;  // CLOCK_MONOTONIC
    std::vector<ujoLedHal_state_t> leds;
};

// The recording's device path and host path.
constexpr const char *kRecordingPath = "/data/ledhal/frames";
UJOHAL_LED_EXPORT std::string recordingFile();

// Decodes recorded bytes; an entry cut short at the end (still being
// written) is left out.
UJOHAL_LED_EXPORT std::vector<RecordedFrame> decodeRecording(const uint8_t *data, size_t size);
// Reads and decodes the recording file (empty when there is none).
UJOHAL_LED_EXPORT std::vector<RecordedFrame> readRecording(const std::string &file = recordingFile());

// How many ujoLedHal_setMultiState calls wait for the hold to be lifted now
// (for tests that must know a writer is stuck before they look).
UJOHAL_LED_EXPORT int heldWriters();

}  // namespace led
}  // namespace port

#endif
