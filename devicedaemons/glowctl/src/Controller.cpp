#include "Controller.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <port/port_path.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <future>
#include <algorithm>
#include <regex>
#include <stdexcept>

#include <cjsonx/cjsonx.h>

#include "RequestServices.h"

namespace corvane {
namespace {

constexpr const char* kTag = "Glowd/AutoBrightnessManagerFactory";
constexpr const char* kBrightnessProperty = "persist.ledbrightness.bootup";
constexpr const char* kResourceFolder = "/system/etc/led-resources/";
constexpr const char* kRequestConfig = "/system/etc/ledmipcconfig.json";
constexpr const char* kMuteRingLink = "/data/glowctl/led_mute_ring_config.json";
constexpr const char* kMuteRingConfig = "/system/etc/led_mute_ring_config_1.json";
constexpr unsigned kResponseTime = 3;
constexpr unsigned kSampleRate = 20;
constexpr unsigned kBrightnessCap = 100;
constexpr unsigned kLuxCapMin = 0;
constexpr unsigned kLuxCapMax = 100;

__attribute__((format(printf, 2, 3))) void log(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(priority, kTag, format, args);
    va_end(args);
}

}  // namespace

// Tells the controller of a client that died: its token is released as a
// stopAnimation from it would.
class Controller::DeathNotifier : public IBinder::DeathRecipient {
public:
    explicit DeathNotifier(Controller* controller) : controller_(controller) {}
    void binderDied(const binderlite::wp<IBinder>& who) override {
        if (controller_->shuttingDown_) return;
        log(ANDROID_LOG_DEBUG, "Received binder death for a linked process");
        // A token that cannot be named any more is not released as the null
        // token: that would end the holds of clients that gave no token.
        const auto token = who.lock();
        if (!token) return;
        controller_->stopAnimation(token);
    }

private:
    Controller* controller_;
};

Controller::Controller(bool firstLaunch) {
    const AmbientEngineConfig config(kResponseTime, kSampleRate, kBrightnessCap, kLuxCapMin, kLuxCapMax);
    autoBrightness_ = std::make_shared<AutoBrightnessManager>(
        [this](int brightness) { setBrightness(brightness); }, config);
    executor_ = util::ScheduledExecutor::create();
    createMuteRingConfigLink();
    findLayerConfigFiles();
    createDevices();
    initDevices(firstLaunch);
    if (!leds_.empty()) {
        mipcMonitor_ = std::make_unique<MipcMonitor>(leds_.front().get());
        vipcService_ = std::make_shared<VipcService>(leds_.front().get(), configManagers_.front().get(), this);
    } else {
        log(ANDROID_LOG_ERROR, "No LED device: the socket-IPC and D-Bus interfaces are not started");
    }
    deathNotifier_ = std::make_shared<DeathNotifier>(this);
    looper_.start();
    startBinder();
    autoBrightness_->start();
    startRequestInterfaces();
}

Controller::~Controller() {
    log(ANDROID_LOG_WARN, "%s:%d Destructor called, shutting down.", "~Controller", 139);
    // Nothing may call in or post work while the parts below go: binder
    // calls, automatic brightness and the animation threads end first.
    // Closing the binder connections ends the clients' tokens on this side
    // only: that is no client's death.
    shuttingDown_ = true;
    stopBinder();
    autoBrightness_->stop();
    for (const auto& leds : leds_) leds->stopAnimationThreads();
    executor_.reset();
    vipcService_.reset();
    mipcService_.reset();
    mipcMonitor_.reset();
}

void Controller::createMuteRingConfigLink() {
    const std::string link = port::path(kMuteRingLink);
    const std::string target = port::path(kMuteRingConfig);
    struct stat st;
    if (::stat(link.c_str(), &st) == 0) return;
    if (::symlink(target.c_str(), link.c_str()) == 0) {
        log(ANDROID_LOG_DEBUG, "createBrightnessTableSymlink : Success: linked path=%s to symlinkPath=%s",
            target.c_str(), link.c_str());
    } else {
        log(ANDROID_LOG_ERROR, "createBrightnessTableSymlink : Failed to link path=%s to symlinkPath=%s, error = %s",
            target.c_str(), link.c_str(), std::strerror(errno));
    }
}

std::string Controller::deviceNameOf(const std::string& fileName) {
    static const std::regex pattern("(layer_config)(_*)(.*)(\\.json)");
    std::smatch match;
    return std::regex_match(fileName, match, pattern) ? match[3].str() : std::string();
}

void Controller::findLayerConfigFiles() {
    DIR* folder = ::opendir(port::path(kResourceFolder).c_str());
    if (!folder) {
        log(ANDROID_LOG_ERROR, "Invalid path to config files!");
    } else {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || name.find("layer_config") == std::string::npos) continue;
            configFiles_.push_back(name);
            deviceNames_.push_back(deviceNameOf(name));
        }
        ::closedir(folder);
    }
    if (configFiles_.empty()) log(ANDROID_LOG_ERROR, "Failed to find any config files in directory led-resources.");
}

