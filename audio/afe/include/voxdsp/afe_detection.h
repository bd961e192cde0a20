// The front end's event detection around the tap detectors and the
// low-power sound detector: gating by the alarm states, tap reporting with
// its callback, the low-power state log and the LED ring indication.
#ifndef VOXDSP_AFE_DETECTION_H
#define VOXDSP_AFE_DETECTION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voxdsp/frame.h"
#include "voxdsp/tap_detector.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Three words: the tap kind (0 none, 1 single, 2 double) or -1 when results
// are not reported, then two words the tap path never writes.
struct TapDetectionResult {
    int32_t words[3] = {-1, 0, 0};
};

enum TapMode : int32_t { kTapMicOnly = 0, kTapWithReference = 1, kTapOnAecOutput = 2 };

class VOXDSP_API TapPath {
public:
    using Callback = std::function<void(int32_t)>;

    // `frameLength` samples per call in steps of the detector's frame
    // length; the listed channels feed the detector's two inputs.
    TapPath(std::unique_ptr<TapDetector> detector, int32_t frameLength, std::vector<int32_t> micChannels,
            std::vector<int32_t> auxChannels, int32_t mode);

    // The configuration word: enabled, externally controlled, version.
    void configure(bool enabled, bool externallyControlled, int32_t version, bool alarmRequired);
    bool enabled() const { return enabled_ && detector_ && detector_->configured(); }
    bool externallyControlled() const { return external_; }
    int32_t version() const { return version_; }
    int32_t mode() const { return mode_; }
    void setAlarm(bool flag) { inAlarm_ = flag; }
    void setMusicAlarm(bool flag) { inMusicAlarm_ = flag; }
    void setExternalState(bool flag) { externalState_ = flag; }

    // One frame through the gate; mode 1 needs the references.
    void process(const Frame<float> &mic, const Frame<float> *ref);
    // The microphone-only form for the AFE operation; returns frameLength.
    int32_t processMicOnly(const Frame<float> &mic);

    int registerCallback(const Callback &callback, int32_t *result);
    int unregisterCallback();
    void getResult(TapDetectionResult *out) const;
    void setHold(int32_t which, bool flag);
    bool hold(int32_t which) const { return hold_[which]; }
    TapDetector &detector() { return *detector_; }

private:
    bool gateOpen() const;
    void runBlocks(const Frame<float> &mic, const Frame<float> *ref);
    void removeEcho(const Frame<float> &ref, int32_t offset);
    void report(int32_t result);

    std::unique_ptr<TapDetector> detector_;
    int32_t frameLength_;
    int32_t blockLength_;
    std::vector<int32_t> micChannels_, auxChannels_;
    int32_t mode_;
    bool enabled_ = false, external_ = false, alarmRequired_ = false;
    int32_t version_ = 0;
    bool inAlarm_ = false, inMusicAlarm_ = false, externalState_ = false;
    bool initialised_ = false;
    bool hold_[2] = {false, false};
    Frame<float> micBlock_, auxBlock_, refBlock_;
    std::vector<std::vector<float>> echoHistory_;
    std::atomic<int32_t> result_{-1};
    Callback callback_;
    int32_t *storage_ = nullptr;
};

// Lights the LED ring off the audio thread: the newest requested state is
// written by a worker as twelve RGB triplets to the driver's frame file.
class VOXDSP_API LedRingIndicator {
public:
    static constexpr const char *kFramePath = "/sys/bus/i2c/devices/0-003f/frame";

    LedRingIndicator();
    ~LedRingIndicator();
    LedRingIndicator(const LedRingIndicator &) = delete;
    LedRingIndicator &operator=(const LedRingIndicator &) = delete;

    // Never blocks on the file: 1 shows green (high power), 0 red.
    void show(int32_t state);
    // The frame text for a state.
    static std::string frameText(int32_t state);
    uint64_t written() const { return written_; }
    // States asked for so far (at once, on the caller's thread).
    uint64_t requested() const { return requested_; }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    bool stop_ = false;
    int32_t pending_ = -1;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> requested_{0};
};

// The low-power state log of every microphone frame: changes of the
// detector's power state with their time, and the LED indication.
class VOXDSP_API LowPowerStateMonitor {
public:
    static constexpr int64_t kLedPeriodFrames = 30;

    // state: the detector's answer for this frame (1 high power, 0 low).
    void update(int32_t state, int64_t frameCounter, bool debugLed, bool diagnosticsRunning);
    static int32_t lastState();
    // Forgets the process-wide state (for a new front end in the same process).
    static void resetLastState();
    LedRingIndicator &led() { return led_; }

private:
    LedRingIndicator led_;
};

}  // namespace voxdsp

#endif
