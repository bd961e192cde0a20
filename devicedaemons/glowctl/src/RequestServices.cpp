#include "RequestServices.h"

#include <android/log.h>
#include <vantorutil/System.h>

#include <chrono>

namespace corvane {
namespace {

using util::VipcPayload;
using util::VipcWrapper;

constexpr const char* kVipcTag = "Glowd/VipcService";
constexpr const char* kMonitorTag = "Glowd/MipcMonitor";
constexpr const char* kMipcTag = "Glowd/MipcService";
constexpr int kServerThreads = 10;
constexpr const char* kMonitorName = "com.corvane.vantor.glowctl";
constexpr const char* kBeamSource = "com.zephan.mzsp";
constexpr const char* kBeamEvent = "beam_index";
constexpr const char* kBeamProperty = "BeamDirection";
constexpr const char* kPatternProperty = "Pattern";

std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

}  // namespace

VipcService::VipcService(Leds* leds, ConfigManager* configManager, BrightnessControl* brightness)
    : wrapper_(VipcWrapper::getInstance(kServiceName)),
      leds_(leds),
      configManager_(configManager),
      brightness_(brightness) {}

VipcService::~VipcService() {
    if (!wrapper_) return;
    for (const auto& name : registered_) wrapper_->deRegisterServiceRequest(name);
    for (const auto& name : intProperties_) wrapper_->deRegisterIntProperty(name);
    if (stringProperty_) wrapper_->deRegisterStringProperty(kPatternProperty);
    wrapper_->deInitServer();
}

bool VipcService::registerIntProperty(const char* name, VipcWrapper::IntGetter getter, VipcWrapper::IntSetter setter) {
    if (!wrapper_->registerIntProperty(name, std::move(getter), std::move(setter), this)) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Could not register Int Property %s", name);
        return false;
    }
    intProperties_.push_back(name);
    return true;
}

bool VipcService::start(const std::map<std::string, std::vector<std::string>>& requests) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wrapper_ || !wrapper_->initServer(kServerThreads)) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Error starting VIPC server.");
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kVipcTag, "VipcService Started");
    for (const auto& group : requests) {
        for (const auto& name : group.second) {
            if (registered_.count(name)) continue;
            const bool ok = wrapper_->registerServiceRequest(
                name,
                [this](std::string request, VipcPayload& payload, void*) {
                    return handleServiceRequest(request, payload);
                },
                this);
            if (!ok) {
                __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Unable to register service %s", name.c_str());
                continue;
            }
            registered_.insert(name);
        }
    }
    if (registered_.empty()) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Could not register any Service Request");
        return false;
    }
    const auto ignoreWrite = [](int, void*) { return true; };
    if (!registerIntProperty(
            "TrueBrightness",
            [](int& value, void*) {
                value = LedDevice::getInstance("")->getTrueBrightness();
                return true;
            },
            ignoreWrite)) {
        return false;
    }
    stringProperty_ = wrapper_->registerStringProperty(
        kPatternProperty,
        [this](std::string& value, void*) {
            std::lock_guard<std::mutex> guard(mutex_);
            value = joinNames(leds_->getActiveNames());
            return true;
        },
        [this](std::string value, void*) {
            std::lock_guard<std::mutex> guard(mutex_);
            configManager_->onAnimationStarted(value, 0, 1);
            return true;
        },
        this);
    if (!stringProperty_) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Could not register String Property %s", kPatternProperty);
    }
    if (!registerIntProperty("BrightnessTable", [](int&, void*) { return true; }, ignoreWrite)) return false;
    return registerIntProperty(
        "LedCount",
        [](int& value, void*) {
            value = LedDevice::getInstance("")->getNumLeds();
            return true;
        },
        nullptr);
}

std::string VipcService::readString(VipcPayload& payload) {
    std::string value;
    if (!payload.getStringParam(value)) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Error getting String Parameter");
        return "";
    }
    return value;
}

int VipcService::readInt(VipcPayload& payload) {
    int value = -1;
    if (!payload.getIntParam(value)) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Error getting Int Parameter");
        return -1;
    }
    return value;
}

bool VipcService::handleServiceRequest(const std::string& name, VipcPayload& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    __android_log_print(ANDROID_LOG_DEBUG, kVipcTag, "handleServiceRequest %s", name.c_str());
    if (name == "set_animation") {
        const std::string animation = readString(payload);
        if (animation.empty()) return false;
        const int passThrough = readInt(payload);
        configManager_->onAnimationStarted(animation, passThrough < 0 ? 0 : passThrough, 1);
        return true;
    }
    if (name == "unset_animation") {
        const std::string animation = readString(payload);
        if (animation.empty()) return false;
        configManager_->onAnimationStopped(animation);
        return true;
    }
    if (name == "beam_index") {
        const int index = readInt(payload);
        if (index < 0) return false;
        leds_->onBeamEvent(index);
        return true;
    }
    if (name == "set_brightness") {
        const int brightness = readInt(payload);
        if (brightness < 0) return false;
        brightness_->setBrightness(brightness);
        return true;
    }
    return name == "set_brightness_table" || name == "set_anim_store";
}

