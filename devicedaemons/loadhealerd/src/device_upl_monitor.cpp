/*
 * Listens for audio latency reports from the voice client and raises the DEVICE_UPL condition once
 * enough of them were bad. onEvent stores the payload and calls collect, which parses it on a
 * detached thread; recordDupl then updates the history and the counters. One mutex guards the
 * payload, the counters and the number of threads in flight. Destruction relies on that number: it
 * first unsubscribes, then waits until the threads have finished.
 */
#include "loadhealerd/device_upl_monitor.h"

#include <vantorutil/VipcPayload.h>
#include <vantorutil/VipcWrapper.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "loadhealerd/log.h"
#include "loadhealerd/vipc_names.h"

namespace loadhealerd {
namespace {

constexpr const char *kClass = "DeviceUplMonitor";
constexpr const char *kLatencyKey = "UserPerceivedLatency.Audio.DeviceProcessing=";

// The number of a "UserPerceivedLatency.Audio.DeviceProcessing=<n>" line.
bool latencyOf(const std::string &line, int &value) {
    // The key must open the line. The number is read with %d, so "=250" and "=250.7" both give
    // 250, and a key without digits after it is rejected.
    if (line.compare(0, std::strlen(kLatencyKey), kLatencyKey) != 0) return false;
    return std::sscanf(line.c_str() + std::strlen(kLatencyKey), "%d", &value) == 1;
}

}  // namespace

// The history is as large as the bad sample threshold, which lets recordDupl use full() as the
// test for having reached it.
DeviceUplMonitor::DeviceUplMonitor(LoadHealerD *config)
    : Sampler(config), badSampleHistory_(makeHistory(config->critical_upl_bad_sample_count_threshold)) {}

DeviceUplMonitor::~DeviceUplMonitor() {
    // Unsubscribing comes first so that new events stop adding threads while waitIdle waits for
    // the existing ones.
    deinit();
    waitIdle();  // processing threads use this object
}

bool DeviceUplMonitor::init() {
    if (!config->dupl_monitoring_enabled) return false;
    LH_LOG(UJO_LOG_INFO, kClass, __func__, "Initializing Device UPL Monitor");
    vipcWrapper_ = corvane::util::VipcWrapper::getInstance(kOwnService);
    if (!vipcWrapper_) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Failed to open VIPC handle, name=%s", kLogTag);
        return false;
    }
    // The raw this pointer becomes the callback's userData, so the subscription must end before
    // the object does.
    if (!vipcWrapper_->subscribe(kVoiceClientService, kUplEvent, &DeviceUplMonitor::onEvent, this)) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "vipcSubscribeFailed=%s", kUplEvent);
        // Dropping the handle keeps deinit from unsubscribing something that was never subscribed.
        vipcWrapper_.reset();
        return false;
    }
    return true;
}

bool DeviceUplMonitor::deinit() {
    // The daemon calls deinit and the destructor calls it again; the second call finds the handle
    // empty and does nothing.
    if (vipcWrapper_) {
        vipcWrapper_->unsubscribe(kVoiceClientService, kUplEvent);
        vipcWrapper_.reset();
    }
    return true;
}

void DeviceUplMonitor::onEvent(const std::string &eventName, corvane::util::VipcPayload &payload, void *userData) {
    const char *f = "operator()";
    if (userData == nullptr) {
        LH_LOG(UJO_LOG_DEBUG, kClass, f, "Called callback with null pointer, eventName=%s", eventName.c_str());
        return;
    }
    if (eventName != kUplEvent) {
        LH_LOG(UJO_LOG_WARNING, kClass, f, "Called vipc callback with unrecognized event, eventName=%s",
               eventName.c_str());
        return;
    }
    LH_LOG(UJO_LOG_DEBUG, kClass, f, "Received %s", eventName.c_str());
    std::string text;
    if (!payload.getStringParam(text)) {
        LH_LOG(UJO_LOG_ERROR, kClass, f, "Could not read metrics value");
        return;
    }
    auto *monitor = static_cast<DeviceUplMonitor *>(userData);
    {
        // The lock is confined to this block because collect takes the same non-recursive mutex
        // and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(monitor->mutex_);
        monitor->lastPayload_ = text;
    }
    monitor->collect();
}

bool DeviceUplMonitor::collect() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text = lastPayload_;
        // Counted before the thread exists, so waitIdle cannot see zero while a thread is about to
        // start.
        ++inFlight_;
    }
    try {
        // The text is captured by value because the local copy is gone once collect returns,
        // possibly before the thread runs.
        std::thread([this, text] {
            processPayload(text);
            std::lock_guard<std::mutex> lock(mutex_);
            // Notifying with the lock held keeps waitIdle, and with it the destructor, from
            // returning before notify_all is done with the condition variable.
            if (--inFlight_ == 0) drained_.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> lock(mutex_);
        // No thread will take this count back, and waitIdle would block forever if it stayed.
        --inFlight_;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }
    return true;
}

void DeviceUplMonitor::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait(lock, [this] { return inFlight_ == 0; });
}

void DeviceUplMonitor::processPayload(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    // The first line with a readable latency wins and later ones are ignored. A payload without
    // such a line is not counted at all, not even in the total.
    while (std::getline(lines, line)) {
        int value = 0;
        if (latencyOf(line, value)) {
            recordDupl(value);
            return;
        }
    }
}

void DeviceUplMonitor::recordDupl(int value) {
    const char *f = "recordDupl";
    std::lock_guard<std::mutex> lock(mutex_);
    LH_LOG(UJO_LOG_DEBUG, kClass, f, "Rcvd Metric - UserPerceivedLatency.Audio.DeviceProcessing: %d", value);
    // A value equal to the threshold is already bad: with 500 configured, 500 is recorded while
    // 499 raises just the total. Good values do not clear the history, so the bad samples need not
    // be consecutive.
    if (value >= config->critical_upl_threshold_ms) {
        badSampleHistory_->put(value);
        ++badSampleCount_;
        LH_LOG(UJO_LOG_WARNING, kClass, f, "Bad latency-Audio.DeviceProcessing=%d detected", value);
        if (badSampleHistory_->full()) {
            LH_LOG(UJO_LOG_WARNING, kClass, f, "Critical UPL condition detected since bad sample count threshold reached");
            setCriticalCondition(DEVICE_UPL);
        }
    }
    ++totalSampleCount_;
    LH_LOG(UJO_LOG_INFO, kClass, f, "Total samples=%d, bad samples=%d, bad sample threshold=%d, bad upl threshold=%d",
           totalSampleCount_, badSampleCount_, config->critical_upl_bad_sample_count_threshold,
           config->critical_upl_threshold_ms);
}

int DeviceUplMonitor::badSamples() const {
    // The processing threads change the counters under this mutex, so readers take it too.
    std::lock_guard<std::mutex> lock(mutex_);
    return badSampleCount_;
}

int DeviceUplMonitor::totalSamples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalSampleCount_;
}

void DeviceUplMonitor::dumpReport() {
    LH_LOG(UJO_LOG_ERROR, kClass, __func__, "------Device UPL info------");
    std::vector<std::string> pieces;
    badSampleHistory_->toStringChunks(pieces, kReportValuesPerLine);
    for (const std::string &piece : pieces) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "UserPerceivedLatency.Audio.DeviceProcessing Values: %s", piece.c_str());
    }
}

}  // namespace loadhealerd
