/*
 * Follows the state of a SIP call and holds the communications channel while the call is active.
 * SipUserAgent keeps the state and tells its observers; SipObserver passes each change to the
 * CallManager's executor, where the manager updates its own copy, acquires or releases the channel
 * and tells the client's observers. There is one CallManager at a time, kept in a static pointer
 * that create fills and doShutdown empties. State and connection flags are guarded by the
 * manager's mutex, the static pointer by a mutex of its own.
 */
#include "clientsdk/agents/Calling.h"

#include <sstream>

#include "clientsdk/Logger.h"

namespace orlinSipUserAgent {

SipUserAgent::CallState SipUserAgent::getCallState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Stores the state and tells the observers, but only on a real change; setting the same state
// again is silent.
void SipUserAgent::setCallState(CallState state) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == state) return;
        m_state = state;
    }
    // Outside the lock, so an observer may call getCallState from its callback without blocking on
    // the mutex.
    m_observers.notifyObservers(
        [state](const std::shared_ptr<ObserverInterface>& observer) { observer->onCallStateChanged(state); });
}

void SipUserAgent::addObserver(std::shared_ptr<ObserverInterface> observer) { m_observers.addObserver(observer); }

void SipUserAgent::removeObserver(std::shared_ptr<ObserverInterface> observer) { m_observers.removeObserver(observer); }

}  // namespace orlinSipUserAgent

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

// A call counts as active from the first connecting or ringing on, not just once connected. NONE
// and CALL_DISCONNECTED are inactive. CallManager holds its channel by this answer.
bool CallStateObserverInterface::isStateActive(CallState state) {
    return state == CallState::CONNECTING || state == CallState::INBOUND_RINGING || state == CallState::CALL_CONNECTED;
}

std::ostream& operator<<(std::ostream& stream, CallStateObserverInterface::CallState state) {
    using CallState = CallStateObserverInterface::CallState;
    switch (state) {
        case CallState::CONNECTING:
            return stream << "CONNECTING";
        case CallState::INBOUND_RINGING:
            return stream << "INBOUND_RINGING";
        case CallState::CALL_CONNECTED:
            return stream << "CALL_CONNECTED";
        case CallState::CALL_DISCONNECTED:
            return stream << "CALL_DISCONNECTED";
        case CallState::NONE:
            return stream << "NONE";
    }
    return stream << "UNKNOWN STATE";
}

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace callManager {

using qvxCommon::qvx::CapabilityConfiguration;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kTag = "CallManager";
constexpr const char* kVersion = "1.0";

// A static inside a function is built on first use, and safely so when several threads come at
// once, so it is ready even if called during the program's static initialization.
std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns the pointer by reference, so callers read and change it in place; they must hold
// instanceMutex while they do.
std::shared_ptr<CallManager>& instance() {
    static std::shared_ptr<CallManager> manager;
    return manager;
}

}  // namespace

// Filled by position in create, so the order of the fields must match the list there. The two
// focus managers have the same type and stand side by side: swapping them would still compile.
struct CallManager::Collaborators {
    std::shared_ptr<orlinSipUserAgent::SipUserAgent> sipUserAgent;
    std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer;
    std::shared_ptr<sdk::MessageSenderInterface> messageSender;
    std::shared_ptr<sdk::ContextManagerInterface> contextManager;
    std::shared_ptr<sdk::FocusManagerInterface> focusManager;
    std::shared_ptr<sdk::FocusManagerInterface> secondFocusManager;
    std::shared_ptr<sdk::audio::CommunicationsAudioFactoryInterface> audioFactory;
    std::string gatewayURL;
    std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator;
    std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager;
    std::shared_ptr<sdk::ChannelVolumeInterface> channelVolume;
    std::shared_ptr<sdk::PowerResourceManagerInterface> powerResourceManager;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder;
};

// Hands the user agent's changes to the manager's thread; holds the
// manager weakly, as the user agent may outlive it.
class CallManager::SipObserver : public orlinSipUserAgent::SipUserAgent::ObserverInterface {
public:
    explicit SipObserver(std::weak_ptr<CallManager> manager) : m_manager(std::move(manager)) {}
    // Runs on the thread that changed the state and only queues the work. If the manager is gone,
    // the change is dropped.
    void onCallStateChanged(CallState state) override {
        auto manager = m_manager.lock();
        if (!manager) return;
        // The task gets a plain pointer on purpose: a shared one could become the last owner, and
        // the manager would then be destroyed on the very executor its destructor shuts down.
        CallManager* raw = manager.get();
        raw->m_executor.execute([raw, state] { raw->executeCallStateChanged(state); });
    }

private:
    std::weak_ptr<CallManager> m_manager;
};