void VipcService::onAnimationStarted(const char* name) {
    std::chrono::milliseconds bootTime(0);
    if (!util::System::getCurrentBootTimeMillis(bootTime)) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag,
                            "Error in sending out animation event couldn't get timestamp : %s", name);
        bootTime = std::chrono::milliseconds(0);
    }
    if (!wrapper_->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "startedAnimation", std::string(name),
                             std::to_string(bootTime.count()))) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Error in sending out animation started vipc event : %s",
                            name);
    }
}

void VipcService::onAnimationStopped(const char* name) {
    if (!wrapper_->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "stoppedAnimation", std::string(name))) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Error in sending out animation stopped vipc event : %s",
                            name);
    }
}

void VipcService::onAnimationFinished(const char* name) {
    if (!wrapper_->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "finishedAnimation", std::string(name))) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "Error in sending out animation finished vipc event : %s",
                            name);
    }
}

void VipcService::onBrightnessChanged(int brightness) {
    if (!wrapper_->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "LEDBrightnessChanged", brightness)) {
        __android_log_print(ANDROID_LOG_ERROR, kVipcTag, "error in sending out vipc event ");
    }
}

MipcMonitor::MipcMonitor(Leds* leds) : leds_(leds) {
    __android_log_print(ANDROID_LOG_INFO, kMonitorTag, "MipcMonitor object created");
}

MipcMonitor::~MipcMonitor() {
    if (handle_) MipcClose(handle_);
    __android_log_print(ANDROID_LOG_INFO, kMonitorTag, "MipcMonitor object destroyed");
}

bool MipcMonitor::start() {
    __android_log_print(ANDROID_LOG_INFO, kMonitorTag, "MipcMonitor object->start() called");
    handle_ = MipcOpen(kMonitorName);
    if (!handle_) {
        __android_log_print(ANDROID_LOG_ERROR, kMonitorTag, "Could not open mipc");
        return false;
    }
    if (MipcSubscribeExt(handle_, kBeamSource, kBeamEvent, &MipcMonitor::onEvent, this) != mipcErrNone) {
        __android_log_print(ANDROID_LOG_ERROR, kMonitorTag, "Unable to subscribe to event %s from sender %s",
                            kBeamEvent, kBeamSource);
        __android_log_print(ANDROID_LOG_ERROR, kMonitorTag, "Could not subscribe to any mipc events.");
        MipcClose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

void MipcMonitor::onEvent(MipcHandleStruct*, const char* eventName, MipcEventHandleStruct* event, void* data) {
    auto* self = static_cast<MipcMonitor*>(data);
    if (!eventName || std::string(eventName) != kBeamEvent) {
        __android_log_print(ANDROID_LOG_ERROR, kMonitorTag, "Unrecognised event name ignored.");
        return;
    }
    int index = -1;
    if (MipcGetIntParam(event, &index) != mipcErrNone) {
        __android_log_print(ANDROID_LOG_ERROR, kMonitorTag, "Could not retrieve parameter from event, ignoring event.");
        return;
    }
    if (index < 0) return;
    self->leds_->onBeamEvent(index);
}

std::shared_ptr<MipcService> MipcService::create(MipcMonitor* monitor) {
    if (!monitor) {
        __android_log_print(ANDROID_LOG_ERROR, kMipcTag, "createmipcService failed reason=MipcMonitorPtr is null");
        return nullptr;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kMipcTag, "MipcService Created successully");
    return std::make_shared<MipcService>(monitor);
}

bool MipcService::start() {
    int status = 0;
    handle_ = MipcOpenEx(VipcService::kServiceName, &status);
    bool ok = handle_ != nullptr;
    if (!ok) {
        __android_log_print(ANDROID_LOG_ERROR, kMipcTag, "Mipc Initialization failed reason=MipcOpenEx Failed");
    } else if (MipcRegisterIntProperty(handle_, kBeamProperty, &MipcService::getBeam, &MipcService::setBeam, this) !=
               mipcErrNone) {
        __android_log_print(ANDROID_LOG_ERROR, kMipcTag,
                            "FailedtoRegister reason=MipcRegisterStringProperty Failed propertyName=%s", kBeamProperty);
        __android_log_print(ANDROID_LOG_ERROR, kMipcTag, "Mipc Initialization failed reason=registerMipcProp Failed");
        ok = false;
    } else {
        registered_ = true;
    }
    if (!ok) __android_log_print(ANDROID_LOG_ERROR, kMipcTag, "Mipc Start failed reason=initMipc Failed");
    return ok;
}

MipcService::~MipcService() {
    if (!handle_) return;
    if (registered_ && MipcUnregisterProperty(handle_, kBeamProperty, nullptr) != mipcErrNone) {
        __android_log_print(ANDROID_LOG_ERROR, kMipcTag,
                            "FailedtoDeRegister reason=MipcUnRegisterProperty Failed propertyName=%s", kBeamProperty);
        __android_log_print(ANDROID_LOG_ERROR, kMipcTag, "Mipc Deinitialization failed reason=deRegisterMipcProp Failed");
    }
    MipcClose(handle_);
}

int MipcService::getBeam(MipcHandleStruct*, const char*, int* value, void* data) {
    *value = static_cast<MipcService*>(data)->monitor_->leds()->getBeamIndex();
    return mipcErrNone;
}

int MipcService::setBeam(MipcHandleStruct*, const char*, int value, void* data) {
    static_cast<MipcService*>(data)->monitor_->leds()->onBeamEvent(value);
    return mipcErrNone;
}

}  // namespace corvane
