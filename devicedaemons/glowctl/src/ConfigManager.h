// The layers of one LED device: which animations are started, which one
// each layer shows, and the ordered list handed to the device's engine.
#ifndef GLOWCTL_CONFIG_MANAGER_H
#define GLOWCTL_CONFIG_MANAGER_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Looper.h"

namespace corvane {

struct Animation {
    explicit Animation(std::string animationName) : name(std::move(animationName)) {}
    bool active = false;
    std::string name;
    int passThrough = -1;
    int finishOnBlank = 1;
};

using Layer = std::vector<std::unique_ptr<Animation>>;
using AnimationPositions = std::map<std::string, std::pair<int, int>>;  // name -> (layer, position)

class ConfigParser {
public:
    // Reads a layer configuration file; false (outputs left empty) when it
    // cannot be read or is malformed.
    static bool parse(const std::string& path, std::vector<Layer>& layers, std::vector<std::string>& names,
                      AnimationPositions& positions);
};

// Shared: the update tasks it posts hold it only weakly, so a task that
// runs after the manager is gone does nothing.
class ConfigManager : public std::enable_shared_from_this<ConfigManager> {
public:
    // The engine's update: the ordered names to show; nonzero on failure.
    using EngineUpdate = std::function<int(const std::vector<std::string>&)>;

    ConfigManager(EngineUpdate engine, Looper* looper);

    void init(const std::string& path);
    void onAnimationStarted(const std::string& name, int passThrough, int finishOnBlank);
    void onAnimationStopped(const std::string& name);
    int getPassThrough(const std::string& name);
    int getFinishOnBlank(const std::string& name);
    std::vector<std::string> getActiveAnimations();
    void updateLeds();
    void dumpState();
    // The animation names of the file, in file order.
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> activeLocked() const;
    void updateLedsLocked();
    void dumpLocked() const;
    Animation* findLocked(const std::string& name, std::pair<int, int>* position);

    std::mutex mutex_;
    std::vector<Layer> layers_;
    std::vector<int> shownIndex_;
    AnimationPositions positions_;
    std::vector<std::string> names_;
    EngineUpdate engine_;
    Looper* looper_;
    bool firstStart_ = true;
};

}  // namespace corvane

#endif
