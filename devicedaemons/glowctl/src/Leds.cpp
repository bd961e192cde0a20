/*
 * Plays the active animations on one thread, which steps them, blends their frames, shows the
 * result and sleeps until the next frame is due. updateActiveAnimations() swaps the list of layers
 * and wakes that thread; a beam event wakes it too, so the ring is redrawn at once. The active
 * lists, the stop flag and the drift are shared under mutex_, and methods ending in Locked expect
 * the caller to hold it. In the lists, index 0 is the top layer, and later entries show only
 * through what the earlier ones leave uncovered.
 */
#include "Leds.h"

#include "LedMetrics.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <vantorutil/PowerResource.h>

#include <algorithm>
#include <chrono>

namespace corvane {
namespace {

constexpr const char* kTag = "Glowd/Leds";
constexpr int kBrightnessAtFirstStart = LedDevice::kDefaultBrightness;
constexpr int64_t kNsPerMs = 1000000;
// Waits this long or longer let the device sleep.
constexpr int64_t kSleepableWaitNs = 1000000000;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The order counts: "a" and "b" give "a-b", while the reverse gives "b-a", which is a different
// name in the store.
std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : "-") + name;
    return joined;
}

}  // namespace

// The store is sized by the device's LED count, so device_ has to be initialised before store_. A
// missing or negative brightness property is replaced by the default and written back, so the next
// start finds a value.
Leds::Leds(const std::string& deviceName, const std::string& brightnessProperty, Clock clock,
           std::shared_ptr<util::ScheduledExecutor> executor)
    : device_(LedDevice::getInstance(deviceName)),
      store_(AnimationStore::getAnimationStore(static_cast<uint32_t>(device_->getNumLeds()), deviceName)),
      clock_(clock ? std::move(clock) : Clock(monotonicNs)),
      executor_(std::move(executor)) {
    const int brightness = property_get_int32(brightnessProperty.c_str(), -1);
    if (brightness < 0) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Could not find brightness setting, using default");
        property_set(brightnessProperty.c_str(), std::to_string(kBrightnessAtFirstStart).c_str());
        device_->setBrightness(kBrightnessAtFirstStart);
        return;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Setting brightness to %d", brightness);
    device_->setBrightness(brightness);
}

Leds::~Leds() {
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    stopAnimationThreads();
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s done", "~Leds");
}

// The pointer is not owned and the animation thread uses it under mutex_, so the manager must stay
// alive until it is replaced here or the thread has ended. With null, every layer lets the ones
// below through and none finishes on blank.
void Leds::setConfigManager(ConfigManager* manager) {
    std::lock_guard<std::mutex> lock(mutex_);
    configManager_ = manager;
}

void Leds::init(bool firstLaunch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // On a first launch the list stays empty, so the thread finds nothing to show and the pattern
    // already on the ring remains until animations are set.
    if (firstLaunch) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "First time launch since boot, keep led pattern as it is");
    } else {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Not a First time launch, turn OFF LED");
        activeResources_.push_back(store_->getOffAnimation());
    }
    if (thread_.joinable()) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Animation Thread is already running.");
        return;
    }
    // The new thread blocks on mutex_ until this method returns, so it sees the finished list.
    thread_ = std::thread([this] { threadBody(); });
}

void Leds::threadBody() {
    const auto power = util::PowerResourceGuard::getInstance(true);
    LedMetricsReporter metrics(device_, executor_);
    metrics.start();
    std::unique_lock<std::mutex> lock(mutex_);
    // The lock is held from this check up to the wait, which releases it. An early or spurious
    // wakeup does no harm, because each step works out the remaining times from the clock again.
    while (!stop_) {
        const int64_t delay = stepLocked();
        const bool sleepable = delay >= kSleepableWaitNs;
        // The power resource is given up only for long waits and taken back before the next step,
        // so frames are not stepped without it.
        if (sleepable) power->release();
        // An idle engine sleeps until it is woken.
        if (delay == kForever) {
            wakeUp_.wait(lock);
        } else {
            wakeUp_.wait_for(lock, std::chrono::nanoseconds(delay));
        }
        if (sleepable) power->acquire();
    }
    metrics.stop();
    power->release();
}

void Leds::stopAnimationThreads() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s", "stopAnimationThreads");
    {
        // Setting the flag under the lock keeps the notification from falling between the thread's
        // check of stop_ and its wait, where it would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        wakeUp_.notify_all();
    }
    // Joined after the lock is released, since the thread needs mutex_ to return from its wait. A
    // second call finds nothing to join.
    if (thread_.joinable()) thread_.join();
}

int64_t Leds::step() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stepLocked();
}

int64_t Leds::drift() {
    std::lock_guard<std::mutex> lock(mutex_);
    return drift_;
}

