#include "vantor/app/InteractionFaces.h"

#include <ujo_log.h>

#include "vantor/app/SupplementSettings.h"
#include "vantor/app/VantorApplication.h"
#include "vantor/bluetooth/BluetoothLayer.h"
#include "vantor/connectivity/HeadlessSetupManager.h"
#include "vantor/interaction/MixerRecordWrapper.h"
#include "vantor/settings/SettingsComponents.h"
#include "vantor/statepublishing/DeviceStateObservers.h"

namespace corvane {
namespace vantorApp {

namespace {

constexpr const char* kTag = "InteractionFaces";

class ApplicationFace : public interaction::ApplicationControl {
public:
    explicit ApplicationFace(std::weak_ptr<VantorApplication> application) : m_application(std::move(application)) {}
    bool isShutdown() override {
        auto application = m_application.lock();
        return !application || application->isShutdown() || !application->running();
    }
    void shutdown() override {
        if (auto application = m_application.lock()) application->stop();
    }

private:
    const std::weak_ptr<VantorApplication> m_application;
};

class SetupFace : public interaction::SetupModeSource {
public:
    explicit SetupFace(std::shared_ptr<HeadlessSetupManager> setup) : m_setup(std::move(setup)) {}
    bool isSetupModeEnabled() override { return m_setup->isSetupModeEnabled(); }
    int getSetupState() override { return m_setup->getSetupState(); }
    bool sendRepeatInstructions() override { return m_setup->sendRepeatInstructions(); }
    bool oobeButtonHoldEvent() override { return m_setup->oobeButtonHoldEvent(); }
    bool enableSetupMode(int reason) override { return m_setup->enableSetupMode(reason); }
    bool disableSetupMode(int reason) override { return m_setup->disableSetupMode(reason); }
    void removeSetupStateObserver(const std::shared_ptr<SetupStateObserverInterface>& observer) override {
        m_setup->util::ObserverNotifier<SetupStateObserverInterface>::removeObserver(observer);
    }

private:
    const std::shared_ptr<HeadlessSetupManager> m_setup;
};

class PrivilegesFace : public interaction::SetupModePrivileges {
public:
    explicit PrivilegesFace(std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> settings)
        : m_settings(std::move(settings)) {}
    bool readSetupModePrivileges(std::vector<int>& privileges) override {
        const auto value =
            m_settings->getValue<orlinClientSDK::settings::SupplementSettingIndex::SETUP_MODE_PRIVILEGES>();
        if (!value.first) return false;
        privileges.clear();
        for (auto privilege : value.second) privileges.push_back(static_cast<int>(privilege));
        return true;
    }

private:
    const std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> m_settings;
};

// Holds the wrapper weakly: the application alone decides when it goes
// (its end closes the mixer); once gone, nothing streams.
class MicrophoneFace : public interaction::MicrophoneSource {
public:
    explicit MicrophoneFace(std::weak_ptr<MixerRecordWrapper> wrapper) : m_wrapper(std::move(wrapper)) {}
    bool hasFarfieldMic() override {
        auto wrapper = m_wrapper.lock();
        return wrapper && wrapper->hasFarfieldMic();
    }
    bool startStreamingMicrophoneData() override {
        auto wrapper = m_wrapper.lock();
        return wrapper && wrapper->startStreamingMicrophoneData();
    }
    bool openMixerAndStartStreaming() override {
        auto wrapper = m_wrapper.lock();
        return wrapper && wrapper->openMixerAndStartStreaming();
    }
    void stopStreamingAndCloseMixer() override {
        if (auto wrapper = m_wrapper.lock()) wrapper->stopStreamingAndCloseMixer();
    }
    bool pauseStreamingMicrophoneData(int lowPowerMode) override {
        auto wrapper = m_wrapper.lock();
        return wrapper && wrapper->pauseStreamingMicrophoneData(lowPowerMode);
    }
    bool resumeStreamingMicrophoneData(int lowPowerMode) override {
        auto wrapper = m_wrapper.lock();
        return wrapper && wrapper->resumeStreamingMicrophoneData(lowPowerMode);
    }

private:
    const std::weak_ptr<MixerRecordWrapper> m_wrapper;
};

class NetworkFace : public interaction::NetworkState {
public:
    explicit NetworkFace(std::shared_ptr<ConnectionObserver> observer) : m_observer(std::move(observer)) {}
    int getConnectionStatus() override { return m_observer->getConnectionStatus(); }
    std::string getCloudStatus() override { return getConnectionStatus() == CONNECTED ? "CONNECTED" : "DISCONNECTED"; }

private:
    const std::shared_ptr<ConnectionObserver> m_observer;
};

// No Bluetooth on the device: the adapter stays off.
class NoAdapter : public BluetoothAdapterControl {
public:
    bool isEnabled() override { return false; }
    std::future<bool> enableAdapter() override { return refused(); }
    std::future<bool> disableAdapter() override { return refused(); }

private:
    static std::future<bool> refused() {
        std::promise<bool> promise;
        promise.set_value(false);
        return promise.get_future();
    }
};

}  // namespace

std::shared_ptr<interaction::ApplicationControl> applicationControl(std::weak_ptr<VantorApplication> application) {
    return std::make_shared<ApplicationFace>(std::move(application));
}

std::shared_ptr<interaction::SetupModeSource> setupModeSource(std::shared_ptr<HeadlessSetupManager> setupManager) {
    if (!setupManager) return nullptr;
    return std::make_shared<SetupFace>(std::move(setupManager));
}

std::shared_ptr<interaction::SetupModePrivileges> setupModePrivileges(
    std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> settings) {
    if (!settings) return nullptr;
    return std::make_shared<PrivilegesFace>(std::move(settings));
}

std::shared_ptr<interaction::MicrophoneSource> microphoneSource(const std::shared_ptr<MixerRecordWrapper>& wrapper) {
    if (!wrapper) return nullptr;
    return std::make_shared<MicrophoneFace>(wrapper);
}

std::shared_ptr<interaction::NetworkState> networkState(std::shared_ptr<ConnectionObserver> observer) {
    if (!observer) return nullptr;
    return std::make_shared<NetworkFace>(std::move(observer));
}

PlaybackRouterFace::PlaybackRouterFace(
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PlaybackRouterInterface> router)
    : m_router(std::move(router)) {}

void PlaybackRouterFace::buttonPressed(Button button) {
    if (!m_router) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "buttonPressed:reason=noPlaybackRouter,button=%d", static_cast<int>(button));
        return;
    }
    m_router->buttonPressed(static_cast<orlinClientSDK::qvxCommon::sdkInterfaces::PlaybackButton>(button));
}

// The client's router hands presses to its handlers; it has no local
// operations of its own yet, so each is refused and said so.
bool PlaybackRouterFace::localOperation(LocalOperation operation) {
    ujo_log(0, UJO_LOG_WARNING, kTag, "localOperation:reason=unsupportedByRouter,operation=%d",
            static_cast<int>(operation));
    return false;
}

bool PlaybackRouterFace::localSeekTo(int64_t positionMs, bool fromStart) {
    ujo_log(0, UJO_LOG_WARNING, kTag, "localSeekTo:reason=unsupportedByRouter,position=%lld,fromStart=%d",
            static_cast<long long>(positionMs), fromStart ? 1 : 0);
    return false;
}

std::shared_ptr<BluetoothAdapterControl> bluetoothAdapter(std::shared_ptr<bluetooth::BluetoothHostController> host) {
    if (host) return host;
    return std::make_shared<NoAdapter>();
}

}  // namespace vantorApp
}  // namespace corvane
