/* Calls: the SIP user agent whose call the calling side drives, and the
 * call manager that follows its state for the rest of the client. The
 * manager is one per process: `create` makes it, `getInstance` hands it
 * out, its shutdown lets it go. While a call is under way (connecting,
 * ringing or connected) it holds the "Communications" channel; every
 * change of state reaches the call-state observers once, in order, on the
 * manager's own thread. The media, audio-factory, speaker, power and metric
 * collaborators it is given belong to the SIP library's own media path,
 * which this client does not run: they are kept, not used. */
#ifndef CLIENTSDK_AGENTS_CALLING_H
#define CLIENTSDK_AGENTS_CALLING_H

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/Power.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/SystemSound.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class CallStateObserverInterface {
public:
    enum class CallState : int {
        CONNECTING = 0,
        INBOUND_RINGING = 1,
        CALL_CONNECTED = 2,
        CALL_DISCONNECTED = 3,
        NONE = 4
    };
    virtual ~CallStateObserverInterface() = default;
    virtual void onCallStateChange(CallState state) = 0;
    // A change of the call's other details; nothing unless overridden.
    virtual void onCallStateInfoChange(CallState) {}
    // Connecting, ringing or connected.
    CLIENTSDK_AGENTS_EXPORT static bool isStateActive(CallState state);
};

// The state's name; "UNKNOWN STATE" for other values.
CLIENTSDK_AGENTS_EXPORT std::ostream& operator<<(std::ostream& stream, CallStateObserverInterface::CallState state);

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace orlinSipUserAgent {

/* The device's SIP user agent as the client sees it: the state of its one
 * call, set by the calling side and told to its observers. */
class CLIENTSDK_AGENTS_EXPORT SipUserAgent {
public:
    using CallState = orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface::CallState;
    class ObserverInterface {
    public:
        virtual ~ObserverInterface() = default;
        virtual void onCallStateChanged(CallState state) = 0;
    };

    SipUserAgent() = default;
    SipUserAgent(const SipUserAgent&) = delete;
    SipUserAgent& operator=(const SipUserAgent&) = delete;

    CallState getCallState() const;
    // Observers hear a change once, on the caller's thread; the same state
    // again is no change.
    void setCallState(CallState state);
    void addObserver(std::shared_ptr<ObserverInterface> observer);
    void removeObserver(std::shared_ptr<ObserverInterface> observer);

private:
    mutable std::mutex m_mutex;
    CallState m_state = CallState::NONE;
    orlinClientSDK::notifier::Notifier<ObserverInterface> m_observers;
};

}  // namespace orlinSipUserAgent

namespace orlinClientSDK {
namespace capabilityAgents {
namespace callManager {

class CLIENTSDK_AGENTS_EXPORT CallManager : public qvxCommon::qvx::CapabilityAgent,
                                            public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
                                            public qvxCommon::utils::RequiresShutdown,
                                            public qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                                            public qvxCommon::sdkInterfaces::InternetConnectionObserverInterface,
                                            public std::enable_shared_from_this<CallManager> {
public:
    using CallState = qvxCommon::sdkInterfaces::CallStateObserverInterface::CallState;
    static constexpr const char* NAMESPACE = "SipUserAgent";
    static constexpr const char* CHANNEL_NAME = "Communications";

    /* Makes the process's call manager; false (logged) when one exists or
     * the SIP user agent, ringtone player, message sender, context manager,
     * focus manager or exception sender is missing. */
    static bool create(
        std::shared_ptr<orlinSipUserAgent::SipUserAgent> sipUserAgent,
        std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> secondFocusManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::audio::CommunicationsAudioFactoryInterface> audioFactory,
        const std::string& gatewayURL, std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator,
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeInterface> channelVolume,
        std::shared_ptr<qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
    // The process's call manager; empty before `create` and after its shutdown.
    static std::shared_ptr<CallManager> getInstance();

    ~CallManager() override;

    void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::CallStateObserverInterface> observer);
    void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::CallStateObserverInterface> observer);
    CallState getCallState();
    // Both the cloud link and the internet are up.
    bool isOnline();
    std::string getGatewayURL();

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;
    void onFocusChanged(qvxCommon::sdkInterfaces::FocusState newFocus,
                        qvxCommon::sdkInterfaces::MixingBehavior behavior) override;
    using qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    // The internet's state.
    void onConnectionStatusChanged(bool connected) override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override { removeCompletedDirective(info); }
    void doShutdown() override;

private:
    class SipObserver;
    class FocusObserver;
    struct Collaborators;
    CallManager(std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
                std::unique_ptr<Collaborators> collaborators);
    void executeCallStateChanged(CallState state);

    std::unique_ptr<Collaborators> m_collaborators;
    std::shared_ptr<SipObserver> m_sipObserver;
    std::shared_ptr<FocusObserver> m_focusObserver;
    std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> m_configuration;
    notifier::Notifier<qvxCommon::sdkInterfaces::CallStateObserverInterface> m_observers;
    std::mutex m_mutex;
    CallState m_state = CallState::NONE;
    bool m_holdsChannel = false;
    bool m_cloudConnected = false;
    bool m_internetConnected = false;
    // Last: stopped first, so a running task never outlives the members.
    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace callManager
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