// Advances every layer to the frame due now, shows the result and returns the nanoseconds until
// the next step. Layers hidden by one above are advanced as well, so they are in the right place
// when uncovered.
int64_t Leds::stepLocked() {
    if (activeResources_.empty()) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Active Resources size is 0");
        return kForever;
    }
    const int64_t now = clock_();
    const size_t n = activeResources_.size();
    std::vector<AnimationFrame*> frames(n, nullptr);
    int64_t earliest = kForever;
    size_t visible = n;
    std::set<std::string> finished;
    const auto off = store_->getOffAnimation();
    for (size_t i = 0; i < n; ++i) {
        AnimationResource& resource = *activeResources_[i];
        const std::string& name = resource.getName();
        const int pass = configManager_ ? configManager_->getPassThrough(name) : 1;
        AnimationFrame* frame = resource.getCurrentFrame();
        int64_t remaining = 0;
        if (frame) {
            // The drift is how much longer the last wait was than wanted, and it is taken off
            // here. For a frame started at 100 ms with length 40 ms, seen at 143 ms without drift,
            // this gives -3 ms; the next 40 ms frame then starts at 140 ms and has 37 ms left.
            remaining = frame->getStartTime() - now - drift_ + static_cast<int64_t>(frame->getLengthMs()) * kNsPerMs;
        }
        // An overdue animation skips the frames whose time has passed and
        // carries its lateness into the next one: that frame starts when the
        // one before it was due to end, so the lateness shortens it once
        // (starting it now would count it again at the next step: the frame
        // written twice and the ring behind its schedule). The store holds
        // no frames of length 0, so this ends.
        int64_t nextStart = frame ? now + remaining + drift_ : now;
        while (remaining <= 0) {
            frame = resource.getNextFrame();
            frame->setStartTime(nextStart);
            const int64_t length = static_cast<int64_t>(frame->getLengthMs()) * kNsPerMs;
            remaining += length;
            nextStart += length;
        }
        frames[i] = frame;
        earliest = std::min(earliest, remaining);
        // The first layer with pass-through 0 is the last one blended. With pass-through values 1,
        // 0, 1 visible becomes 2 and the third layer is left out.
        if (pass == 0 && visible == n) visible = i + 1;
        // A layer that stays blank for good can count as finished, if its configuration asks for
        // it. The off animation is excepted, as it is what plays when nothing else does.
        const bool blankForGood = resource.isCurrentFrameConstant() && resource.isCurrentFrameBlank();
        if (blankForGood && activeResources_[i] != off && configManager_ &&
            configManager_->getFinishOnBlank(name) == 1) {
            __android_log_print(ANDROID_LOG_INFO, kTag, "Finished %s", name.c_str());
            configManager_->onAnimationStopped(name);
            finished.insert(name);
        }
    }
    // Collected in a set, so a name used by two layers is reported once. mutex_ is held and is not
    // recursive, so a listener must not call a locking method of this class on this thread.
    for (const auto& name : finished) notify(&AnimationListener::onAnimationFinished, name);
    if (n == 1) {
        device_->show(*frames[0]);
    } else {
        AnimationFrame composed(static_cast<uint32_t>(device_->getNumLeds()));
        composeFrames(frames, composed, visible);
        device_->show(composed);
    }
    // Time spent stepping and showing comes off the wait: 5 ms to the earliest end less 2 ms spent
    // leaves 3 ms. If that is below kMinDelayNs the wait is raised to it, and the excess becomes
    // the drift for the next step.
    const int64_t elapsed = clock_() - now;
    const int64_t due = earliest - elapsed;
    const int64_t delay = std::max(due, kMinDelayNs);
    drift_ = delay - due;
    return delay;
}

// Blends from the top down. Each layer is weighted by what is still uncovered, and its brightest
// channel then adds to the coverage. With (51,0,0) above (0,200,0) the coverage is 51 / 255 = 0.2,
// the second layer gets weight 0.8 and the LED becomes (51,160,0).
void Leds::composeFrames(const std::vector<AnimationFrame*>& frames, AnimationFrame& out, size_t visible) {
    const uint32_t count = out.getNoOfLeds();
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t acc[3] = {0, 0, 0};
        float coverage = 0.0f;
        for (size_t j = 0; j < visible && j < frames.size(); ++j) {
            // Plain index: each frame's beam offset is applied when shown.
            AnimationFrame& frame = *frames[j];
            // A frame shorter than the ring adds neither colour nor coverage past its end, so
            // lower layers show there in full.
            if (k >= frame.getNoOfLeds()) continue;
            const RGB888& c = frame[k];
            const double uncovered = 1.0 - static_cast<double>(coverage);
            const float w = static_cast<float>(uncovered < 0.0 ? 0.0 : uncovered);
            const uint8_t channels[3] = {c.r, c.g, c.b};
            for (int ch = 0; ch < 3; ++ch) {
                // This fits in 8 bits: a channel so far is at most 255 times the coverage, and the
                // new part at most 255 times the rest. Fractions are dropped at each layer.
                acc[ch] = static_cast<uint8_t>(
                    static_cast<unsigned>(static_cast<float>(acc[ch]) + w * static_cast<float>(channels[ch])));
            }
            coverage += static_cast<float>(std::max({c.r, c.g, c.b}) / 255.0);
        }
        out[k].set(acc[0], acc[1], acc[2]);
    }
}

