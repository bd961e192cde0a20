/*
 * Bridges one SIP call and the calling service in both directions. Outgoing messages enter at
 * sendMessage(), which picks a helper by message id; a pj::Error thrown there closes the channel,
 * and a closed channel refuses further sends. Reports from the SIP call travel the other way:
 * messages, errors and network loss are packed with a counted reference to the channel and posted
 * to the executor, where an executeOn method hands them to the listener. Call quality metrics skip
 * the executor and reach the listener directly, under its lock. The state has a separate lock
 * because both directions change it.
 */
#include "PjsipSignalingChannel.h"

#include <mutex>
#include <utility>

#include "callcommon/Sdp.h"
#include "callcore/CallingConstants.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {

SignalingChannelListenerInterface::~SignalingChannelListenerInterface() = default;
SignalingChannelInterface::~SignalingChannelInterface() = default;

namespace {

const std::string &kTag = PJSIP_SIGNALING_CHANNEL_TAG;
const std::string kTaskPrefix = "PjsipSignalingChannel::";
constexpr int kStatusOk = 200;
constexpr int kStatusRinging = 180;
constexpr int kStatusNotAvailable = 480;  // dismissed on this device only
constexpr int kStatusBusy = 486;
constexpr int kStatusDecline = 603;
// PJSIP call ids start at 0, so -1 marks a call that has no SIP dialog to act on.
constexpr int kNoDialog = -1;

// Builds the parameters for answers and hang-ups alike. Passing false leaves the call settings
// unfilled instead of loading the library defaults, so the status code is the only thing set here;
// sendAccept() adds its headers afterwards.
pj::CallOpParam answerWith(int statusCode) {
    pj::CallOpParam prm(false);
    prm.statusCode = static_cast<pjsip_status_code>(statusCode);
    return prm;
}

}  // namespace

// The call must not be null, since the body uses it at once to register the channel as observer.
// From then on reports can arrive, even before a listener is registered; the executor tasks drop
// what they carry when they find no listener.
PjsipSignalingChannel::PjsipSignalingChannel(const std::string &callId, SharedPtr<PjsipCallInterface> call,
                                             Executor &executor)
    : m_callId(callId),
      m_pjsipCall(call),
      m_listenerLock(kTag + "ListenerLock"),
      m_stateLock(kTag + "StateLock"),
      m_executor(executor) {
    Logger::logInfo("Constructor: callId - " + m_callId, kTag);
    m_pjsipCall->registerObserver(this);
}

PjsipSignalingChannel::~PjsipSignalingChannel() {
    Logger::logInfo("Destructor: callId - " + m_callId, kTag);
    // Unregister while the reference is still held. The call knows this channel by a raw pointer
    // and may live on through other owners, so it must forget the pointer before the channel's
    // memory goes.
    m_pjsipCall->unregisterObserver(this);
    m_pjsipCall = SharedPtr<PjsipCallInterface>();
}

// Takes the lock because the state is written both by sends and by the SIP call's reports, which
// run on different threads.
void PjsipSignalingChannel::setState(State state) {
    Logger::logInfo("setState state: " + std::to_string(state), kTag);
    std::lock_guard<CommsMutex> lock(m_stateLock);
    m_state = state;
}

SignalingChannelInterface::State PjsipSignalingChannel::getState() {
    std::lock_guard<CommsMutex> lock(m_stateLock);
    return m_state;
}

void PjsipSignalingChannel::activate() {
    Logger::logInfo("activate", kTag);
    setState(ACTIVE);
}

// Returns false for a closed channel or a failed send. The helpers cast the message to the type
// that its messageId implies, so a caller must pass an object that really has that type, for
// example a HangupMessage with HANGUP.
bool PjsipSignalingChannel::sendMessage(SignalingMessage &message) {
    if (getState() == CLOSED) {
        Logger::logWarn("sendMessage: channel closed", kTag);
        return false;
    }
    Logger::logInfo("sendMessage messageId - " + std::to_string(message.messageId), kTag);
    switch (message.messageId) {
        case CALL:
            // Set ACTIVE before sending. If the send fails, sendToCall() sets CLOSED, and
            // activating afterwards would overwrite that and leave a dead channel open for sends.
            activate();
            return sendToCall(message);
        case ACCEPT:
            return sendAccept(message);
        case RINGING:
            return sendRinging();
        case SIP_INFO:
            return sendSipInfo(message);
        case HANGUP:
            return sendHangup(message);
        case SDP:
            return sendToCall(message);
        case ICE_CANDIDATE:
            return sendIceCandidates(message);
        default:
            Logger::logWarn("Unhandled message id : " + std::to_string(message.messageId), kTag);
            // An unknown id counts as handled: the caller sees no failure and the state stays as
            // it was.
            return true;
    }
}