void Controller::createDevices() {
    // A device whose engine cannot be made is dropped with its file, so
    // the four lists stay aligned and each manager drives its own engine.
    for (size_t i = 0; i < configFiles_.size();) {
        std::shared_ptr<Leds> leds;
        try {
            leds = std::make_shared<Leds>(deviceNames_[i], kBrightnessProperty, nullptr, executor_);
        } catch (const std::invalid_argument&) {
            log(ANDROID_LOG_ERROR, "Invalid device name %s", deviceNames_[i].c_str());
            configFiles_.erase(configFiles_.begin() + static_cast<long>(i));
            deviceNames_.erase(deviceNames_.begin() + static_cast<long>(i));
            continue;
        }
        std::weak_ptr<Leds> engine = leds;
        auto update = [engine](const std::vector<std::string>& names) {
            auto target = engine.lock();
            return target ? target->updateActiveAnimations(names) : 0;
        };
        leds_.push_back(std::move(leds));
        configManagers_.push_back(std::make_shared<ConfigManager>(update, &looper_));
        ++i;
    }
}

void Controller::initDevices(bool firstLaunch) {
    for (size_t i = 0; i < configFiles_.size(); ++i) {
        configManagers_[i]->init(port::path(std::string(kResourceFolder) + configFiles_[i]));
        for (const auto& name : configManagers_[i]->names()) animationOwners_[name] = configManagers_[i];
        leds_[i]->setConfigManager(configManagers_[i].get());
        leds_[i]->init(firstLaunch);
    }
}

std::map<std::string, std::vector<std::string>> Controller::readRequestConfig() {
    return readRequestConfig(port::path(kRequestConfig));
}

std::map<std::string, std::vector<std::string>> Controller::readRequestConfig(const std::string& path) {
    std::map<std::string, std::vector<std::string>> requests;
    log(ANDROID_LOG_INFO, "file to be parsed is %s", path.c_str());
    cJSON* root = cJSON_Parse_File(path.c_str(), 0);
    if (!root || !cJSON_IsObject(root)) {
        log(ANDROID_LOG_ERROR, "Failed to parse the Led Config file");
        cJSON_Delete(root);
        return requests;
    }
    for (const cJSON* member = root->child; member; member = member->next) {
        if (!member->string || !cJSON_IsArray(member)) {
            log(ANDROID_LOG_ERROR, "No value for key %s", member->string ? member->string : "");
            continue;
        }
        auto& names = requests[member->string];
        for (const cJSON* element = member->child; element; element = element->next) {
            // Elements that are not strings are passed over.
            if (!cJSON_IsString(element)) continue;
            log(ANDROID_LOG_DEBUG, "got %s[%s]", member->string, element->valuestring);
            names.push_back(element->valuestring);
        }
    }
    cJSON_Delete(root);
    return requests;
}

void Controller::startBinder() {
    if (::pipe2(binderStop_, O_CLOEXEC) != 0) binderStop_[0] = binderStop_[1] = -1;
    // The host serves this object without owning it: the process owns the controller.
    sp<binderlite::BBinder> self(static_cast<binderlite::BBinder*>(this), [](binderlite::BBinder*) {});
    binderHost_ = std::make_unique<binderlite::ServiceHost>(kServiceName, self);
    const int status = binderHost_->listen();
    log(ANDROID_LOG_INFO, "added service, status=%d", status);
    if (status != 0 || binderStop_[0] < 0) return;
    binderThread_ = std::thread([this] { binderHost_->run(binderStop_[0]); });
}