// The manager's face on the "Communications" channel; holds it weakly, so
// the focus manager's thread never ends the manager's life.
class CallManager::FocusObserver : public sdk::ChannelObserverInterface {
public:
    explicit FocusObserver(std::weak_ptr<CallManager> manager) : m_manager(std::move(manager)) {}
    void onFocusChanged(sdk::FocusState newFocus, sdk::MixingBehavior behavior) override {
        if (auto manager = m_manager.lock()) manager->onFocusChanged(newFocus, behavior);
    }

private:
    std::weak_ptr<CallManager> m_manager;
};

// Builds the single manager and hooks it up to the user agent. It returns only success or failure;
// the manager itself is fetched with getInstance.
bool CallManager::create(std::shared_ptr<orlinSipUserAgent::SipUserAgent> sipUserAgent,
                         std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer,
                         std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                         std::shared_ptr<sdk::ContextManagerInterface> contextManager,
                         std::shared_ptr<sdk::FocusManagerInterface> focusManager,
                         std::shared_ptr<sdk::FocusManagerInterface> secondFocusManager,
                         std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                         std::shared_ptr<sdk::audio::CommunicationsAudioFactoryInterface> audioFactory,
                         const std::string& gatewayURL,
                         std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator,
                         std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
                         std::shared_ptr<sdk::ChannelVolumeInterface> channelVolume,
                         std::shared_ptr<sdk::PowerResourceManagerInterface> powerResourceManager,
                         std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder) {
    // Names the first required collaborator that is empty. The second focus manager, audio
    // factory, dialog state aggregator, speaker manager, channel volume, power manager and metric
    // recorder may be empty and aren't checked.
    const char* missing = !sipUserAgent          ? "nullSipUserAgent"
                          : !ringtoneMediaPlayer ? "nullRingtoneMediaPlayer"
                          : !messageSender       ? "nullMessageSender"
                          : !contextManager      ? "nullContextManager"
                          : !focusManager        ? "nullFocusManager"
                          : !exceptionSender     ? "nullExceptionEncounteredSender"
                                                 : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return false;
    }
    // Held to the end of the function, so two threads can't both find the pointer empty and each
    // make a manager.
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (instance()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "alreadyCreated"));
        return false;
    }
    // The user agent is copied rather than moved, as it is needed again below to add the observer.
    auto collaborators = std::unique_ptr<Collaborators>(new Collaborators{
        sipUserAgent, std::move(ringtoneMediaPlayer), std::move(messageSender), std::move(contextManager),
        std::move(focusManager), std::move(secondFocusManager), std::move(audioFactory), gatewayURL,
        std::move(dialogUXStateAggregator), std::move(speakerManager), std::move(channelVolume),
        std::move(powerResourceManager), std::move(metricRecorder)});
    std::shared_ptr<CallManager> manager(new CallManager(std::move(exceptionSender), std::move(collaborators)));
    // Both observers hold the manager weakly, which takes a finished shared pointer, so they can't
    // be made in the constructor.
    manager->m_sipObserver = std::make_shared<SipObserver>(manager);
    manager->m_focusObserver = std::make_shared<FocusObserver>(manager);
    sipUserAgent->addObserver(manager->m_sipObserver);
    // This is what keeps the manager alive after create returns; the observers' weak pointers
    // wouldn't.
    instance() = manager;
    return true;
}

// Empty before a successful create and again after the manager's shutdown, so callers have to
// check.
std::shared_ptr<CallManager> CallManager::getInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    return instance();
}

CallManager::CallManager(std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                         std::unique_ptr<Collaborators> collaborators)
    : CapabilityAgent(NAMESPACE, std::move(exceptionSender)),
      RequiresShutdown(kTag),
      m_collaborators(std::move(collaborators)),
      m_configuration(std::make_shared<CapabilityConfiguration>(CapabilityConfiguration::QVX_INTERFACE_TYPE, NAMESPACE,
                                                                kVersion)) {}

// Stops the executor before the members go, since its tasks hold a plain pointer to this object.
CallManager::~CallManager() { m_executor.shutdown(); }

