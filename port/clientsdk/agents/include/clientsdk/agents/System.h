/* The SDK's own components of the client: the "System" agents (the user
 * inactivity monitor, the System capability, the revoke-authorization
 * handler), start-up notification, and the audio encoder. */
#ifndef CLIENTSDK_AGENTS_SYSTEM_H
#define CLIENTSDK_AGENTS_SYSTEM_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Notifier.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/Values.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class RevokeAuthorizationObserverInterface {
public:
    virtual ~RevokeAuthorizationObserverInterface() = default;
    virtual void onRevokeAuthorization() = 0;
};

// Something to start once the client is assembled.
class RequiresStartupInterface {
public:
    virtual ~RequiresStartupInterface() = default;
    virtual void startup() = 0;
};

using StartupNotifierInterface = notifierInterfaces::NotifierInterface<RequiresStartupInterface>;

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace ocsdkStartupManager {

class CLIENTSDK_AGENTS_EXPORT StartupNotifier {
public:
    static std::shared_ptr<qvxCommon::sdkInterfaces::StartupNotifierInterface> createStartupNotifierInterface();
};

/* Starts every observer of the notifier once, in the order they came. */
class CLIENTSDK_AGENTS_EXPORT StartupManager {
public:
    // None for an empty notifier.
    static std::shared_ptr<StartupManager> createStartupManager(
        std::shared_ptr<qvxCommon::sdkInterfaces::StartupNotifierInterface> notifier);
    // False when done before.
    bool startup();

private:
    explicit StartupManager(std::shared_ptr<qvxCommon::sdkInterfaces::StartupNotifierInterface> notifier)
            : m_notifier(std::move(notifier)) {}
    std::shared_ptr<qvxCommon::sdkInterfaces::StartupNotifierInterface> m_notifier;
    std::mutex m_mutex;
    bool m_done = false;
};

}  // namespace ocsdkStartupManager

namespace capabilityAgents {
namespace system {

/* Keeps when the user last did something, answers "System"
 * "ResetUserInactivity", and sends "System" "UserInactivityReport"
 * {"inactiveTimeInSeconds": N} every period. The clock and the period's
 * timer are seams: by default the steady clock and an SDK multi-timer. */
class CLIENTSDK_AGENTS_EXPORT UserInactivityMonitor : public qvxCommon::qvx::CapabilityAgent,
                                                      public qvxCommon::sdkInterfaces::UserInactivityMonitorInterface,
                                                      public qvxCommon::utils::RequiresShutdown,
                                                      public std::enable_shared_from_this<UserInactivityMonitor> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Runs the task after the delay, once.
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    static constexpr const char* NAMESPACE = "System";
    static constexpr std::chrono::milliseconds DEFAULT_SEND_PERIOD{3600000};

    static std::shared_ptr<UserInactivityMonitor> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        std::chrono::milliseconds sendPeriod = DEFAULT_SEND_PERIOD, Clock clock = nullptr, Schedule schedule = nullptr);

    void onUserActive() override;
    std::chrono::seconds timeSinceUserActivity() override;
    // Told after each report.
    void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorObserverInterface> observer) override;
    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override { removeCompletedDirective(info); }
    void doShutdown() override;

private:
    UserInactivityMonitor(std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
                          std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
                          std::chrono::milliseconds sendPeriod, Clock clock, Schedule schedule);
    void scheduleReport();
    void sendReport();

    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    const std::chrono::milliseconds m_sendPeriod;
    Clock m_clock;
    Schedule m_schedule;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_lastActivity;
    bool m_stopped = false;
    notifier::Notifier<qvxCommon::sdkInterfaces::UserInactivityMonitorObserverInterface> m_observers;
};

/* The "System" capability the device publishes, with its locales. */
class CLIENTSDK_AGENTS_EXPORT SystemCapabilityProvider : public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface {
public:
    static std::shared_ptr<SystemCapabilityProvider> create(const std::vector<std::string>& locales);
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;

private:
    explicit SystemCapabilityProvider(std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> configuration)
            : m_configuration(std::move(configuration)) {}
    std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> m_configuration;
};

/* Takes "System" "RevokeAuthorization" and tells its observers. */
class CLIENTSDK_AGENTS_EXPORT RevokeAuthorizationHandler : public qvxCommon::qvx::CapabilityAgent {
public:
    static std::shared_ptr<RevokeAuthorizationHandler> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender);
    // False for an empty observer or one added before.
    bool addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::RevokeAuthorizationObserverInterface> observer);
    bool removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::RevokeAuthorizationObserverInterface> observer);
    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override { removeCompletedDirective(info); }

private:
    using CapabilityAgent::CapabilityAgent;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::RevokeAuthorizationObserverInterface>> m_observers;
};

}  // namespace system
}  // namespace capabilityAgents

namespace speechencoder {

/* Turns captured audio into what a recognition sends. The client's
 * encoder passes linear PCM through (the only encoding granted). */
class CLIENTSDK_AGENTS_EXPORT AudioEncoderInterface {
public:
    virtual ~AudioEncoderInterface() = default;
    // False for an input it cannot take.
    virtual bool init(const qvxCommon::utils::AudioFormat& inputFormat) = 0;
    virtual qvxCommon::utils::AudioFormat getOutputFormat() const = 0;
    virtual std::string encode(const std::string& input) = 0;
};

class CLIENTSDK_AGENTS_EXPORT LpcmEncoder : public AudioEncoderInterface {
public:
    static std::shared_ptr<AudioEncoderInterface> create();
    bool init(const qvxCommon::utils::AudioFormat& inputFormat) override;
    qvxCommon::utils::AudioFormat getOutputFormat() const override { return m_format; }
    std::string encode(const std::string& input) override { return input; }

private:
    qvxCommon::utils::AudioFormat m_format;
};

}  // namespace speechencoder
}  // namespace orlinClientSDK

#endif