void Controller::stopBinder() {
    if (binderStop_[1] >= 0) (void)!::write(binderStop_[1], "x", 1);
    if (binderThread_.joinable()) binderThread_.join();
    binderHost_.reset();
    for (int& fd : binderStop_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void Controller::startRequestInterfaces() {
    const auto requests = readRequestConfig();
    if (mipcMonitor_ && mipcMonitor_->start()) {
        mipcService_ = MipcService::create(mipcMonitor_.get());
        if (mipcService_ && !mipcService_->start()) {
            log(ANDROID_LOG_ERROR, "%s:%d Failed to start MipcService", "Controller", 124);
        }
    }
    if (!vipcService_) return;
    if (!vipcService_->start(requests)) log(ANDROID_LOG_ERROR, "%s:%d Failed to start VipcService", "Controller", 127);
    for (const auto& leds : leds_) leds->add(vipcService_);
    addBrightnessListener(vipcService_);
}

void Controller::addBrightnessListener(const std::weak_ptr<BrightnessListener>& listener) { add(listener.lock()); }

std::shared_ptr<ConfigManager> Controller::ownerOf(const std::string& name) {
    auto it = animationOwners_.find(name);
    return it == animationOwners_.end() ? nullptr : it->second;
}

template <class T, class Task>
T Controller::onLooper(Task task) {
    auto result = std::make_shared<std::promise<T>>();
    auto future = result->get_future();
    looper_.post([result, task] { result->set_value(task()); });
    return future.get();
}

int32_t Controller::ping() {
    log(ANDROID_LOG_INFO, "%s:%d", "ping", 225);
    return 0;
}

int32_t Controller::handoff() {
    log(ANDROID_LOG_INFO, "%s:%d", "handoff", 313);
    return kUnknownError;
}

int32_t Controller::startAnimation(const sp<IBinder>& token, const std::u16string& name, int32_t passThrough,
                                   int32_t finishOnBlank) {
    if (name.empty()) {
        log(ANDROID_LOG_ERROR, "startAnimation: animation name is null, dropped.");
        return 0;
    }
    looper_.post([this, token, name, passThrough, finishOnBlank] {
        const std::string utf8 = binderlite::utf16ToUtf8(name);
        auto owner = ownerOf(utf8);
        if (!owner) {
            log(ANDROID_LOG_ERROR,
                "startAnimation: onAnimationStarted failed: %s:%d Animation %s not in map. Checkentry in "
                "layer_config file(s)",
                "operator()", 245, utf8.c_str());
            return;
        }
        owner->onAnimationStarted(utf8, passThrough, finishOnBlank);
        if (token) token->linkToDeath(deathNotifier_);
        Holders& holders = holders_[utf8];
        if (std::find(holders.begin(), holders.end(), token) != holders.end()) {
            log(ANDROID_LOG_INFO, "multiple startAnimation from same binder");
            return;
        }
        holders.push_back(token);
    });
    return 0;
}

void Controller::releaseHolder(const sp<IBinder>& token) {
    if (!token) return;
    Parcel notice, reply;
    notice.writeInterfaceToken(kClientTokenDescriptor);
    token->transact(kReleasedCode, notice, &reply);
    token->unlinkToDeath(deathNotifier_);
}

int32_t Controller::stopAnimation(const sp<IBinder>& token) {
    looper_.post([this, token] {
        for (auto it = holders_.begin(); it != holders_.end(); ++it) {
            Holders& holders = it->second;
            auto held = std::find(holders.begin(), holders.end(), token);
            if (held == holders.end()) continue;
            releaseHolder(token);
            holders.erase(held);
            if (!holders.empty()) continue;
            if (auto owner = ownerOf(it->first)) owner->onAnimationStopped(it->first);
            holders_.erase(it);
            return;
        }
    });
    return 0;
}

int32_t Controller::stopAllAnimations() {
    looper_.post([this] {
        while (!holders_.empty()) {
            auto first = holders_.begin();
            for (const auto& token : first->second) releaseHolder(token);
            if (auto owner = ownerOf(first->first)) owner->onAnimationStopped(first->first);
            holders_.erase(first);
        }
    });
    return 0;
}

int32_t Controller::stopAnimationByName(const std::u16string& name) {
    looper_.post([this, name] {
        const std::string utf8 = binderlite::utf16ToUtf8(name);
        auto owner = ownerOf(utf8);
        if (!owner) {
            log(ANDROID_LOG_INFO, "stopAnimationByName: animation %s is not defined, ignored", utf8.c_str());
            return;
        }
        owner->onAnimationStopped(utf8);
    });
    return 0;
}

int32_t Controller::stopAnimationByName(const std::string& name) {
    return stopAnimationByName(binderlite::utf8ToUtf16(name));
}

std::u16string Controller::getActiveAnimations() {
    return onLooper<std::u16string>([this] {
        log(ANDROID_LOG_INFO, "getActiveAnimations : Active Animation Count: %d", static_cast<int>(holders_.size()));
        if (holders_.empty()) return binderlite::utf8ToUtf16("off");
        std::string text;
        for (const auto& entry : holders_) {
            text += entry.first + " ";
            log(ANDROID_LOG_INFO, "AnimationFileName: %s Usage Count = %d", entry.first.c_str(),
                static_cast<int>(entry.second.size()));
        }
        return binderlite::utf8ToUtf16(text);
    });
}

int32_t Controller::startAutoBrightness() {
    looper_.post([this] { autoBrightness_->start(); });
    return 0;
}

int32_t Controller::stopAutoBrightness() {
    looper_.post([this] { autoBrightness_->stop(); });
    return 0;
}

int32_t Controller::setBrightness(int32_t brightness) {
    log(ANDROID_LOG_DEBUG, "Setting Brightness to %d", brightness);
    looper_.post([this, brightness] {
        for (const auto& name : deviceNames_) LedDevice::getInstance(name)->setBrightness(brightness);
        for (const auto& leds : leds_) leds->wake();
    });
    property_set(kBrightnessProperty, std::to_string(brightness).c_str());
    notify(&BrightnessListener::onBrightnessChanged, brightness);
    return 0;
}

int32_t Controller::getBrightness() {
    return onLooper<int32_t>([] { return LedDevice::getInstance("")->getBrightness(); });
}

int32_t Controller::getLedCount() { return LedDevice::getInstance("")->getNumLeds(); }

}  // namespace corvane
