#include "voxdsp/afe_detection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {

// --- Taps -------------------------------------------------------------------

TapPath::TapPath(std::unique_ptr<TapDetector> detector, int32_t frameLength, std::vector<int32_t> micChannels,
                 std::vector<int32_t> auxChannels, int32_t mode)
    : detector_(std::move(detector)), frameLength_(frameLength),
      blockLength_(detector_ ? detector_->frameLength() : 0), micChannels_(std::move(micChannels)),
      auxChannels_(std::move(auxChannels)), mode_(mode) {
    const int32_t block = std::max(blockLength_, 1);
    micBlock_ = Frame<float>(std::max(static_cast<int32_t>(micChannels_.size()), 1), block);
    auxBlock_ = Frame<float>(std::max(static_cast<int32_t>(auxChannels_.size()), 1), block);
    if (detector_) echoHistory_.resize(micChannels_.size());
    for (size_t m = 0; m < echoHistory_.size() && m < detector_->echoFilters().size(); ++m)
        echoHistory_[m].assign(detector_->echoFilters()[m].size(), 0.0f);
}

void TapPath::configure(bool enabled, bool externallyControlled, int32_t version, bool alarmRequired) {
    enabled_ = enabled;
    external_ = externallyControlled;
    version_ = version;
    alarmRequired_ = alarmRequired;
}

bool TapPath::gateOpen() const {
    if (!enabled()) return false;
    const bool allowed = external_ ? externalState_ : (inAlarm_ || inMusicAlarm_);
    return allowed || !alarmRequired_;
}

void TapPath::process(const Frame<float> &mic, const Frame<float> *ref) {
    if (!gateOpen()) {
        initialised_ = false;
        return;
    }
    if (!initialised_) {
        detector_->reset();
        afeLog("tap_detection_reset");
        initialised_ = true;
    }
    runBlocks(mic, mode_ == kTapWithReference ? ref : nullptr);
}

int32_t TapPath::processMicOnly(const Frame<float> &mic) {
    if (!gateOpen()) {
        initialised_ = false;
        return frameLength_;
    }
    if (!initialised_) {
        detector_->reset();
        afeLog("tap_detection_reset");
        initialised_ = true;
    }
    runBlocks(mic, nullptr);
    return frameLength_;
}

void TapPath::runBlocks(const Frame<float> &mic, const Frame<float> *ref) {
    if (ref != nullptr && ref->length != mic.length) {
        afeLog("Tap Detector: Frame lengths of mic (%d) and ref (%d) do not match!\n", mic.length, ref->length);
        return;
    }
    const int32_t length = std::min(frameLength_, mic.length);
    for (int32_t offset = 0; offset + blockLength_ <= length && blockLength_ > 0; offset += blockLength_) {
        for (size_t c = 0; c < micChannels_.size(); ++c)
            for (int32_t j = 0; j < blockLength_; ++j)
                micBlock_.at(static_cast<int32_t>(c), j) = micChannels_[c] < mic.channels
                                                               ? mic.at(micChannels_[c], offset + j)
                                                               : 0.0f;
        for (size_t c = 0; c < auxChannels_.size(); ++c)
            for (int32_t j = 0; j < blockLength_; ++j)
                auxBlock_.at(static_cast<int32_t>(c), j) = auxChannels_[c] < mic.channels
                                                               ? mic.at(auxChannels_[c], offset + j)
                                                               : 0.0f;
        if (ref != nullptr) removeEcho(*ref, offset);
        const int32_t decision = detector_->detectTap(micBlock_, auxBlock_);
        int32_t result = detector_->track(decision, ref == nullptr);
        report(result);
    }
}

// The reference channels' mean through each tap microphone's echo filter,
// subtracted from that microphone's block.
void TapPath::removeEcho(const Frame<float> &ref, int32_t offset) {
    const auto &filters = detector_->echoFilters();
    for (int32_t j = 0; j < blockLength_; ++j) {
        float mixed = 0.0f;
        for (int32_t c = 0; c < ref.channels; ++c) mixed += ref.at(c, offset + j);
        mixed = ref.channels > 0 ? mixed / static_cast<float>(ref.channels) : 0.0f;
        for (size_t m = 0; m < echoHistory_.size() && m < filters.size(); ++m) {
            std::vector<float> &h = echoHistory_[m];
            const std::vector<float> &taps = filters[m];
            if (taps.empty()) continue;
            std::copy_backward(h.begin(), h.end() - 1, h.end());
            h[0] = mixed;
            float echo = 0.0f;
            for (size_t t = 0; t < taps.size(); ++t) echo += taps[t] * h[t];
            micBlock_.at(static_cast<int32_t>(m), j) -= echo;
        }
    }
}

