/* Multi-room music: the interface of the handler that runs the multi-room
 * engine (the voice client's, in another process) and the capability agent
 * that drives it.
 *
 * The agent takes every directive of the multi-room namespaces
 * ("MultiDeviceMessage", "Halvora", "Halvora.Skew",
 * "SynchronizedMediaController", any name) and hands it to the handler;
 * the handler's answer completes or fails it. It passes on what the handler
 * follows: speaker settings (the handler observes the speaker manager),
 * call activity, the dialog state, each sent user-inactivity report, and
 * the player-info observer of whoever shows now-playing cards. Handler
 * calls may block (they are remote), so they run on the agent's own thread,
 * in order. Its shutdown shuts the handler down. */
#ifndef CLIENTSDK_AGENTS_QRN_H
#define CLIENTSDK_AGENTS_QRN_H

#include <chrono>
#include <memory>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/PlayerInfo.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace qrn {

// Watches what the multi-room player does.
class QRNActivityObserverInterface {
public:
    struct Context {
        std::string audioItemId;
        std::chrono::milliseconds offset{0};
    };
    virtual ~QRNActivityObserverInterface() = default;
    virtual void onPlayerActivityChanged(qvxCommon::qvx::PlayerActivity activity, const Context& context) = 0;
};

class QRNHandlerInterface : public qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface,
                            public qvxCommon::utils::RequiresShutdown {
public:
    using DialogUXState = qvxCommon::sdkInterfaces::DialogUXStateObserverInterface::DialogUXState;
    explicit QRNHandlerInterface(const std::string& name) : RequiresShutdown(name) {}
    ~QRNHandlerInterface() override = default;

    virtual std::string getVersionString() = 0;
    // True when the engine took the directive.
    virtual bool handleDirective(const std::string& nameSpace, const std::string& name, const std::string& messageId,
                                 const std::string& payload) = 0;
    virtual void onUserInactivityReportSent() = 0;
    virtual void onCallStateChange(bool isCallActive) = 0;
    virtual void onDialogUXStateChanged(DialogUXState newState) = 0;
    // The one observer of now-playing reports; empty detaches.
    virtual void setPlayerInfoObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::RenderPlayerInfoCardsObserverInterface> observer) = 0;
    virtual void addActivityObserver(std::shared_ptr<QRNActivityObserverInterface>) {}
    virtual void removeActivityObserver(std::shared_ptr<QRNActivityObserverInterface>) {}
};

class CLIENTSDK_AGENTS_EXPORT QRNCapabilityAgent
    : public qvxCommon::qvx::CapabilityAgent,
      public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
      public qvxCommon::utils::RequiresShutdown,
      public qvxCommon::sdkInterfaces::RenderPlayerInfoCardsProviderInterface,
      public qvxCommon::sdkInterfaces::CallStateObserverInterface,
      public qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
      public qvxCommon::sdkInterfaces::UserInactivityMonitorObserverInterface,
      public std::enable_shared_from_this<QRNCapabilityAgent> {
public:
    static constexpr const char* NAMESPACE = "Halvora";

    /* Takes the handler over. Empty (logged) without the handler, the
     * speaker manager or the exception sender; the inactivity monitor may
     * be empty (no reports are then passed on). */
    static std::shared_ptr<QRNCapabilityAgent> create(
        std::shared_ptr<QRNHandlerInterface> handler,
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorInterface> userInactivityMonitor,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);
    ~QRNCapabilityAgent() override;

    std::string getVersionString();
    void addActivityObserver(std::shared_ptr<QRNActivityObserverInterface> observer);
    void removeActivityObserver(std::shared_ptr<QRNActivityObserverInterface> observer);

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;
    void setObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::RenderPlayerInfoCardsObserverInterface> observer) override;
    void onCallStateChange(CallState state) override;
    void onDialogUXStateChanged(DialogUXState newState) override;
    void onUserInactivityReportSent() override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override { removeCompletedDirective(info); }
    void doShutdown() override;

private:
    QRNCapabilityAgent(std::shared_ptr<QRNHandlerInterface> handler,
                       std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
                       std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorInterface> userInactivityMonitor,
                       std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender);
    // The handler while the agent runs; empty after its shutdown.
    std::shared_ptr<QRNHandlerInterface> handler();
    void executeHandleDirective(std::shared_ptr<DirectiveInfo> info);

    std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> m_speakerManager;
    std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorInterface> m_userInactivityMonitor;
    std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> m_configuration;
    std::mutex m_mutex;
    std::shared_ptr<QRNHandlerInterface> m_handler;
    // Last: stopped first, so a running task never outlives the members.
    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace qrn
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
