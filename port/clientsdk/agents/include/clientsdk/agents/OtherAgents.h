/* SDK agents the device's capabilities builder makes, which no part of the
 * system relies on beyond their creation: each publishes its interface,
 * takes its directives (completing them, or handing them to the collaborator
 * that owns them) and answers any other directive of its namespace with an
 * unsupported-operation exception. */
#ifndef CLIENTSDK_AGENTS_OTHER_AGENTS_H
#define CLIENTSDK_AGENTS_OTHER_AGENTS_H

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clientsdk/Shutdown.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk/core/Settings.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace interfaces {
namespace gadgetManager {

class GadgetManagerInterface {
public:
    virtual ~GadgetManagerInterface() = default;
    virtual void handleDirective(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) = 0;
    virtual void setMessageSender(std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> sender) = 0;
};

}  // namespace gadgetManager

namespace UDPController {

class UDPControllerHandlerInterface {
public:
    virtual ~UDPControllerHandlerInterface() = default;
    // True when the broadcast went out.
    virtual bool sendBroadcast(const std::vector<uint8_t>& data, int port) = 0;
};

}  // namespace UDPController

namespace smartHub {

// The device's smart-hub bridge, which takes the hub's directives.
class SmartHubProviderInterface {
public:
    virtual ~SmartHubProviderInterface() = default;
    virtual void handleDirective(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) = 0;
};

}  // namespace smartHub

namespace endpointDetection {

// Told each report of the endpoints a detection found (a JSON object).
class EndpointDetectionReportObserverInterface {
public:
    virtual ~EndpointDetectionReportObserverInterface() = default;
    virtual void onEndpointsDetected(const std::string& report) = 0;
};

// What finds the device's endpoints on the network; told when the cloud
// asks for a detection, it tells its report observers what it found.
class EndpointDetectionProviderInterface {
public:
    virtual ~EndpointDetectionProviderInterface() = default;
    virtual void detect(const std::string& payload) = 0;
    virtual void addReportObserver(std::shared_ptr<EndpointDetectionReportObserverInterface> observer) = 0;
};

}  // namespace endpointDetection
}  // namespace interfaces

namespace capabilityAgents {

/* An agent of one interface: its directives are completed, or handed to
 * `handle` when given. Its owner shuts it down with the client; it has
 * nothing of its own to stop unless a subclass says otherwise. */
class CLIENTSDK_AGENTS_EXPORT MinimalCapabilityAgent
    : public qvxCommon::qvx::CapabilityAgent,
      public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
      public qvxCommon::utils::RequiresShutdown {
public:
    using Handler = std::function<void(std::shared_ptr<qvxCommon::qvx::QVXDirective>)>;
    MinimalCapabilityAgent(
        const std::string& nameSpace, const std::string& version, std::set<std::string> directives,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        Handler handle = nullptr);
    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override { removeCompletedDirective(info); }
    void doShutdown() override {}

private:
    const std::set<std::string> m_directives;
    const Handler m_handle;
    const std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> m_configuration;
};

namespace legacyFlags {
/* Publishes the "LegacyFlags" interface. */
class CLIENTSDK_AGENTS_EXPORT LegacyFlagsCapabilityProvider
    : public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface {
public:
    LegacyFlagsCapabilityProvider();
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;

private:
    std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> m_configuration;
};
}  // namespace legacyFlags

namespace deviceArtifactManager {
/* "DeviceArtifactManager": "UpdateArtifacts" completed. */
class CLIENTSDK_AGENTS_EXPORT DeviceArtifactManagerCapabilityAgent : public MinimalCapabilityAgent {
public:
    static std::shared_ptr<DeviceArtifactManagerCapabilityAgent> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);

private:
    using MinimalCapabilityAgent::MinimalCapabilityAgent;
};
}  // namespace deviceArtifactManager

namespace duckingController {
/* "DuckingController": "StartDucking" and "StopDucking" say whether the
 * device ducks its content; a ducking not stopped ends after the time-out
 * (on the multi-timer given, by default one of its own) or once the dialog
 * is idle. The focus manager is kept for the content channel's owner. */
class CLIENTSDK_AGENTS_EXPORT DuckingControllerCapabilityAgent
    : public MinimalCapabilityAgent,
      public qvxCommon::sdkInterfaces::DialogUXStateObserverInterface {
public:
    static std::shared_ptr<DuckingControllerCapabilityAgent> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager, std::chrono::seconds timeout,
        std::shared_ptr<qvxCommon::utils::timing::MultiTimer> timer = nullptr);
    void onDialogUXStateChanged(DialogUXState newState) override;
    bool isDucking() const;

private:
    // The ducking, shared with the time-out's task.
    struct Ducking {
        std::mutex mutex;
        bool on = false;
        uint64_t generation = 0;
    };
    DuckingControllerCapabilityAgent(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> sender,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager, std::chrono::seconds timeout,
        std::shared_ptr<qvxCommon::utils::timing::MultiTimer> timer);
    void duck(bool on);

    std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> m_focusManager;
    const std::chrono::seconds m_timeout;
    std::shared_ptr<qvxCommon::utils::timing::MultiTimer> m_timer;
    std::shared_ptr<Ducking> m_ducking = std::make_shared<Ducking>();
};
}  // namespace duckingController

namespace gadgetManager {
/* "Gadget": every directive goes to the gadget manager. */
class CLIENTSDK_AGENTS_EXPORT GadgetManagerCapabilityAgent : public MinimalCapabilityAgent {
public:
    static std::shared_ptr<GadgetManagerCapabilityAgent> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<interfaces::gadgetManager::GadgetManagerInterface> gadgetManager);

private:
    using MinimalCapabilityAgent::MinimalCapabilityAgent;
};
}  // namespace gadgetManager

namespace smartHub {
/* "SmartHub": every directive goes to the provider. */
class CLIENTSDK_AGENTS_EXPORT SmartHubCapabilityAgent : public MinimalCapabilityAgent {
public:
    static std::shared_ptr<SmartHubCapabilityAgent> create(
        std::shared_ptr<interfaces::smartHub::SmartHubProviderInterface> provider,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);

private:
    using MinimalCapabilityAgent::MinimalCapabilityAgent;
};
}  // namespace smartHub

namespace endpointDetector {
/* Sends "EndpointDetector" "EndpointsDetected" with a payload. */
class CLIENTSDK_AGENTS_EXPORT EndpointDetectorEventSender {
public:
    static std::shared_ptr<EndpointDetectorEventSender> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender);
    // False for a payload that is no JSON object.
    bool sendEndpointsDetected(const std::string& payload);

private:
    explicit EndpointDetectorEventSender(std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> sender)
        : m_sender(std::move(sender)) {}
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_sender;
};

/* "EndpointDetector" "DetectEndpoints": handed to the provider while the
 * proactive detection setting allows it. */
class CLIENTSDK_AGENTS_EXPORT EndpointDetector : public MinimalCapabilityAgent {
public:
    using ProactiveDetectionSetting = settings::SettingInterface<bool>;
    static std::shared_ptr<EndpointDetector> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<ProactiveDetectionSetting> proactiveDetectionSetting,
        std::shared_ptr<interfaces::endpointDetection::EndpointDetectionProviderInterface> provider,
        std::shared_ptr<EndpointDetectorEventSender> eventSender);
    // "EndpointDetector", "ProactiveDetectionChanged", "ProactiveDetectionReport", "proactiveDetection".
    static settings::SettingEventMetadata getProactiveDetectionSettingEventMetadata();

private:
    using MinimalCapabilityAgent::MinimalCapabilityAgent;
};
}  // namespace endpointDetector
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