// Passes the message to the SIP call unchanged, for CALL and SDP. A false result is treated as
// fatal and closes the channel, just as an exception does in the other helpers.
bool PjsipSignalingChannel::sendToCall(SignalingMessage &message) {
    if (m_pjsipCall->sendMessage(&message)) {
        return true;
    }
    setState(CLOSED);
    return false;
}

bool PjsipSignalingChannel::sendAccept(SignalingMessage &message) {
    auto &accept = static_cast<AcceptMessage &>(message);
    // The call gets the message before the 200 answer goes out, so whatever it takes from the
    // message is in place when answerCall() runs.
    m_pjsipCall->sendMessage(&message);
    pj::CallOpParam prm = answerWith(kStatusOk);
    // Each name and value pair becomes a SIP header of the 200 response. With an empty map the
    // response carries no extra headers.
    for (const auto &header : accept.headers) {
        pj::SipHeader sipHeader;
        sipHeader.hName = header.first;
        sipHeader.hValue = header.second;
        prm.txOption.headers.push_back(sipHeader);
    }
    try {
        m_pjsipCall->answerCall(prm);
    } catch (const pj::Error &error) {
        Logger::logError("AcceptMessage: answer call error: " + error.info(false), kTag);
        setState(CLOSED);
        return false;
    }
    return true;
}

// Sends the provisional 180, which leaves the call unanswered; the final answer follows from
// sendAccept() or sendHangup().
bool PjsipSignalingChannel::sendRinging() {
    try {
        m_pjsipCall->answerCall(answerWith(kStatusRinging));
    } catch (const pj::Error &error) {
        Logger::logError("RingingMessage: error: " + error.info(false), kTag);
        setState(CLOSED);
        return false;
    }
    return true;
}

bool PjsipSignalingChannel::sendSipInfo(SignalingMessage &message) {
    auto &info = static_cast<SipInfoMessage &>(message);
    try {
        // Signals go out one by one in list order, and the first error ends the loop. With three
        // signals and a throw on the second, the first has been sent, the third never is, and the
        // channel closes. An empty list sends nothing and still returns true.
        for (const CallInterface::DtmfSignalInfo &signal : info.dtmfSignals) {
            m_pjsipCall->sendDTMF(m_pjsipCall->getCallId(), signal.signal, signal.durationInMilliseconds);
        }
    } catch (const pj::Error &error) {
        Logger::logError("SipInfoMessage: error: " + error.info(false), kTag);
        setState(CLOSED);
        return false;
    }
    return true;
}

// Chooses the status by scope first and reason second. A THIS_DEVICE request gives 480 even when
// the reason is Busy; otherwise Busy gives 486 and any other reason gives 603.
bool PjsipSignalingChannel::sendHangup(SignalingMessage &message) {
    auto &hangup = static_cast<HangupMessage &>(message);
    // Asks for the final metrics before the hang-up, while the call can still be queried. The
    // listener may hear of them through onCallQualityMetricsUpdated() before this method returns.
    m_pjsipCall->updateCallQualityMetrics(true);
    int statusCode = kStatusDecline;
    if (hangup.requestType == CallInterface::THIS_DEVICE) {
        statusCode = kStatusNotAvailable;
    } else if (hangup.reason == Busy) {
        statusCode = kStatusBusy;
    }
    try {
        // Without a dialog there is nothing to end on the wire, so the hang-up is skipped and the
        // method still reports success.
        if (m_pjsipCall->getCallId() != kNoDialog) {
            m_pjsipCall->hangupCall(answerWith(statusCode), hangup.isReconnecting);
        }
    } catch (const pj::Error &error) {
        Logger::logError("HangupMessage: hangup error: " + error.info(false), kTag);
        setState(CLOSED);
        return false;
    }
    // Success does not close the channel here. CLOSED follows when the SIP call reports a HANGUP
    // or its disconnection.
    return true;
}