void CallManager::addObserver(std::shared_ptr<sdk::CallStateObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "addObserverFailed").d("reason", "nullObserver"));
        return;
    }
    m_observers.addObserver(observer);
}

void CallManager::removeObserver(std::shared_ptr<sdk::CallStateObserverInterface> observer) {
    m_observers.removeObserver(observer);
}

// The manager's own copy, updated on its executor, so it can trail the user agent's state for a
// moment.
CallManager::CallState CallManager::getCallState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Needs both connections, the cloud's and the internet's; each is reported by its own
// onConnectionStatusChanged below.
bool CallManager::isOnline() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cloudConnected && m_internetConnected;
}

std::string CallManager::getGatewayURL() { return m_collaborators->gatewayURL; }

// Registers no directives, which is why handleDirective answers whatever does reach it as
// unsupported.
qvxCommon::qvx::DirectiveHandlerConfiguration CallManager::getConfiguration() const { return {}; }

std::unordered_set<std::shared_ptr<CapabilityConfiguration>> CallManager::getCapabilityConfigurations() {
    return {m_configuration};
}

void CallManager::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    sendExceptionEncounteredAndReportFailed(
        info, "unknown directive " + info->directive->getName(),
        sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION);
}

// Only logs the change; neither the call's state nor the hold on the channel is altered here.
void CallManager::onFocusChanged(sdk::FocusState newFocus, sdk::MixingBehavior) {
    ocsdkInfo(LogEntry(kTag, "onFocusChanged").d("focus", static_cast<int>(newFocus)));
}

void CallManager::onConnectionStatusChanged(Status status, ChangedReason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any status other than CONNECTED counts as offline, including one that is still on its way to
    // a connection.
    m_cloudConnected = status == Status::CONNECTED;
}

void CallManager::onConnectionStatusChanged(bool connected) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_internetConnected = connected;
}

// Runs on the executor, so changes are handled one after another. What to do with the channel is
// decided under the lock and done after it.
void CallManager::executeCallStateChanged(CallState state) {
    bool acquire = false;
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A repeated state, or one that was still queued when shutdown began, is dropped here.
        if (isShutdown() || state == m_state) return;
        m_state = state;
        const bool active = sdk::CallStateObserverInterface::isStateActive(state);
        // The channel is touched only at the edges of a call. From NONE to CONNECTING it is
        // acquired; from CONNECTING to CALL_CONNECTED both flags stay false, as it is held
        // already; on CALL_DISCONNECTED it is released.
        acquire = active && !m_holdsChannel;
        release = !active && m_holdsChannel;
        m_holdsChannel = active;
    }
    std::ostringstream name;
    name << state;
    ocsdkInfo(LogEntry(kTag, "callStateChanged").d("state", name.str()));
    auto& focusManager = m_collaborators->focusManager;
    if (acquire) {
        // Names m_focusObserver as the channel's observer; the releases here and in doShutdown
        // pass the same object, so they refer to this activity.
        auto activity = std::make_shared<sdk::FocusManagerInterface::Activity>(NAMESPACE, 0, m_focusObserver,
                                                                               sdk::ContentType::NONMIXABLE);
        if (!focusManager->acquireChannel(CHANNEL_NAME, activity)) {
            ocsdkError(LogEntry(kTag, "acquireChannelFailed").d("channel", CHANNEL_NAME));
        }
    } else if (release) {
        focusManager->releaseChannel(CHANNEL_NAME, m_focusObserver);
    }
    // Told last and without the lock, so an observer that calls getCallState gets the new state
    // and doesn't block.
    m_observers.notifyObservers([state](const std::shared_ptr<sdk::CallStateObserverInterface>& observer) {
        observer->onCallStateChange(state);
    });
}

// Works from the outside in: the observer goes first so that no new changes come, then the
// executor stops so that no task alters the channel flag any more, and only then is the channel
// given back.
void CallManager::doShutdown() {
    m_collaborators->sipUserAgent->removeObserver(m_sipObserver);
    m_executor.shutdown();
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read and cleared in one locked step, so the channel is released here only if a call was
        // still holding it, and not a second time later.
        release = m_holdsChannel;
        m_holdsChannel = false;
    }
    if (release) m_collaborators->focusManager->releaseChannel(CHANNEL_NAME, m_focusObserver);
    std::lock_guard<std::mutex> lock(instanceMutex());
    // Empties the static pointer only if it still points to this manager; after that create can
    // succeed again.
    if (instance().get() == this) instance().reset();
}

}  // namespace callManager
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
