// The animation engine of one LED device: the animations that play now, a
// thread that advances them frame by frame, composes them by layer and
// writes the result to the ring, and listeners told of starts and stops.
#ifndef GLOWCTL_LEDS_H
#define GLOWCTL_LEDS_H

#include <glowres/AnimationStore.h>
#include <vantorutil/ScheduledExecutor.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigManager.h"
#include "LedDevice.h"
#include "ObserverList.h"

namespace corvane {

class AnimationListener {
public:
    virtual ~AnimationListener() = default;
    virtual void onAnimationFinished(const char* name) = 0;
    virtual void onAnimationStarted(const char* name) = 0;
    virtual void onAnimationStopped(const char* name) = 0;
};

class Leds : public ObserverList<AnimationListener> {
public:
    // Monotonic nanoseconds; replaceable so the step can be timed exactly.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kForever = INT64_MAX;
    static constexpr int64_t kMinDelayNs = 1000000;

    // Throws what the device's animation store throws (a refused name).
    // The executor runs the device's periodic LED metrics while the thread runs.
    Leds(const std::string& deviceName, const std::string& brightnessProperty, Clock clock = nullptr,
         std::shared_ptr<util::ScheduledExecutor> executor = nullptr);
    ~Leds();
    Leds(const Leds&) = delete;
    Leds& operator=(const Leds&) = delete;

    void setConfigManager(ConfigManager* manager);
    // After a restart the ring is turned off; on the first launch since boot
    // the boot animation stays until an animation starts. Then the thread.
    void init(bool firstLaunch);
    // 0 also when nothing changed; -2 when a resource is missing.
    int updateActiveAnimations(const std::vector<std::string>& names);
    void onBeamEvent(int beamIndex);
    void wake();
    int getBeamIndex() const { return beamIndex_.load(); }
    std::vector<std::string> getActiveNames();
    void stopAnimationThreads();

    // One render pass for an engine whose thread is not started: shows the
    // composed frame and returns the nanoseconds until the next is due.
    int64_t step();
    int64_t drift();

    // Front-to-back blending of the first `visible` frames into `out`.
    static void composeFrames(const std::vector<AnimationFrame*>& frames, AnimationFrame& out, size_t visible);

private:
    using Names = std::vector<std::string>;
    int64_t stepLocked();
    void threadBody();
    void onBeamIndexLocked(int beamIndex);
    std::vector<std::shared_ptr<AnimationResource>> getResourcesForAnimations(const Names& names);
    void notifyStopped(const std::set<std::string>& newSet);
    void startAdded(const std::set<std::string>& newSet);
    void notify(void (AnimationListener::*event)(const char*), const std::string& name);
    bool onlyOffPlaying() const;

    LedDevice* device_;
    std::shared_ptr<AnimationStore> store_;
    Clock clock_;
    std::shared_ptr<util::ScheduledExecutor> executor_;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::thread thread_;
    std::vector<std::shared_ptr<AnimationResource>> activeResources_;
    Names activeNames_;
    std::set<std::string> activeSet_;
    ConfigManager* configManager_ = nullptr;
    int64_t drift_ = 0;
    std::atomic<int> beamIndex_{-1};
};

}  // namespace corvane

#endif