std::vector<std::shared_ptr<AnimationResource>> Leds::getResourcesForAnimations(const Names& names) {
    std::vector<std::shared_ptr<AnimationResource>> resources;
    for (const auto& name : names) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag,
                            "Retrieving animation %s from default store, as USE_MULTILED is disabled", name.c_str());
        auto resource = store_->getAnimation(name);
        if (!resource) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: animation %s not found", "getResourcesForAnimations",
                                name.c_str());
            // Stopping at the first unknown name makes the result shorter than the request, which
            // is how updateActiveAnimations() detects it.
            break;
        }
        resources.push_back(std::move(resource));
    }
    return resources;
}

int Leds::updateActiveAnimations(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison includes the order, since that decides the layering. The same names in
    // another order pass this check but are reported neither as stopped nor as started.
    if (names == activeNames_) return 0;
    auto resources = getResourcesForAnimations(names);
    if (resources.size() < names.size()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Can't find resources for some animations",
                            "updateActiveAnimations");
        // Nothing has been changed or announced yet, so the previous animations keep playing.
        return -2;
    }
    const std::set<std::string> newSet(names.begin(), names.end());
    notifyStopped(newSet);
    // If the store has an animation under the joined names, it replaces the separate layers as a
    // single one. activeNames_ and activeSet_ still keep the separate names, so a later update
    // compares and reports those.
    auto combined = names.size() >= 2 ? store_->getAnimation(joinNames(names)) : nullptr;
    if (combined) {
        resources = {combined};
        __android_log_print(ANDROID_LOG_INFO, kTag, "Start %s", combined->getName().c_str());
        combined->start();
    } else {
        startAdded(newSet);
    }
    // An empty request plays the off animation, so the list is never empty after a successful
    // change.
    if (resources.empty()) {
        resources.push_back(store_->getOffAnimation());
        resources.back()->start();
    }
    activeNames_ = names;
    activeResources_ = std::move(resources);
    activeSet_ = newSet;
    wakeUp_.notify_all();
    return 0;
}

// Compares with activeSet_, as startAdded() does, so both have to run before the set is replaced.
void Leds::notifyStopped(const std::set<std::string>& newSet) {
    for (const auto& name : activeSet_) {
        if (newSet.count(name)) continue;
        __android_log_print(ANDROID_LOG_INFO, kTag, "Stop  %s", name.c_str());
        notify(&AnimationListener::onAnimationStopped, name);
    }
}

void Leds::startAdded(const std::set<std::string>& newSet) {
    for (const auto& name : newSet) {
        if (activeSet_.count(name)) continue;
        __android_log_print(ANDROID_LOG_INFO, kTag, "Start %s", name.c_str());
        notify(&AnimationListener::onAnimationStarted, name);
        if (auto resource = store_->getAnimation(name)) resource->start();
    }
}

void Leds::onBeamEvent(int beamIndex) {
    const auto handler = store_->getBeamHandler();
    if (!handler) return;
    // Called before mutex_ is taken, so the handler may use this object's locking methods. Without
    // a handler the event is dropped and the index is not stored.
    handler(beamIndex);
    std::lock_guard<std::mutex> lock(mutex_);
    onBeamIndexLocked(beamIndex);
}

bool Leds::onlyOffPlaying() const {
    return activeResources_.size() == 1 && activeResources_[0] == store_->getOffAnimation();
}

void Leds::onBeamIndexLocked(int beamIndex) {
    if (beamIndex == beamIndex_.load()) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag,
                            "Received beam index is same as previous beam index, ignoring event");
        return;
    }
    // Stored even when nothing is redrawn, so that repeats of this index are ignored from now on.
    beamIndex_.store(beamIndex);
    if (activeResources_.empty()) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "No active resource ignoring beam index event");
        return;
    }
    if (onlyOffPlaying()) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Off animation is playing, no need to play beam index event");
        return;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Notifying AnimationThread");
    wakeUp_.notify_all();
}

void Leds::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeUp_.notify_all();
}

std::vector<std::string> Leds::getActiveNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy of the names as requested, not the name of a combined animation playing for
    // them.
    return activeNames_;
}

void Leds::notify(void (AnimationListener::*event)(const char*), const std::string& name) {
    // The qualified call is needed because this method hides the base class's notify(). The text
    // belongs to the caller's string, so a listener that keeps it must copy it.
    ObserverList<AnimationListener>::notify(event, name.c_str());
}

}  // namespace corvane