void TapPath::report(int32_t result) {
    const bool reportEnabled = inAlarm_ || inMusicAlarm_ || !detector_->onlyInAlarmMode();
    result_.store(reportEnabled ? result : -1);
    if (!reportEnabled || (result != 1 && result != 2)) return;
    afeLog(result == 1 ? "Tap Detector: SINGLE TAP detected\n" : "Tap Detector: DOUBLE TAP detected\n");
    detector_->printStates();
    if (!callback_) return;
    afeLog("Tap Detected: invoking callback\n");
    if (storage_ != nullptr) {
        TapDetectionResult record;
        getResult(&record);
        std::memcpy(storage_, record.words, sizeof record.words);
    }
    callback_(result);
}

int TapPath::registerCallback(const Callback &callback, int32_t *result) {
    if (!enabled()) return 0;
    if (!callback) {
        afeLog("Tap Detect API: Undefined callback!\n");
        return 0;
    }
    if (result == nullptr) {
        afeLog("Tap Detect API: Bad pointer to result!\n");
        return 0;
    }
    callback_ = callback;
    storage_ = result;
    afeLog("Tap Detect API: Registered callback and result storage.\n");
    return 1;
}

int TapPath::unregisterCallback() {
    if (!enabled()) return 0;
    callback_ = nullptr;
    storage_ = nullptr;
    return 1;
}

void TapPath::getResult(TapDetectionResult *out) const {
    if (out == nullptr) return;
    *out = TapDetectionResult();
    out->words[0] = enabled() ? result_.load() : -1;
}

void TapPath::setHold(int32_t which, bool flag) {
    if (!enabled() || which < 0 || which > 1) return;
    hold_[which] = flag;
    detector_->events().setHold(which, flag);
}

// --- LED ring ---------------------------------------------------------------

namespace {
constexpr int32_t kLedCount = 12;
constexpr const char *kRed = "FF0000";
constexpr const char *kGreen = "00FF00";
}  // namespace

LedRingIndicator::LedRingIndicator() = default;

LedRingIndicator::~LedRingIndicator() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::string LedRingIndicator::frameText(int32_t state) {
    std::string text;
    for (int32_t i = 0; i < kLedCount; ++i) text += state == 1 ? kGreen : kRed;
    return text + "\n";
}

void LedRingIndicator::show(int32_t state) {
    ++requested_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = state == 1 ? 1 : 0;
        if (!worker_.joinable()) worker_ = std::thread(&LedRingIndicator::run, this);
    }
    wake_.notify_one();
}

void LedRingIndicator::run() {
    const std::string path = port::path(kFramePath);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || pending_ >= 0; });
        if (stop_) return;
        const int32_t state = pending_;
        pending_ = -1;
        lock.unlock();
        // The driver's attribute file exists or the ring is absent: never
        // create it, never follow a link.
        const std::string text = frameText(state);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        const bool ok = fd >= 0 && port::writeAll(fd, text.data(), text.size());
        if (fd >= 0) ::close(fd);
        if (!ok) afeLog("Error executing system command to light up LEDs\n");
        ++written_;
        lock.lock();
    }
}

// --- Low-power state --------------------------------------------------------

namespace {
// One value for the whole process, as the service keeps it.
std::atomic<int32_t> g_lastPowerState{0};
std::atomic<int64_t> g_lastChangeSeconds{0};

bool monotonicSeconds(int64_t *seconds) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    *seconds = static_cast<int64_t>(now.tv_sec);
    return true;
}
}  // namespace

int32_t LowPowerStateMonitor::lastState() { return g_lastPowerState.load(); }

void LowPowerStateMonitor::resetLastState() {
    g_lastPowerState.store(0);
    g_lastChangeSeconds.store(0);
}

void LowPowerStateMonitor::update(int32_t state, int64_t frameCounter, bool debugLed, bool diagnosticsRunning) {
    const int32_t last = g_lastPowerState.load();
    if (state != last) {
        char stamp[96] = "";
        const time_t now = time(nullptr);
        tm local{};
        if (localtime_r(&now, &local) != nullptr)
            std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        int64_t seconds = 0;
        int64_t elapsed = 0;
        if (monotonicSeconds(&seconds)) {
            elapsed = seconds - g_lastChangeSeconds.load();
        } else {
            afeLog("Failed to get monotonic time");
        }
        if (last == 0 && state == 1)
            afeLog("LPMSD: In High Power %lu seconds at %s\n", static_cast<unsigned long>(elapsed), stamp);
        else
            afeLog("LPMSD: In Low Power %lu seconds at %s\n", static_cast<unsigned long>(elapsed), stamp);
        g_lastPowerState.store(state);
        g_lastChangeSeconds.store(seconds);
    }
    if (debugLed && frameCounter % kLedPeriodFrames == 0 && !diagnosticsRunning) led_.show(state);
}

}  // namespace voxdsp
