/*
 * Turns reports of silent and audible samples into a rate-limited signal. Silence grows one
 * dropout until sound returns and counts it as one event; the signal fires for a single long
 * dropout or for too many events over the recent windows. Afterwards it stays quiet for a
 * cool-down measured in reported audio, not wall-clock time.
 */
#include "oxad/DropoutTracker.h"

#include <map>

namespace Oxad {
namespace {
const std::map<int, int> kThresholds = {{2, 6}, {3, 10}, {4, 16}};
constexpr int kDefaultKey = 4;

uint64_t durationMs(uint64_t sampleRate, uint64_t samples) { return sampleRate == 0 ? 0 : samples * 1000 / sampleRate; }
}  // namespace

int DropoutTracker::calculateThreshold(int key) {
    auto it = kThresholds.find(key);
    if (it == kThresholds.end() || it->second == 0) return kThresholds.at(kDefaultKey);
    return it->second;
}

bool DropoutTracker::notifyDropout(uint64_t sampleRate, int key, uint64_t samples) {
    mInDropout = true;
    mDropoutMs += durationMs(sampleRate, samples);
    return updateTracker(sampleRate, key, samples);
}

bool DropoutTracker::notifySound(uint64_t sampleRate, int key, uint64_t samples) {
    if (mInDropout) {
        mInDropout = false;
        ++mDropouts;
        mDropoutMs = 0;
    }
    return updateTracker(sampleRate, key, samples);
}

bool DropoutTracker::updateTracker(uint64_t sampleRate, int key, uint64_t samples) {
    // Runs before the decision below, so the report that ends the cool-down can already notify
    // again.
    if (mCoolDown) {
        mCoolDownMs += durationMs(sampleRate, samples);
        if (mCoolDownMs > kCoolDownMs) {
            mCoolDown = false;
            mCoolDownMs = 0;
        }
    }
    bool notify = false;
    if (mInDropout) {
        notify = mDropoutMs > kLongDropoutMs && !mCoolDown;
    } else {
        mThreshold = calculateThreshold(key);
        notify = totalPacketLossEvents() >= mThreshold && !mCoolDown;
    }
    if (notify) mCoolDown = true;
    // A window is a number of reports; the total adds the open one to at most kMaxWindows closed
    // ones.
    if (++mUpdates % kUpdatesPerWindow == 0) {
        mWindows.push_back(mDropouts);
        mDropouts = 0;
        mUpdates = 0;
        if (mWindows.size() > kMaxWindows) mWindows.pop_front();
    }
    return notify;
}

int DropoutTracker::totalPacketLossEvents() const {
    int total = mDropouts;
    for (int count : mWindows) total += count;
    return total;
}

}  // namespace Oxad