bool PjsipSignalingChannel::sendIceCandidates(SignalingMessage &message) {
    auto &ice = static_cast<IceCandidateMessage &>(message);
    if (!ice.candidates) {
        // Nothing to trickle: a send without candidates sends nothing.
        Logger::logWarn("IceCandidateMessage: no candidates", kTag);
        // Unlike a pj::Error below, this refusal leaves the state alone, so later sends still go
        // through.
        return false;
    }
    try {
        // The candidates travel as SDP text, labelled with the trickle ICE content type so that
        // the receiver can tell them from other info bodies.
        m_pjsipCall->sendInfo(m_pjsipCall->getCallId(), TRICKLE_ICE_CONTENT_TYPE, ice.candidates->getSdpStr());
    } catch (const pj::Error &error) {
        Logger::logError("IceCandidateMessage: error: " + error.info(false), kTag);
        setState(CLOSED);
        return false;
    }
    return true;
}

bool PjsipSignalingChannel::supportsDtmfOverMediaChannel() { return m_pjsipCall->supportsDtmfOverMediaChannel(); }

bool PjsipSignalingChannel::sendDtmfOverMediaChannel(const std::string &digits) {
    return m_pjsipCall->sendDtmfOverMediaChannel(digits);
}

void PjsipSignalingChannel::setRemoteAudioState(bool enabled) { m_pjsipCall->setRemoteAudioState(enabled); }

// Passes false for an interim update during the call; sendHangup() passes true for the last one.
void PjsipSignalingChannel::updateCallQualityMetrics() { m_pjsipCall->updateCallQualityMetrics(false); }

void PjsipSignalingChannel::configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) {
    m_pjsipCall->configureDynamicAcousticParams(params);
}

// Replaces any earlier listener. The pointer is not owned, so the listener must call for
// unregisterListener() before it is destroyed. The mutex is recursive, which lets a listener
// register or unregister from inside its own metrics callback, where this thread already holds the
// lock.
void PjsipSignalingChannel::registerListener(SignalingChannelListenerInterface *listener) {
    std::lock_guard<CommsRecursiveMutex> lock(m_listenerLock);
    m_listener = listener;
}

// Waits for a report being handed over on another thread: once this returns
// the listener is not called again and may go.
void PjsipSignalingChannel::unregisterListener() {
    std::lock_guard<CommsRecursiveMutex> lock(m_listenerLock);
    m_listener = nullptr;
}

// Turns a report on the stack's thread into an executor task. Each case in onMessageReceived()
// names the Message type and the matching execute method, and the name becomes part of the task's
// label.
template <typename Message>
void PjsipSignalingChannel::post(const char *name,
                                 void (PjsipSignalingChannel::*execute)(const ChannelMessageParams<Message> &),
                                 SignalingMessage &message) {
    Logger::logInfo(name, kTag);
    SharedPtr<PjsipSignalingChannel> self = selfIfAlive();
    if (!self) {
        return;
    }
    // The static_cast is unchecked and relies on the switch in onMessageReceived() having paired
    // the message id with the right type.
    ChannelMessageParams<Message> params{std::move(self), static_cast<Message &>(message)};
    // The task is given a plain this pointer; what keeps it valid until the task runs is the
    // reference inside params.
    m_executor.submit(kTaskPrefix + name, this, execute, std::move(params));
}

// The SIP call reports on the stack's thread while the service may drop
// the channel's last reference on the executor (the destructor then waits
// for the report to end): a channel being destroyed is not brought back,
// and the reference goes with the task, so the channel is never destroyed
// inside the SIP call's report.
SharedPtr<PjsipSignalingChannel> PjsipSignalingChannel::selfIfAlive() {
    // Gives an empty pointer once the last reference is gone. Making an ordinary SharedPtr from
    // this at that point would revive an object whose destructor is already running.
    SharedPtr<PjsipSignalingChannel> self = SharedPtr<PjsipSignalingChannel>::ifAlive(this);
    if (!self) {
        Logger::logInfo("channel is being destroyed: report dropped", kTag);
    }
    return self;
}

