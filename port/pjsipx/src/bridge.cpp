#include "bridge.h"

#include <algorithm>
#include <cmath>

#include "util.h"

namespace pjsipx {

namespace {

// A tick that falls this far behind (a stalled loop) restarts the clock
// instead of catching up in a burst.
constexpr uint64_t kMaxLagUs = 200000;

int16_t clip(float value) {
    if (value > 32767.0f) return 32767;
    if (value < -32768.0f) return -32768;
    return int16_t(std::lrint(value));
}

}  // namespace

Bridge::~Bridge() { stop(); }

void Bridge::configure(unsigned clockRate, unsigned ptimeMs) {
    clockRate_ = clockRate ? clockRate : 16000;
    ptimeMs_ = ptimeMs ? ptimeMs : 20;
}

void Bridge::stop() {
    tmr_cancel(&timer_);
    running_ = false;
}

int Bridge::add(BridgePort *port) {
    int id = 0;
    while (ports_.count(id)) ++id;
    ports_[id].port = port;
    schedule();
    return id;
}

void Bridge::remove(int id) {
    auto it = ports_.find(id);
    if (it == ports_.end()) return;
    ports_.erase(it);
    for (auto &item : ports_) item.second.sinks.erase(id);
    updateUse();
    schedule();
}

Bridge::Slot &Bridge::slot(int id, const char *operation) {
    auto it = ports_.find(id);
    if (it == ports_.end()) throwError(PJ_EINVAL, operation, "no conference port " + std::to_string(id));
    return it->second;
}

const Bridge::Slot &Bridge::slot(int id, const char *operation) const {
    auto it = ports_.find(id);
    if (it == ports_.end()) throwError(PJ_EINVAL, operation, "no conference port " + std::to_string(id));
    return it->second;
}

void Bridge::connect(int source, int sink) {
    slot(sink, "AudioMedia::startTransmit()");
    slot(source, "AudioMedia::startTransmit()").sinks.insert(sink);
    updateUse();
    schedule();
}

void Bridge::disconnect(int source, int sink) {
    slot(sink, "AudioMedia::stopTransmit()");
    slot(source, "AudioMedia::stopTransmit()").sinks.erase(sink);
    updateUse();
}

void Bridge::setRxLevel(int id, float level) {
    if (level < 0 || !std::isfinite(level)) throwError(PJ_EINVAL, "AudioMedia::adjustRxLevel()", "negative level");
    slot(id, "AudioMedia::adjustRxLevel()").rx = level;
}

void Bridge::setTxLevel(int id, float level) {
    if (level < 0 || !std::isfinite(level)) throwError(PJ_EINVAL, "AudioMedia::adjustTxLevel()", "negative level");
    slot(id, "AudioMedia::adjustTxLevel()").tx = level;
}

float Bridge::rxLevel(int id) const { return slot(id, "AudioMedia::getRxLevel()").rx; }
float Bridge::txLevel(int id) const { return slot(id, "AudioMedia::getTxLevel()").tx; }

bool Bridge::connected(int id) const {
    auto it = ports_.find(id);
    if (it == ports_.end()) return false;
    if (!it->second.sinks.empty()) return true;
    for (const auto &item : ports_) {
        if (item.second.sinks.count(id)) return true;
    }
    return false;
}

void Bridge::updateUse() {
    for (auto &item : ports_) {
        bool inUse = connected(item.first);
        if (inUse != item.second.inUse) {
            item.second.inUse = inUse;
            item.second.port->setInUse(inUse);
        }
    }
}

void Bridge::schedule() {
    bool needed = false;
    for (const auto &item : ports_) {
        if (item.second.port->alwaysClocked() || item.second.inUse) needed = true;
    }
    if (!needed) {
        stop();
        return;
    }
    if (running_) return;
    running_ = true;
    ticked_ = false;
    nextTickUs_ = nowUs() + uint64_t(ptimeMs_) * 1000;
    tmr_start(&timer_, ptimeMs_, onTick, this);
}

void Bridge::tickIfFresh() {
    if (!running_ || ticked_) return;
    tmr_cancel(&timer_);
    nextTickUs_ = nowUs();
    tick();
}

void Bridge::onTick(void *arg) { static_cast<Bridge *>(arg)->tick(); }

void Bridge::tick() {
    ticked_ = true;
    size_t n = samplesPerFrame();
    // What every port produced, at its receive level.
    std::map<int, std::vector<int16_t>> produced;
    for (auto &item : ports_) {
        Slot &s = item.second;
        if (!s.port->alwaysClocked() && !s.inUse) continue;
        std::vector<int16_t> frame(n, 0);
        if (s.port->getFrame(frame.data(), n) && !s.sinks.empty()) {
            if (s.rx != 1.0f) {
                for (int16_t &v : frame) v = clip(float(v) * s.rx);
            }
            produced[item.first] = std::move(frame);
        }
    }
    // Each sink gets the sum of its sources, at its transmit level.
    std::vector<float> mix(n);
    scratch_.assign(n, 0);
    for (auto &item : ports_) {
        Slot &sink = item.second;
        if (!sink.port->alwaysClocked() && !sink.inUse) continue;
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (const auto &source : produced) {
            if (!ports_[source.first].sinks.count(item.first)) continue;
            for (size_t i = 0; i < n; ++i) mix[i] += float(source.second[i]);
        }
        for (size_t i = 0; i < n; ++i) scratch_[i] = clip(mix[i] * sink.tx);
        sink.port->putFrame(scratch_.data(), n);
    }
    // Deadline-based: ticks keep to the real clock without drifting.
    uint64_t now = nowUs();
    nextTickUs_ += uint64_t(ptimeMs_) * 1000;
    if (now > nextTickUs_ + kMaxLagUs) nextTickUs_ = now + uint64_t(ptimeMs_) * 1000;
    uint64_t delayMs = nextTickUs_ > now ? (nextTickUs_ - now + 500) / 1000 : 0;
    if (running_) tmr_start(&timer_, delayMs, onTick, this);
}

}  // namespace pjsipx
