// The request interfaces besides binder: the socket-IPC service
// "com.corvane.ledd" (requests, properties, animation and brightness
// events) and the D-Bus side (beam-index events in, "BeamDirection" out).
// They act on the first device.
#ifndef GLOWCTL_REQUEST_SERVICES_H
#define GLOWCTL_REQUEST_SERVICES_H

#include <mipc.h>
#include <vantorutil/VipcWrapper.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "Controller.h"
#include "Leds.h"

namespace corvane {

class VipcService : public AnimationListener, public BrightnessListener {
public:
    static constexpr const char* kServiceName = "com.corvane.ledd";

    VipcService(Leds* leds, ConfigManager* configManager, BrightnessControl* brightness);
    // Takes back what it registered, so no handler runs on a gone service.
    ~VipcService() override;

    bool start(const std::map<std::string, std::vector<std::string>>& requests);
    bool handleServiceRequest(const std::string& name, util::VipcPayload& payload);

    void onAnimationFinished(const char* name) override;
    void onAnimationStarted(const char* name) override;
    void onAnimationStopped(const char* name) override;
    void onBrightnessChanged(int brightness) override;

private:
    bool registerIntProperty(const char* name, util::VipcWrapper::IntGetter getter,
                             util::VipcWrapper::IntSetter setter);
    std::string readString(util::VipcPayload& payload);
    int readInt(util::VipcPayload& payload);

    std::shared_ptr<util::VipcWrapper> wrapper_;
    Leds* leds_;
    ConfigManager* configManager_;
    BrightnessControl* brightness_;
    std::mutex mutex_;
    std::set<std::string> registered_;
    std::vector<std::string> intProperties_;
    bool stringProperty_ = false;
};

class MipcMonitor {
public:
    explicit MipcMonitor(Leds* leds);
    // Closes the handle, so no beam event reaches a gone engine.
    ~MipcMonitor();
    bool start();
    Leds* leds() const { return leds_; }

private:
    static void onEvent(MipcHandleStruct* handle, const char* eventName, MipcEventHandleStruct* event, void* data);

    Leds* leds_;
    MipcHandleStruct* handle_ = nullptr;
};

class MipcService {
public:
    static std::shared_ptr<MipcService> create(MipcMonitor* monitor);
    explicit MipcService(MipcMonitor* monitor) : monitor_(monitor) {}
    ~MipcService();
    bool start();

private:
    static int getBeam(MipcHandleStruct* handle, const char* name, int* value, void* data);
    static int setBeam(MipcHandleStruct* handle, const char* name, int value, void* data);

    MipcMonitor* monitor_;
    MipcHandleStruct* handle_ = nullptr;
    bool registered_ = false;
};

}  // namespace corvane

#endif