// Runs inside the SIP call's report, so it only sorts messages by id and posts them; the listener
// is called later on the executor. An id without a case is logged and dropped, and the listener
// does not hear of it.
void PjsipSignalingChannel::onMessageReceived(SignalingMessage &message) {
    Logger::logInfo("onMessageReceived: messageId: " + std::to_string(message.messageId), kTag);
    switch (message.messageId) {
        case ACCEPT:
            return post<AcceptMessage>("doHandleAcceptMessage", &PjsipSignalingChannel::executeOnAcceptMessage,
                                       message);
        case RINGING:
            // Ringing carries nothing beyond the base message, so the base type is posted and no
            // cast to a derived type is needed.
            return post<SignalingMessage>("doHandleRingingMessage", &PjsipSignalingChannel::executeOnRingingMessage,
                                          message);
        case EARLY_MEDIA:
            return post<EarlyMediaMessage>("doHandleEarlyMediaMessage",
                                           &PjsipSignalingChannel::executeOnEarlyMediaMessage, message);
        case CALLER_ID_INFO:
            return post<CallerIdInfoMessage>("doHandleCallerIdInfoMessage",
                                             &PjsipSignalingChannel::executeOnCallerIdInfoMessage, message);
        case SIP_INFO:
            return post<SipInfoMessage>("doHandleSipInfoMessage", &PjsipSignalingChannel::executeOnSipInfoMessage,
                                        message);
        case HANGUP:
            // Closed at once: a send after the hang-up is refused even
            // before the listener hears of it.
            setState(CLOSED);
            return post<HangupMessage>("doHandleHangupMessage", &PjsipSignalingChannel::executeOnHangupMessage,
                                       message);
        case SDP:
            return post<SdpMessage>("doHandleSdpMessage", &PjsipSignalingChannel::executeOnSdpMessage, message);
        case ICE_CANDIDATE:
            return post<IceCandidateMessage>("doHandleIceCandidateMessage",
                                             &PjsipSignalingChannel::executeOnIceCandidateMessage, message);
        default:
            Logger::logInfo("Unhandled message id : " + std::to_string(message.messageId), kTag);
            return;
    }
}

// Shared last step of the message tasks, except hang-up. The listener is looked up when the task
// runs, not when it was posted, so a message is dropped if the listener has unregistered in
// between.
template <typename Message>
void PjsipSignalingChannel::deliver(const char *name, const ChannelMessageParams<Message> &params) {
    Logger::logInfo(name, kTag);
    SignalingChannelListenerInterface *listener = m_listener;
    if (listener != nullptr) {
        // The params are const while the listener takes a mutable reference, so it gets a local
        // copy of the full Message type. Changes the listener makes end with this call.
        Message message = params.message;
        listener->onMessageReceived(message);
    }
}

void PjsipSignalingChannel::executeOnRingingMessage(const ChannelRingingMessageParams &params) {
    deliver("executeOnRingingMessage", params);
}

void PjsipSignalingChannel::executeOnEarlyMediaMessage(const ChannelEarlyMediaMessageParams &params) {
    deliver("executeOnEarlyMediaMessage", params);
}

void PjsipSignalingChannel::executeOnAcceptMessage(const ChannelAcceptMessageParams &params) {
    deliver("executeOnAcceptMessage", params);
}

void PjsipSignalingChannel::executeOnHangupMessage(const ChannelHangupMessageParams &params) {
    Logger::logInfo("executeOnHangupMessage", kTag);
    // Stop observing before telling the listener, so that no report of the ended call follows its
    // hang-up. This happens here in the task and not in onMessageReceived(), which runs inside the
    // call's own report. It is also why hang-up does not go through deliver().
    m_pjsipCall->unregisterObserver(this);
    SignalingChannelListenerInterface *listener = m_listener;
    if (listener != nullptr) {
        HangupMessage message = params.message;
        listener->onMessageReceived(message);
    }
}

void PjsipSignalingChannel::executeOnCallerIdInfoMessage(const ChannelCallerIdInfoMessageParams &params) {
    deliver("executeOnCallerIdInfoMessage", params);
}

void PjsipSignalingChannel::executeOnSipInfoMessage(const ChannelSipInfoMessageParams &params) {
    deliver("executeOnSipInfoMessage", params);
}

void PjsipSignalingChannel::executeOnSdpMessage(const ChannelSdpMessageParams &params) {
    deliver("executeOnSdpMessage", params);
}

