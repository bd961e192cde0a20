// The LED controller: builds the devices, their layer managers and the
// request interfaces, serves the binder interface "GlowCtl" and keeps which
// client tokens hold which animation. Binder calls only post tasks to the
// looper, so the holders and the owner table are only used there.
#ifndef GLOWCTL_CONTROLLER_H
#define GLOWCTL_CONTROLLER_H

#include <glowctl/IGlowCtl.h>
#include <vantorutil/ScheduledExecutor.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AutoBrightnessManager.h"
#include "ConfigManager.h"
#include "Leds.h"
#include "Looper.h"
#include "ObserverList.h"

namespace corvane {

class BrightnessControl {
public:
    virtual ~BrightnessControl() = default;
    virtual int32_t setBrightness(int32_t brightness) = 0;
};

class BrightnessListener {
public:
    virtual ~BrightnessListener() = default;
    virtual void onBrightnessChanged(int brightness) = 0;
};

class MipcMonitor;
class MipcService;
class VipcService;

class Controller : public BnGlowCtl, public BrightnessControl, public ObserverList<BrightnessListener> {
public:
    explicit Controller(bool firstLaunch);
    ~Controller() override;

    int32_t ping() override;
    int32_t startAnimation(const sp<IBinder>& token, const std::u16string& name, int32_t passThrough,
                           int32_t finishOnBlank) override;
    int32_t stopAnimation(const sp<IBinder>& token) override;
    int32_t handoff() override;
    int32_t stopAllAnimations() override;
    int32_t stopAnimationByName(const std::u16string& name) override;
    std::u16string getActiveAnimations() override;
    int32_t startAutoBrightness() override;
    int32_t stopAutoBrightness() override;
    int32_t setBrightness(int32_t brightness) override;
    int32_t getBrightness() override;
    int32_t getLedCount() override;
    virtual int32_t stopAnimationByName(const std::string& name);

    void addBrightnessListener(const std::weak_ptr<BrightnessListener>& listener);

    // The file name of a layer configuration's device ("" without one).
    static std::string deviceNameOf(const std::string& fileName);
    // The request names to serve, grouped by key; empty when unreadable.
    static std::map<std::string, std::vector<std::string>> readRequestConfig();
    static std::map<std::string, std::vector<std::string>> readRequestConfig(const std::string& path);

private:
    class DeathNotifier;
    using Holders = std::vector<sp<IBinder>>;

    void createMuteRingConfigLink();
    void findLayerConfigFiles();
    void createDevices();
    void initDevices(bool firstLaunch);
    void startRequestInterfaces();
    void startBinder();
    void stopBinder();
    void releaseHolder(const sp<IBinder>& token);
    std::shared_ptr<ConfigManager> ownerOf(const std::string& name);
    // Runs `task` on the looper and waits for its result.
    template <class T, class Task>
    T onLooper(Task task);

    std::vector<std::shared_ptr<Leds>> leds_;
    std::vector<std::shared_ptr<ConfigManager>> configManagers_;
    std::vector<std::string> configFiles_;
    std::vector<std::string> deviceNames_;
    sp<DeathNotifier> deathNotifier_;
    std::map<std::string, Holders> holders_;
    std::shared_ptr<AutoBrightnessManager> autoBrightness_;
    std::unordered_map<std::string, std::shared_ptr<ConfigManager>> animationOwners_;
    Looper looper_;
    std::unique_ptr<MipcMonitor> mipcMonitor_;
    std::shared_ptr<MipcService> mipcService_;
    std::shared_ptr<VipcService> vipcService_;
    std::shared_ptr<util::ScheduledExecutor> executor_;
    // The binder service: its host and the thread serving it.
    std::unique_ptr<binderlite::ServiceHost> binderHost_;
    std::thread binderThread_;
    int binderStop_[2] = {-1, -1};
    std::atomic<bool> shuttingDown_{false};
};

}  // namespace corvane

#endif