void PjsipSignalingChannel::executeOnIceCandidateMessage(const ChannelIceCandidateMessageParams &params) {
    deliver("executeOnIceCandidateMessage", params);
}

// Decides which errors end the channel. SIP_INFO_FAILURE never does, whatever the internal code.
// ICE_FAILURE is spared only when the internal code is ICE_FAILURE too; with a different internal
// code it closes the channel, as do all remaining error codes.
bool PjsipSignalingChannel::shouldCloseChannel(ErrorCode errorCode, int internalErrorCode) {
    if (errorCode == SIP_INFO_FAILURE) {
        return false;
    }
    return !(errorCode == ICE_FAILURE && internalErrorCode == ICE_FAILURE);
}

void PjsipSignalingChannel::onMessageError(const SignalingMessageError &error) {
    Logger::logInfo("onMessageError: errorCode: " + std::to_string(error.errorCode), kTag);
    if (shouldCloseChannel(error.errorCode, error.internalErrorCode)) {
        // Closed here and not in the task, so sends are refused from this moment even if the
        // executor is busy and the listener has yet to hear of the error.
        setState(CLOSED);
    }
    SharedPtr<PjsipSignalingChannel> self = selfIfAlive();
    if (!self) {
        return;
    }
    ChannelErrorMessageParams params{std::move(self), error};
    m_executor.submit(kTaskPrefix + "onMessageError", this, &PjsipSignalingChannel::executeOnMessageError,
                      std::move(params));
}

void PjsipSignalingChannel::executeOnMessageError(const ChannelErrorMessageParams &params) {
    Logger::logInfo("executeOnMessageError", kTag);
    // Applies the same test as onMessageError(), so both steps agree: a fatal error closes the
    // channel and ends observation, while a tolerated one does neither and later reports keep
    // coming. In both cases the listener is told.
    if (shouldCloseChannel(params.error.errorCode, params.error.internalErrorCode)) {
        Logger::logInfo("executeOnMessageError: unregistering PjsipCall observer when getting fatal error", kTag);
        m_pjsipCall->unregisterObserver(this);
    }
    SignalingChannelListenerInterface *listener = m_listener;
    if (listener != nullptr) {
        listener->onMessageError(params.error);
    }
}

// Only closes the state. No task is posted, so the listener gets no callback from this report. The
// call may be null, in which case the log shows an empty id.
void PjsipSignalingChannel::onDisconnected(SharedPtr<PjsipCallInterface> call) {
    Logger::logInfo("onDisconnected callId: " + (call ? call->getOrlinCallId() : EMPTY_STRING), kTag);
    setState(CLOSED);
}

// Leaves the state untouched, so losing the network does not by itself refuse later sends; what
// happens next is up to the listener.
void PjsipSignalingChannel::onNetworkDisconnected() {
    Logger::logInfo("onNetworkDisconnected", kTag);
    SharedPtr<PjsipSignalingChannel> self = selfIfAlive();
    if (!self) {
        return;
    }
    ChannelParams params{std::move(self)};
    m_executor.submit(kTaskPrefix + "onNetworkDisconnected", this, &PjsipSignalingChannel::executeOnNetworkDisconnected,
                      std::move(params));
}

// The unnamed argument is not read, but it carries the reference that keeps the channel alive
// while this runs.
void PjsipSignalingChannel::executeOnNetworkDisconnected(const ChannelParams &) {
    Logger::logInfo("executeOnNetworkDisconnected", kTag);
    SignalingChannelListenerInterface *listener = m_listener;
    if (listener != nullptr) {
        listener->onNetworkDisconnected();
    }
}

void PjsipSignalingChannel::onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) {
    Logger::logInfo("onCallQualityMetricsUpdated", kTag);
    // Handed over at once, also on the stack's thread (the final report of a
    // hang-up), so under the listener lock: a call that unregisters at its
    // end and is destroyed right after is never written to meanwhile.
    std::lock_guard<CommsRecursiveMutex> lock(m_listenerLock);
    SignalingChannelListenerInterface *listener = m_listener;
    if (listener != nullptr) {
        listener->onCallQualityMetricsUpdated(metrics);
    }
}

}  // namespace callCore
}  // namespace commsPackage
