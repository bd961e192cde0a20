/*
 * Runs one call from its creation to COMPLETED, between the client, a signalling channel and an
 * optional media session. Client operations such as accept and hangup, media reports and timer
 * expiries are posted to the executor with a counted reference that keeps the call alive until the
 * task has run, while channel messages are handled directly in their caller's thread. After
 * construction the state changes through setState, which also starts and stops the auto-cancel
 * timer. Both ways to end, hangup and error, stop timers and media first, then set COMPLETED, tell
 * the listeners and let go of the channel.
 */
#include "Call.h"

#include <mutex>
#include <sstream>

#include "callcommon/MetricsManagerWrapper.h"
#include "callcore/CallingConstants.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"
#include "talkutil/Timer.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCL-Call";
// Default waits for a call that is not answered. The callee waits 5 s longer, so when both start
// together the caller's time-out comes first and its hangup can arrive before the callee's own
// timer fires.
constexpr int kCallerAutoCancelMs = 60000;
constexpr int kCalleeAutoCancelMs = 65000;
// The local status of a ringing call dismissed on this device only.
constexpr int kHangupThisDeviceStatus = 913;
// SIP's Request Terminated. It goes to the local listeners when a call times out; the hangup
// message sent to the channel carries the reason but is not given this status.
constexpr int kRequestTerminatedStatus = 487;
constexpr unsigned long kCallStatsPeriodMs = 2000;
// The largest int32_t. The network counters stop here, since one more increment would overflow a
// signed value.
constexpr int32_t kMostEvents = 2147483647;

std::string flag(bool value) { return value ? "1" : "0"; }

// True before an answer or an end. Accept, reject and ringing are carried out in these two states
// and refused in others such as ACTIVE and COMPLETED.
bool isRingable(CallInterface::State state) {
    return state == CallInterface::CREATED || state == CallInterface::RINGING;
}

// Adds `listener` unless it is null or there already; the warning names
// the operation.
template <typename Listener>
void addListener(std::vector<Listener *> &listeners, Listener *listener, CommsMutex &lock,
                 const std::string &operation) {
    if (listener == nullptr) {
        Logger::logWarn(operation + ": listener is null", kTag);
        return;
    }
    bool duplicate = false;
    {
        // Search and insertion happen under one lock; with two separate locks, two threads could
        // both find the listener absent and add it twice. The warning is logged after the lock is
        // released.
        std::lock_guard<CommsMutex> guard(lock);
        for (Listener *registered : listeners) duplicate = duplicate || registered == listener;
        if (!duplicate) listeners.push_back(listener);
    }
    if (duplicate) {
        Logger::logWarn(operation + ": duplicate listener", kTag);
    }
}

// Takes out the first match and stops, which is enough because addListener keeps the entries
// unique. Returning right after erase matters as well: erase invalidates the iterator that the
// loop would go on to advance. A listener that is not in the list is passed over without a log
// line.
template <typename Listener>
void removeListener(std::vector<Listener *> &listeners, Listener *listener, CommsMutex &lock,
                    const std::string &operation) {
    if (listener == nullptr) {
        Logger::logWarn(operation + ": listener is null", kTag);
        return;
    }
    std::lock_guard<CommsMutex> guard(lock);
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
        if (*it == listener) {
            listeners.erase(it);
            Logger::logDebug(operation + ": removed listener", kTag);
            return;
        }
    }
}

}  // namespace

// Leaves the call in CREATED with an auto-cancel timer running, but not yet registered with its
// channel; initialize does that. The call information must not be null, since the default timer's
// length depends on the origin it holds.
Call::Call(const std::string &callId, SharedPtr<CallInfo> callInfo, SharedPtr<SignalingChannelInterface> channel,
           CallFinishedListenerInterface *callFinishedListener, SharedPtr<spanTrace::SpanTrace> spanTrace,
           Executor &executor, Timeouts stateTransitionTimeouts,
           std::vector<DataChannelConfiguration> dataChannelConfigurations)
    : m_callId(callId),
      m_callInfo(std::move(callInfo)),
      m_signalingChannel(std::move(channel)),
      m_callFinishedListener(callFinishedListener),
      m_stateLock(std::string(kTag) + "Statelock"),
      m_listenerLock(std::string(kTag) + "ListenerLock"),
      m_mediaListenerLock(std::string(kTag) + "MediaListenerLock"),
      m_stateTransitionTimeouts(std::move(stateTransitionTimeouts)),
      m_spanTrace(std::move(spanTrace)),
      m_executor(executor),
      m_dataChannelConfigurations(std::move(dataChannelConfigurations)),
      m_mediaStatusLock(std::string(kTag) + "MediaStatusLock") {
    Logger::logInfo("Constructor: callId - " + m_callId, kTag);
    // The timer armed here holds a reference: this one must not be the
    // first, or it would be the last when the task is dropped.
    AddRef();
    handleStateTransitionTimeouts(CREATED);
    {
        std::lock_guard<CommsMutex> lock(m_stateLock);
        m_state = CREATED;
    }
    RefCountedThreadSafeBase::Release();
}

Call::~Call() { Logger::logInfo("Destructor: callId - " + m_callId, kTag); }

// ---- creation

SharedPtr<Call> Call::beginCall(const OutgoingCallParams &params, SharedPtr<spanTrace::SpanTrace> spanTrace,
                                SharedPtr<SignalingInterface> signaling,
                                CallFinishedListenerInterface *finishedListener, Executor &executor) {
    Logger::logInfo("beginCall: callId: " + params.callId, kTag);
    SharedPtr<Participant> local(
        new Participant(params.caller.name, params.caller.uri, params.caller.providerSpecifiedId));
    SharedPtr<Participant> remote(
        new Participant(params.callee.name, params.callee.uri, params.callee.providerSpecifiedId));
    std::map<std::string, std::string> headers;
    getOutgoingHeaders(headers, params);
    // The client's bundle policy counts only when video was requested; without video the call gets
    // MAXCOMPAT whatever the parameters say. The empty braces are the incoming headers, of which
    // an outgoing call has none.
    SharedPtr<CallInfo> info(new CallInfo(params.provider, CALLER, local, remote, params.mediaRelayInfo, headers, {},
                                          params.isDropIn, false, params.srtpKeying, params.dynamicAcousticParams,
                                          params.trickleIceEnabled, params.rtcpMuxPolicy,
                                          params.videoRequested ? params.bundlePolicy : MAXCOMPAT));
    SharedPtr<SignalingChannelInterface> channel =
        signaling ? signaling->createChannel(params.callId, spanTrace) : SharedPtr<SignalingChannelInterface>();
    // A null signalling interface and a channel that could not be created end alike, in a null
    // call. The check has to come before the Call is built, because the constructor arms a timer
    // and initialize uses the channel without testing it.
    if (!channel) {
        Logger::logError("beginCall signalingChannel is NULL", kTag);
        return SharedPtr<Call>();
    }
    std::vector<DataChannelConfiguration> dataChannels = params.dataChannelConfigurations;
    // With the value 1, one more data channel is appended behind the client's own. The list is a
    // copy, so the parameters stay as they were.
    if (params.rttConfiguration == 1) {
        DataChannelConfiguration rtt;
        rtt.label = RTT_DATA_CHANNEL_LABEL;
        rtt.channelSetting = 1;
        rtt.protocol = RTT_DATA_CHANNEL_PROTOCOL;
        rtt.channelNumber = -1;
        dataChannels.push_back(rtt);
    }
    SharedPtr<Call> call(new Call(params.callId, info, channel, finishedListener, spanTrace, executor,
                                  params.stateTransitionTimeouts, std::move(dataChannels)));
    Logger::logInfo("OutgoingCall video requested: " + flag(params.videoRequested) +
                        " reconnectCallEnabled: " + flag(params.reconnectCallEnabled),
                    kTag);
    // These two are not constructor arguments, so they are set before the call is handed out.
    // startMediaSession reads the video wish when it makes an offer, and shouldReconnect reads the
    // other.
    call->m_isVideoRequested = params.videoRequested;
    call->m_reconnectCallEnabled = params.reconnectCallEnabled;
    call->initialize();
    return call;
}

// Later entries replace earlier ones of the same name: first the values derived from the
// parameters, then the client's own headers, last the authentication token. A client header named
// like the drop-in header therefore wins over isDropIn. An empty token writes nothing, so a token
// header supplied by the client then stays.
void Call::getOutgoingHeaders(std::map<std::string, std::string> &headers, const OutgoingCallParams &params) {
    headers[ORLIN_CALL_ID_HEADER] = params.callId;
    headers[ORLIN_CALLEE_ID_HEADER] = params.callee.providerSpecifiedId;
    headers[ORLIN_CALLER_ID_HEADER] = params.caller.providerSpecifiedId;
    headers[CALLEE_TURN_SERVER_HEADER] = params.mediaRelayInfo.calleeRelay.server;
    headers[CALLEE_TURN_USER_HEADER] = params.mediaRelayInfo.calleeRelay.user;
    headers[CALLEE_TURN_CREDENTIAL_HEADER] = params.mediaRelayInfo.calleeRelay.credential;
    headers[ORLIN_IS_DROP_IN_HEADER] = params.isDropIn ? "true" : "false";
    for (const auto &header : params.headers) {
        headers[header.first] = header.second;
    }
    if (!params.authenticationInfo.authToken.empty()) {
        headers[AUTH_TOKEN_HEADER] = params.authenticationInfo.authToken;
    }
}

// Builds a call without state time-outs or data channels, so a callee starts on the default 65 s
// timer. Time-outs can still be supplied later through notifyRinging.
SharedPtr<Call> Call::handleIncomingCall(const std::string &callId, SharedPtr<CallInfo> callInfo,
                                         SharedPtr<SignalingChannelInterface> channel,
                                         CallFinishedListenerInterface *finishedListener,
                                         SharedPtr<spanTrace::SpanTrace> spanTrace, Executor &executor) {
    Logger::logInfo("handleIncomingCall: callId: " + callId, kTag);
    if (!callInfo || !channel) {
        // An INVITE whose headers gave no call information: no call.
        Logger::logError("handleIncomingCall: call information or channel is null", kTag);
        return SharedPtr<Call>();
    }
    SharedPtr<Call> call(new Call(callId, callInfo, channel, finishedListener, spanTrace, executor, {}, {}));
    call->initialize();
    return call;
}

// Runs after construction, when a SharedPtr already holds the call. From here on the channel can
// report, and a handler such as onHangupInternal takes and drops a reference of its own.
// postCallCompleteInternal undoes the registration.
void Call::initialize() {
    m_signalingChannel->registerListener(this);
    m_signalingChannel->configureDynamicAcousticParams(m_callInfo->getDynamicAcousticParams());
}

// Sends the call request without setting an SDP, for a call whose media belongs to the signalling
// stack. With a media session the request goes out from handleFirstSdp instead, once the offer is
// there. It runs in the caller's thread, and a failed send ends the call.
void Call::makeCall() {
    CallMessage message;
    message.callInfo = m_callInfo;
    if (!m_signalingChannel->sendMessage(message)) {
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error making call");
    }
}

// ---- getters and listeners

const std::string &Call::getProvider() { return m_callInfo->getProvider(); }

// The value may be out of date as soon as the lock is released, which is why the executor tasks
// test the state again when they run.
CallInterface::State Call::getState() {
    std::lock_guard<CommsMutex> lock(m_stateLock);
    return m_state;
}

CallInterface::Origin Call::getOrigin() { return m_callInfo->getOrigin(); }
SharedPtr<Participant> Call::getLocalParticipant() { return m_callInfo->getLocalParticipant(); }
SharedPtr<Participant> Call::getRemoteParticipant() { return m_callInfo->getRemoteParticipant(); }
const std::string &Call::getCallId() { return m_callId; }
SharedPtr<spanTrace::SpanTrace> Call::getSpanTrace() { return m_spanTrace; }
bool Call::isDropIn() { return m_callInfo->isDropIn(); }
bool Call::isCheckIn() { return m_callInfo->isCheckIn(); }
bool Call::isTrickleIceEnabled() { return m_callInfo->isTrickleIceEnabled(); }

void Call::registerCallListener(CallListenerInterface *listener) {
    addListener(m_callListeners, listener, m_listenerLock, "registerListener");
}

void Call::unregisterCallListener(CallListenerInterface *listener) {
    removeListener(m_callListeners, listener, m_listenerLock, "unregisterCallListener");
}

void Call::registerMediaListener(MediaListenerInterface *listener) {
    addListener(m_mediaListeners, listener, m_mediaListenerLock, "registerMediaListener");
}

void Call::unregisterMediaListener(MediaListenerInterface *listener) {
    removeListener(m_mediaListeners, listener, m_mediaListenerLock, "unregisterMediaListener");
}

// ---- the client's operations

void Call::accept(const AcceptParams &params) {
    Logger::logInfo("accept", kTag);
    // The wrong role is refused at once. The state is left to executeAccept, because it can still
    // change while the task waits in the executor.
    if (getOrigin() == CALLER) {
        Logger::logError("accept:CannotAcceptOutgoingCall", kTag);
        return;
    }
    InternalAcceptParam param{SharedPtr<Call>(this), params.videoEnabled, params.reconnectCallEnabled};
    m_executor.submit("Call::accept", this, &Call::executeAccept, param);
}

void Call::hangup(const HangupParams &params) {
    Logger::logInfo("hangup", kTag);
    InternalHangupParam param{SharedPtr<Call>(this), params.requestType, params.reason, params.detailedReason};
    m_executor.submit("Call::hangup", this, &Call::executeHangup, param);
}

void Call::reject() {
    Logger::logInfo("reject", kTag);
    m_executor.submit("Call::reject", this, &Call::executeReject, CallParam{SharedPtr<Call>(this)});
}

void Call::setRemoteAudioState(bool enabled) {
    Logger::logInfo("setRemoteAudioState", kTag);
    m_executor.submit("Call::setRemoteAudioState", this, &Call::executeSetRemoteAudioState,
                      AudioEnableParam{SharedPtr<Call>(this), enabled});
}

void Call::notifyRinging(Timeouts timeouts) {
    Logger::logInfo("notifyRinging", kTag);
    m_executor.submit("Call::notifyRinging", this, &Call::executeNotifyRinging,
                      NotifyRingingParam{SharedPtr<Call>(this), std::move(timeouts)});
}

void Call::executeAccept(const InternalAcceptParam &param) {
    Logger::logInfo("executeAccept reconnectCallEnabled: " + flag(param.reconnectCallEnabled), kTag);
    State state = getState();
    if (!isRingable(state)) {
        Logger::logError("executeAccept:CannotAcceptCallInState:" + std::to_string(state), kTag);
        return;
    }
    // Set before anything is sent: answer holds the local SDP back until this is true, and
    // onMediaStopped records the final statistics only for an accepted call.
    m_isAccepted = true;
    m_reconnectCallEnabled = param.reconnectCallEnabled;
    mark(spanTrace::CALLEE_USER_ANSWERS);
    if (m_callInfo->isDropIn()) {
        mark(spanTrace::CALLEE_DROPIN_ACCEPTED);
    }
    // With a media session the accept message needs the local SDP, which may be ready before or
    // after the user accepts. If it came first, answer stored it and it is sent now. If not,
    // handleFirstSdp sends it on arrival and finds m_isAccepted already set.
    if (m_mediaSession) {
        m_mediaSession->accept(param.videoEnabled);
        if (m_pendingAnswerSdp) {
            answer(m_pendingAnswerSdp);
        }
        return;
    }
    // Without a media session there is no local SDP to wait for, so the accept message goes out
    // with its headers and the call becomes ACTIVE straight away.
    AcceptMessage message;
    message.headers = m_callInfo->getHeadersToSend();
    if (!m_signalingChannel->sendMessage(message)) {
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error accepting call");
        return;
    }
    onAcceptedInternal(message.sdp);
}

// The reasons depend on how far the call got. An ACTIVE call ends with Local_Hangup here and
// Remote_Hangup in the message, an unanswered outgoing call with Cancelled on both sides, and an
// unanswered incoming call with Rejected. The client's own reason is sent only when an incoming
// call is dismissed on this device alone.
void Call::executeHangup(const InternalHangupParam &param) {
    Logger::logInfo("executeHangup", kTag);
    State state = getState();
    if (state == COMPLETED) {
        Logger::logError("executeHangup:CannotHangupCompletedCall", kTag);
        return;
    }
    if (state == ACTIVE) {
        hangup(Local_Hangup, Remote_Hangup, 0, param.detailedReason, param.requestType);
        return;
    }
    if (getOrigin() == CALLER) {
        hangup(Cancelled, Cancelled, 0, param.detailedReason, param.requestType);
        return;
    }
    if (param.requestType != THIS_DEVICE) {
        Logger::logInfo("executeHangup: hangupRequestType = EVERYWHERE hangupReason = " +
                            hangupReasonText(param.reason) + " detailedReason = " + param.detailedReason,
                        kTag);
        hangup(Rejected, Rejected, 0, param.detailedReason, param.requestType);
        return;
    }
    Logger::logInfo("executeHangup: hangupRequestType = THIS_DEVICE hangupReason = " + hangupReasonText(param.reason) +
                        " detailedReason = " + param.detailedReason,
                    kTag);
    // Here the two sides differ: the message carries the client's reason, while the local
    // listeners get Rejected with status 913. The other branches report status 0.
    recordHangupLocally(param.reason);
    hangup(Rejected, param.reason, kHangupThisDeviceStatus, param.detailedReason, param.requestType);
}

void Call::recordHangupLocally(HangupReason reason) {
    qzmp::MetricPtr metric =
        MetricsManagerWrapper::createMetricForCall("Call", m_callId, getProvider(), qzmp::MetricInterface::HIGH);
    // Without a metric nothing is recorded, and the hangup that called this goes on regardless.
    if (!metric) {
        return;
    }
    metric->addCounter("HangupCallLocally", 1);
    metric->addCounter(hangupReasonText(reason), 1);
    MetricsManagerWrapper::recordMetric(metric);
}

// Only an incoming call that is not yet answered can be rejected. It ends with Busy on both sides,
// where a hangup in the same situation would give Rejected.
void Call::executeReject(const CallParam &) {
    Logger::logInfo("executeReject", kTag);
    if (!isRingable(getState())) {
        Logger::logError("executeReject:CannotRejectCompletedOrActiveCall", kTag);
        return;
    }
    if (getOrigin() == CALLER) {
        Logger::logError("executeReject:CallerCannotRejectCall", kTag);
        return;
    }
    hangup(Busy, Busy, 0, "", EVERYWHERE);
}

void Call::executeSetRemoteAudioState(const AudioEnableParam &param) {
    Logger::logInfo("executeSetRemoteAudioState:audioEnabled - " + flag(param.audioEnabled), kTag);
    // The channel is told in either case and the media session as well when there is one. The
    // local audio control further down steers the session only.
    m_signalingChannel->setRemoteAudioState(param.audioEnabled);
    if (m_mediaSession) {
        m_mediaSession->setRemoteAudioState(param.audioEnabled, USER_REQUEST);
    }
}

void Call::executeNotifyRinging(const NotifyRingingParam &param) {
    Logger::logInfo("executeNotifyRinging", kTag);
    State state = getState();
    if (!isRingable(state)) {
        Logger::logInfo("executeNotifyRinging:CannotRingCallInState:" + std::to_string(state), kTag);
        return;
    }
    // Stored before onRingingInternal, so that entering RINGING already goes by the new table; an
    // empty table keeps the present one. A timer already running is not restarted by this, but its
    // end states are looked up in the new table from now on.
    if (!param.stateTransitionTimeouts.empty()) {
        m_stateTransitionTimeouts = param.stateTransitionTimeouts;
    }
    SignalingMessage ringing(SignalingMessageId::RINGING);
    if (!m_signalingChannel->sendMessage(ringing)) {
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error sending ringing message");
        return;
    }
    onRingingInternal();
}

// ---- states, time-outs and the auto-cancel timer

void Call::setState(State state) {
    // The timers are arranged before the new state is stored and without the state lock, which
    // guards nothing but the value. A getState from another thread during this step still gives
    // the old state.
    handleStateTransitionTimeouts(state);
    std::lock_guard<CommsMutex> lock(m_stateLock);
    m_state = state;
}

// Two kinds of timer share m_autoCancelTimer. One comes from the time-out table and runs from a
// start state until one of that entry's end states is entered. The other is the default timer,
// which fills in for CREATED and RINGING when no timer is running. Ending the old table timer must
// come before looking for a new one, because the second step is skipped while the flag is set.
void Call::handleStateTransitionTimeouts(State state) {
    Logger::logInfo("handleStateTransitionTimeouts: callState: " + std::to_string(state), kTag);
    if (!m_stateTransitionTimeouts.empty()) {
        auto running = m_stateTransitionTimeouts.find(m_autoCancelStartState);
        if (m_isStateTransitionAutoCancel && running != m_stateTransitionTimeouts.end()) {
            for (State end : running->second.timeoutEndStates) {
                if (end == state) {
                    shutdownAutoCancel();
                    Logger::logInfo(
                        "handleStateTransitionTimeouts: shutdown auto cancel, entering end state " +
                            std::to_string(state),
                        kTag);
                    m_isStateTransitionAutoCancel = false;
                    break;
                }
            }
        }
        // Suppose CREATED has 10000 ms with end state RINGING, and RINGING has 30000 ms. On
        // entering RINGING the first timer is stopped and the flag cleared, so the 30 s timer can
        // start here. Had RINGING no entry, the timer pointer would be null by now and the default
        // below would be armed.
        auto starting = m_stateTransitionTimeouts.find(state);
        if (starting != m_stateTransitionTimeouts.end() && !m_isStateTransitionAutoCancel) {
            Logger::logInfo("handleStateTransitionTimeouts: initializing auto cancel for start state " +
                                std::to_string(state),
                            kTag);
            m_autoCancelStartState = state;
            m_isStateTransitionAutoCancel = true;
            initializeAutoCancel(starting->second.timeoutInMilliseconds);
        }
    }
    // A timer that is still running is left alone, so ringing does not lengthen the wait: if the
    // caller's 60 s timer was armed in CREATED and ringing starts 10 s later, 50 s remain.
    if (isRingable(state) && m_autoCancelTimer == nullptr) {
        initializeAutoCancel(getOrigin() == CALLER ? kCallerAutoCancelMs : kCalleeAutoCancelMs);
    }
}

void Call::initializeAutoCancel(int timeoutMs) {
    Logger::logInfo("initializeAutoCancel, timeoutValue: " + std::to_string(timeoutMs), kTag);
    if (m_autoCancelTimer != nullptr) {
        Logger::logInfo("initializeAutoCancel: Default timer active, canceling for state transition timer", kTag);
        Timer::cancelTimer(m_autoCancelTimer);
    }
    // Each timer gets the next number, and its expiry carries that number along. If timer 3 fires
    // and is replaced by timer 4 before its expiry is handled, executeAutoCancelTimerExpiry
    // compares 3 with 4 and does nothing.
    AutoCancelParam param{SharedPtr<Call>(this), ++m_autoCancelTimerNumber};
    // A negative time-out counts as 0. Converted directly to an unsigned type, -1 would turn into
    // an enormous delay.
    m_autoCancelTimer = Timer::setTimer("AutoCancelTimer", static_cast<unsigned long>(timeoutMs < 0 ? 0 : timeoutMs),
                                        this, &Call::handleAutoCancelTimerExpiry, param);
}

// Clearing the pointer does more than mark the timer as gone: it makes an expiry already queued on
// the executor come to nothing. A second call finds null and has no effect.
void Call::shutdownAutoCancel() {
    Logger::logInfo("shutdownAutoCancel", kTag);
    if (m_autoCancelTimer != nullptr) {
        Timer::cancelTimer(m_autoCancelTimer);
        m_autoCancelTimer = nullptr;
    }
}

// Does no more than pass the expiry on. The timer fields are compared on the executor, where the
// accept and hangup tasks run too.
void Call::handleAutoCancelTimerExpiry(AutoCancelParam &param) {
    Logger::logInfo("handleAutoCancelTimerExpiry", kTag);
    m_executor.submit("Call::handleAutoCancelTimerExpiry", this, &Call::executeAutoCancelTimerExpiry, param);
}

void Call::executeAutoCancelTimerExpiry(const AutoCancelParam &param) {
    Logger::logInfo("executeAutoCancelTimerExpiry", kTag);
    // A timer cancelled or replaced after it fired has no say any more:
    // the expiry was already on its way to the executor.
    if (m_autoCancelTimer == nullptr || param.timerNumber != m_autoCancelTimerNumber) {
        Logger::logInfo("executeAutoCancelTimerExpiry: timer no longer armed", kTag);
        return;
    }
    // The timer has fired, so nothing is left to cancel. The pointer is cleared before the call is
    // ended, or shutdownAutoCancel would try to cancel it once more.
    m_autoCancelTimer = nullptr;
    // A table timer that began in CREATED ends the call as an error, which the listeners get
    // through onError. Otherwise the call is hung up with Timedout, and they get onHangup.
    if (m_isStateTransitionAutoCancel && m_autoCancelStartState == CREATED) {
        onErrorInternal(AUTO_CANCEL_TIMEOUT, AUTO_CANCEL_TIMEOUT, "Request timed out with CREATED start state");
        return;
    }
    hangup(Timedout, Timedout, kRequestTerminatedStatus, "", EVERYWHERE);
    // onErrorInternal reports a broken reconnect by itself, but hangup does not, so an attempt
    // that ran out of time has to be closed here.
    if (m_isReconnecting) {
        reconnectCompleteInternal(false, "timeout");
    }
}

// ---- the end of a call

void Call::hangup(HangupReason localReason, HangupReason remoteReason, int statusCode, const std::string &reasonText,
                  HangupRequestType requestType) {
    // Several paths can ask for the end, such as a time-out and the client's hangup. The first one
    // through wins, and a later one sends no second message and notifies nobody.
    if (getState() == COMPLETED) {
        return;
    }
    HangupMessage message;
    message.reason = remoteReason;
    message.requestType = requestType;
    // The result is not looked at, because the call ends locally whether or not the message went
    // out.
    m_signalingChannel->sendMessage(message);
    onHangupInternal(localReason, statusCode, reasonText);
}

// Common end for a local hangup and for a hangup message from the channel. The order matters:
// preCallCompleteInternal needs the old state to know whether the call was active, the listeners
// are told once getState already gives COMPLETED, and postCallCompleteInternal empties their list
// last.
void Call::onHangupInternal(HangupReason reason, int statusCode, const std::string &reasonText) {
    Logger::logInfo("onHangupInternal: statusCode = " + std::to_string(statusCode) +
                        " hangupReason = " + hangupReasonText(reason) + " reason string = " + reasonText,
                    kTag);
    // Keeps the call alive to the end of this method. Cancelled timers let go of their references,
    // and a listener may drop its own during onHangup.
    SharedPtr<Call> self(this);
    preCallCompleteInternal();
    MetricsManagerWrapper::recordCallSummary(m_callId, 0, reasonText, getProvider(), 0, isTrickleIceEnabled());
    setState(COMPLETED);
    Logger::logInfo("Notifying call listeners of hangup, callId: " + m_callId + " reason: " + hangupReasonText(reason),
                    kTag);
    notifyCallListeners([&](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onHangup(call, reason, statusCode, reasonText);
    });
    postCallCompleteInternal();
}

// Ends the call as an error and sends the channel a hangup with Error_Hangup. Listeners get both
// codes as numbers, and the internal one also at the end of the text, as in "ICE failed,
// internalErrorCode - " followed by the number.
void Call::onErrorInternal(ErrorCode errorCode, int internalErrorCode, std::string description) {
    Logger::logError("onErrorInternal, callId: " + m_callId + " errorCode: " + std::to_string(errorCode) +
                         " internalErrorCode: " + std::to_string(internalErrorCode) + " description: " + description,
                     kTag);
    SharedPtr<Call> self(this);
    preCallCompleteInternal();
    MetricsManagerWrapper::recordCallSummary(m_callId, errorCode, description, getProvider(), internalErrorCode,
                                             isTrickleIceEnabled());
    // Reported while the listeners are still registered and before they hear onError.
    // reconnectCompleteInternal clears m_isReconnecting, so the auto-cancel path, for one, does
    // not report the same attempt again.
    if (m_isReconnecting) {
        mark(m_isReconnectInitiator ? spanTrace::RECONNECT_INITIATOR_FAIL : spanTrace::RECONNECT_RECEIVER_FAIL);
        reconnectCompleteInternal(false, description);
    }
    HangupMessage message;
    message.reason = Error_Hangup;
    m_signalingChannel->sendMessage(message);
    setState(COMPLETED);
    std::string text = description + ", internalErrorCode - " + std::to_string(internalErrorCode);
    notifyCallListeners([&](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onError(call, errorCode, internalErrorCode, text);
    });
    postCallCompleteInternal();
}

// Tells the listeners and changes nothing else: state, timers and media go on as before.
void Call::onNonFatalErrorInternal(ErrorCode errorCode, int internalErrorCode, std::string description) {
    Logger::logWarn("onNonFatalErrorInternal, callId: " + m_callId + " errorCode: " + std::to_string(errorCode) +
                        " internalErrorCode: " + std::to_string(internalErrorCode) + " description: " + description,
                    kTag);
    std::string text = description + ", internalErrorCode - " + std::to_string(internalErrorCode);
    notifyCallListeners([&](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onNonFatalError(call, errorCode, internalErrorCode, text);
    });
}

// Must run before COMPLETED is set. It stops the timers, records the network counters and stops
// the media. The session pointer is kept, because postCallCompleteInternal tests it to decide who
// reports the end.
void Call::preCallCompleteInternal() {
    Logger::logInfo("preCallCompleteInternal", kTag);
    if (m_videoEffectController) {
        m_videoEffectController->shutdown();
    }
    shutdownAutoCancel();
    shutdownCallStatsTimer();
    shutdownAutoDisconnect();
    // Read once, before the state changes; asked for after setState(COMPLETED), it would be false
    // for every call.
    bool active = getState() == ACTIVE;
    MetricsManagerWrapper::recordEndOfCallNetworkMetric(m_callId, getProvider(), active, m_networkUpEvents,
                                                        m_networkDownEvents);
    if (!m_mediaSession) {
        return;
    }
    Logger::logInfo("Stopping media session: " + m_callId, kTag);
    if (active) {
        // Statistics and ICE state are asked for before stop, while the session is still running.
        // The last argument of the ICE metric is true once the network has gone up or down at
        // least once since the counters were reset.
        m_mediaSession->requestMediaStats();
        bool ever = m_mediaSession->wasIceEverConnected();
        bool now = m_mediaSession->isIceConnected();
        MetricsManagerWrapper::recordEndOfActiveCallIceMetric(m_callId, getProvider(), ever, now,
                                                              m_networkUpEvents > 0 || m_networkDownEvents > 0);
    }
    m_mediaSession->stop();
}

void Call::postCallCompleteInternal() {
    Logger::logInfo("postCallCompleteInternal", kTag);
    m_signalingChannel->unregisterListener();
    // With a media session the end is reported once the media has stopped.
    if (!m_mediaSession && m_callFinishedListener != nullptr) {
        m_callFinishedListener->onCallFinished(m_callId);
    }
    // Comes last, since onHangup and onError still needed the list. The media listeners are not
    // cleared here.
    std::lock_guard<CommsMutex> lock(m_listenerLock);
    m_callListeners.clear();
}

// ---- what the channel reports

void Call::onMessageReceived(SignalingMessage &message) {
    // The id alone decides the cast, and static_cast checks nothing, so a message must carry the
    // id that belongs to its type. An unknown id is logged and has no other effect.
    switch (message.messageId) {
        case SignalingMessageId::ACCEPT:
            onAcceptMessage(static_cast<AcceptMessage &>(message));
            break;
        case SignalingMessageId::RINGING:
            onRingingInternal();
            break;
        case SignalingMessageId::EARLY_MEDIA:
            onEarlyMediaInternal(static_cast<EarlyMediaMessage &>(message).sdp);
            break;
        case SignalingMessageId::CALLER_ID_INFO: {
            auto &info = static_cast<CallerIdInfoMessage &>(message);
            onCallerIdInfoInternal(info.displayName, info.callerId, info.isSecondCall);
            break;
        }
        case SignalingMessageId::SIP_INFO: {
            auto &info = static_cast<SipInfoMessage &>(message);
            onSignalingDtmfResponse(info.statusCode, info.dtmfTones);
            break;
        }
        case SignalingMessageId::HANGUP: {
            auto &hangupMessage = static_cast<HangupMessage &>(message);
            onHangupInternal(hangupMessage.reason, hangupMessage.statusCode, hangupMessage.reasonText);
            break;
        }
        case SignalingMessageId::SDP: {
            // SDP updates are the media session's; without one they are ignored.
            auto &update = static_cast<SdpMessage &>(message);
            if (!m_mediaSession) break;
            // An update without an SDP asks for a reset of the remote signalling. While a
            // reconnect is under way it is only logged, so it does not reset the session in the
            // middle of that exchange.
            if (!update.sdp) {
                Logger::logInfo("Reset Remote Signaling, isReconnecting: " + flag(m_isReconnecting), kTag);
                if (!m_isReconnecting) m_mediaSession->resetRemoteSignaling(true);
                break;
            }
            // An update the session cannot apply does not end the call. A reply with type 2, the
            // number onAcceptedInternal also uses for an answer, goes out through handleSdpUpdate.
            if (!m_mediaSession->setRemoteSdp(update.sdp, update.sdpType)) {
                Logger::logInfo("SDP Update Failed", kTag);
                handleSdpUpdate(SdpParams{SharedPtr<Sdp>(new Sdp("")), 2});
            }
            break;
        }
        case SignalingMessageId::ICE_CANDIDATE:
            if (m_mediaSession) {
                m_mediaSession->addRemoteIceCandidates(static_cast<IceCandidateMessage &>(message).candidates);
            } else {
                Logger::logError("IceCandidateMessage: media is null", kTag);
            }
            break;
        default:
            Logger::logInfo("Unhandled message id : " + std::to_string(message.messageId), kTag);
    }
}

void Call::onAcceptMessage(AcceptMessage &message) {
    m_isAccepted = true;
    if (m_isReconnecting) {
        mark(spanTrace::RECONNECT_INITIATOR_SIGNALING_ANSWER);
    }
    auto contact = message.headers.find(CONTACT_HEADER);
    if (contact != message.headers.end()) {
        // Keeps what stands between temp-gruu=" and the next quote. If the channel is closed
        // later, reconnect needs this value and gives up when it is empty.
        m_callInfo->setRemoteGruu(StringUtils::extract(contact->second, "temp-gruu=\"", "\""));
    }
    auto sipCallId = message.headers.find(CALL_ID_HEADER);
    // A missing header clears the id rather than leaving one from before. reconnect sends this
    // value as the previous SIP call id.
    m_callInfo->setSipCallId(sipCallId != message.headers.end() ? sipCallId->second : "");
    // The name is taken from the answer to the first call and not from that of a reconnect.
    // shouldReconnect compares it to decide whether reconnecting is possible.
    if (!m_isReconnecting && message.sdp) {
        m_callInfo->setRemoteSessionName(message.sdp->getSessionName());
    }
    onAcceptedInternal(message.sdp);
}

// The remote may send ringing more than once, and a caller's listeners hear only the first. On the
// callee's side the method is reached through notifyRinging and tells the listeners each time.
void Call::onRingingInternal() {
    if (getOrigin() == CALLER && getState() == RINGING) {
        Logger::logInfo("Do not notify listeners of ringing due to multiple 180 response from remote", kTag);
        return;
    }
    setState(RINGING);
    Logger::logInfo("Notifying listeners of ringing, callId: " + m_callId, kTag);
    notifyCallListeners([](CallListenerInterface *listener, SharedPtr<CallInterface> call) { listener->onRinging(call); });
}

// Puts the call in RINGING even if no ringing message came, so for a caller a ringing message
// after this one is no longer reported. The SDP is applied with type 1, where the final answer
// uses 2; without a session or an SDP the listeners are told all the same.
void Call::onEarlyMediaInternal(SharedPtr<Sdp> sdp) {
    setState(RINGING);
    if (m_mediaSession && sdp) {
        m_mediaSession->setRemoteSdp(sdp, 1);
    }
    Logger::logInfo("Notifying listeners of early media, callId: " + m_callId, kTag);
    mark(spanTrace::CALL_EARLYMEDIA_NOTIFYLISTENERS);
    notifyCallListeners(
        [](CallListenerInterface *listener, SharedPtr<CallInterface> call) { listener->onEarlyMedia(call); });
}

// Last step of accepting for both roles, in a first call as well as in a reconnect. The sdp is the
// remote side's answer and matters only to a caller; answer passes null, since the SDP it sent is
// the local one.
void Call::onAcceptedInternal(SharedPtr<Sdp> sdp) {
    shutdownAutoCancel();
    initializeCallStatsTimer();
    if (m_mediaSession) {
        if (m_callInfo->isTrickleIceEnabled()) {
            m_mediaSession->startIceTrickling();
        }
        // A caller still has to apply the remote answer, while a callee has just sent its own and
        // only tells the session so. Both happen before the call is marked ACTIVE.
        if (getOrigin() == CALLER && sdp) {
            m_mediaSession->setRemoteSdp(sdp, 2);
        } else if (getOrigin() == CALLEE) {
            m_mediaSession->notifyAnswerSent();
        }
    }
    setState(ACTIVE);
    // A reconnect ends here: the listeners hear onReconnectAttempted instead of a second
    // onAccepted, and the network counters keep what they gathered since the first answer.
    if (m_isReconnecting) {
        reconnectCompleteInternal(true, "answered");
        if (m_mediaSession) m_mediaSession->notifyCallActive();
        return;
    }
    // Counting starts anew with the answer, so network changes during ringing do not show in the
    // metrics of the active call.
    m_networkUpEvents = 0;
    m_networkDownEvents = 0;
    mark(spanTrace::CALL_ACCEPTED_NOTIFYLISTENERS);
    if (m_callInfo->isDropIn() && getOrigin() == CALLER) {
        mark(spanTrace::CALLER_200OK_DROPIN_RECEIVED);
    }
    Logger::logInfo("Notifying listeners of call accept, callId: " + m_callId, kTag);
    notifyCallListeners(
        [](CallListenerInterface *listener, SharedPtr<CallInterface> call) { listener->onAccepted(call); });
    if (m_mediaSession) {
        m_mediaSession->notifyCallActive();
    }
}

void Call::onCallerIdInfoInternal(const std::string &displayName, const std::string &callerId, bool isSecondCall) {
    // Returns before the participant is touched; otherwise a second caller's name and id would
    // replace those of the call in progress.
    if (isSecondCall) {
        Logger::logWarn("Second incoming call is not handled", kTag);
        return;
    }
    SharedPtr<Participant> remote = m_callInfo->getRemoteParticipant();
    if (remote) {
        remote->setProviderSpecifiedId(callerId);
        remote->setName(displayName);
    }
    Logger::logInfo("Notifying listeners of remote participant update, callId: " + m_callId, kTag);
    notifyCallListeners([](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onRemoteParticipantUpdated(call);
    });
}

void Call::onSignalingDtmfResponse(int statusCode, std::string reason) {
    Logger::logInfo("onSignalingDtmfResponse: statusCode = " + std::to_string(statusCode) +
                        " reason string = " + reason,
                    kTag);
    notifyCallListeners([&](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onSignalingDtmfResponse(call, statusCode, reason);
    });
}

// A failed SIP INFO leaves the call running. Every other error from the channel ends it.
void Call::onMessageError(const SignalingMessageError &error) {
    if (error.errorCode == SIP_INFO_FAILURE) {
        onNonFatalErrorInternal(SIP_INFO_FAILURE, error.internalErrorCode, error.errorMessage);
        return;
    }
    onErrorInternal(error.errorCode, error.internalErrorCode, error.errorMessage);
}

void Call::onNetworkDisconnected() { onErrorInternal(CONNECTION_LOST, CONNECTION_LOST, "Lost connection with remote end"); }

void Call::onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) {
    {
        // The numbers are stored in every state but recorded only while ACTIVE. The inner block
        // releases the lock before getState takes its own and before the metrics call is made.
        std::lock_guard<std::mutex> lock(m_metricsLock);
        m_callQualityMetrics = metrics;
    }
    if (getState() == ACTIVE) {
        MetricsManagerWrapper::recordEndOfCallStats(m_callId, metrics);
    }
}

// ---- the media session

void Call::startMediaSession(MediaSessionManagerInterface *manager, SharedPtr<Sdp> remoteOffer,
                             const DeviceCallingServiceInterface::MediaParams &mediaParams) {
    MediaSessionConfig config;
    config.deviceVideoEnabled = mediaParams.videoEnabled;
    config.videoWidth = mediaParams.videoWidth;
    config.videoHeight = mediaParams.videoHeight;
    config.videoFrameRate = mediaParams.videoFrameRate;
    config.mediaValue5 = mediaParams.mediaValue5;
    config.mediaValue6 = mediaParams.mediaValue6;
    config.mediaFlag1 = mediaParams.mediaFlag1;
    config.mediaFlag2 = mediaParams.mediaFlag2;
    config.videoWithoutCamera = mediaParams.videoWithoutCamera;
    config.mediaFlag4 = mediaParams.mediaFlag4;
    config.mediaValue7 = mediaParams.mediaValue7;
    config.mediaValue8 = mediaParams.mediaValue8;
    config.mediaText = mediaParams.mediaText;
    // Without a remote offer this side will make one, so video depends on the device and on the
    // client's request, and keying falls back to SDES when none was chosen. With an offer, the
    // offer decides: if the device allows video but the offer holds only audio, videoEnabled is
    // false while deviceVideoEnabled stays true.
    if (!remoteOffer) {
        config.videoEnabled = mediaParams.videoEnabled && m_isVideoRequested;
        config.srtpKeying = m_callInfo->getSrtpKeying().empty() ? SRTP_KEYING_SDES : m_callInfo->getSrtpKeying();
    } else {
        config.videoEnabled = mediaParams.videoEnabled && remoteOffer->isMediaPresent(Sdp::MEDIA_VIDEO);
        config.srtpKeying = remoteOffer->getSrtpKeying();
    }
    config.dataChannelConfigurations = m_dataChannelConfigurations;
    config.frameworkConfig = manager->getMediaFrameworkConfig();
    config.trickleIceEnabled = m_callInfo->isTrickleIceEnabled();
    config.rtcpMuxPolicy = m_callInfo->getRtcpMuxPolicy();
    config.bundlePolicy = m_callInfo->getBundlePolicy();
    m_mediaSession = manager->createMediaSession(getOrigin(), config);
    // A failure here does not end the call. The pointer stays null, and the other methods then
    // treat the call as one without a media session.
    if (!m_mediaSession) {
        Logger::logError("startMediaSession: failed to get media session", kTag);
        return;
    }
    // The order is initialize, relay, start. The relay must be in place before start sets the
    // session going; its SDP comes back through onFirstSdpAvailable.
    m_mediaSession->initialize(m_callId, getProvider(), getOrigin() == CALLEE, this, config, m_callInfo->isDropIn(),
                               m_spanTrace);
    const MediaRelayInfo &relay = m_callInfo->getMediaRelayInfo();
    m_mediaSession->setMediaRelayInfo(getOrigin() == CALLER ? relay.callerRelay : relay.calleeRelay);
    m_mediaSession->start(remoteOffer);
    // Created only for an incoming drop-in call. preCallCompleteInternal shuts the controller down
    // before the session it works with is stopped.
    if (getOrigin() == CALLEE && m_callInfo->isDropIn()) {
        m_videoEffectController =
            SharedPtr<FrimbleVideoEffectController>(new FrimbleVideoEffectController(m_mediaSession, m_executor));
        m_videoEffectController->start();
    }
}

// Moves a report of the media session onto the executor, so it runs among the client's operations.
// The work captures a bare this; what keeps that pointer valid until the work has run is the
// SharedPtr in the MediaReport beside it.
void Call::postMediaReport(const char *name, std::function<void()> work) {
    m_executor.submit(std::string("Call::") + name, this, &Call::executeMediaReport,
                      MediaReport{SharedPtr<Call>(this), std::move(work)});
}

void Call::executeMediaReport(const MediaReport &report) { report.work(); }

void Call::onFirstSdpAvailable(const SdpParams &params) {
    postMediaReport("onFirstSdpAvailable", [this, params] { handleFirstSdp(params); });
}

// Sends the session's first SDP in the form the situation asks for: an accept message, an update
// on a channel that is still open, or a new call request. An ACTIVE call that is not reconnecting
// has finished this exchange, and a late SDP is dropped.
void Call::handleFirstSdp(const SdpParams &params) {
    if (getState() == COMPLETED) {
        return;
    }
    Logger::logInfo("onFirstSdpAvailable", kTag);
    // Type 0 is an offer made by this side. Anything else answers a remote offer and goes to
    // answer, which may hold it until the user accepts.
    if (params.sdpType != 0) {
        if (getState() == ACTIVE && !m_isReconnecting) {
            return;
        }
        answer(params.sdp);
        return;
    }
    // The reconnect reuses a channel that is still ACTIVE, so the offer goes out as an SDP update
    // and not as a new call. This path does not pass through onAcceptedInternal, so the reconnect
    // flag is cleared and trickling resumed right here.
    if (m_isReconnecting && m_signalingChannel->getState() == SignalingChannelInterface::ACTIVE) {
        handleSdpUpdate(params);
        m_isReconnecting = false;
        if (m_mediaSession && m_callInfo->isTrickleIceEnabled()) {
            m_mediaSession->startIceTrickling();
        }
        return;
    }
    if (getState() == ACTIVE && !m_isReconnecting) {
        return;
    }
    // Replaces whatever timer is running, so the wait counts from the sending of the offer: if the
    // session took 5 s to produce it, a caller still has the full 60 s. In a reconnect this timer
    // limits the wait for the answer, since the earlier one was stopped when the call was
    // accepted.
    initializeAutoCancel(getOrigin() == CALLER ? kCallerAutoCancelMs : kCalleeAutoCancelMs);
    CallMessage message;
    message.callInfo = m_callInfo;
    message.sdp = params.sdp;
    if (!m_signalingChannel->sendMessage(message)) {
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error sending sdp offer");
    }
    if (m_isReconnecting) {
        mark(spanTrace::RECONNECT_INITIATOR_SIGNALING_OFFER);
    }
}

// Sends the local SDP as the answer, or keeps it while the user has not accepted yet, in which
// case executeAccept calls this again with the stored one. In a reconnect m_isAccepted is still
// set from the first answer, so nothing is held back.
void Call::answer(SharedPtr<Sdp> sdp) {
    if (!m_isAccepted) {
        m_pendingAnswerSdp = sdp;
        return;
    }
    AcceptMessage message;
    message.headers = m_callInfo->getHeadersToSend();
    message.sdp = sdp;
    if (!m_signalingChannel->sendMessage(message)) {
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error accepting call");
        return;
    }
    if (m_isReconnecting) {
        mark(spanTrace::RECONNECT_RECEIVER_SIGNALING_ANSWER);
    }
    Logger::logInfo("Received answer command from UI", kTag);
    onAcceptedInternal(SharedPtr<Sdp>());
}

void Call::onSdpUpdate(const SdpParams &params) {
    postMediaReport("onSdpUpdate", [this, params] { handleSdpUpdate(params); });
}

void Call::handleSdpUpdate(const SdpParams &params) {
    if (getState() == COMPLETED) {
        return;
    }
    Logger::logInfo("onSdpUpdate", kTag);
    // The receiving side of a reconnect sends its SDP as an answer through handleFirstSdp, so an
    // update in that time is dropped. The initiator passes, because its offer may be travelling
    // this very way.
    if (m_isReconnecting && !m_isReconnectInitiator) {
        Logger::logWarn("onSdpUpdate: handling reconnect, ignore SDP update", kTag);
        return;
    }
    // On a closed channel a failed send would end the call through onErrorInternal. When a
    // reconnect is still possible the update is therefore dropped and the call kept; when it is
    // not, the send is tried.
    if (m_signalingChannel->getState() == SignalingChannelInterface::CLOSED && shouldReconnect()) {
        Logger::logWarn("onSdpUpdate: signaling channel closed, ignore SDP UPDATE", kTag);
        return;
    }
    SdpMessage message;
    message.sdp = params.sdp;
    message.sdpType = params.sdpType;
    if (!m_signalingChannel->sendMessage(message)) {
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error updating SDP for call");
    }
}

void Call::onIceCandidatesGenerated(SharedPtr<Sdp> candidates) {
    postMediaReport("onIceCandidatesGenerated", [this, candidates] {
        IceCandidateMessage message;
        message.candidates = candidates;
        if (m_signalingChannel->sendMessage(message)) {
            return;
        }
        // Counted under its own name first, since the transport error that follows is the same one
        // used for a lost offer or answer.
        MetricsManagerWrapper::recordCounterForCall(m_callId, getProvider(), "ICECandidateInfoError", 1,
                                                    qzmp::MetricInterface::HIGH);
        onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error sending ICE candidates");
    });
}

void Call::onError(ErrorCode errorCode, const std::string &message) {
    postMediaReport("onMediaError", [this, errorCode, message] { onErrorInternal(errorCode, errorCode, message); });
}

// The reported status is ignored and only the trigger kept. Listeners get the status asked for
// when the task runs, which may be newer than the one reported.
void Call::onMediaStatusUpdated(CallInterface::Origin, const MediaStatus &, MediaStateChangeTrigger trigger) {
    postMediaReport("onMediaStatusUpdated", [this, trigger] {
        if (getState() == COMPLETED) {
            return;
        }
        Logger::logInfo("Notifying media listeners of media status update, callId: " + m_callId, kTag);
        SharedPtr<CallInterface> self(this);
        // The lock is held during the callbacks. unregisterMediaListener called from another
        // thread therefore returns only when no callback of this loop is running, and the listener
        // may be destroyed after that.
        std::lock_guard<CommsMutex> lock(m_mediaListenerLock);
        for (MediaListenerInterface *listener : m_mediaListeners) {
            listener->onMediaStatusUpdated(self, getMediaStatus(), trigger);
        }
    });
}

MediaStatus Call::getMediaStatus() {
    Logger::logInfo("getMediaStatus", kTag);
    std::lock_guard<CommsMutex> lock(m_mediaStatusLock);
    return m_mediaSession ? m_mediaSession->getMediaStatus() : MediaStatus();
}

CallSetupMetrics Call::getCallSetupMetrics() {
    Logger::logInfo("getCallSetupMetrics", kTag);
    // Without a span trace each interval counts as 0, the value the tests below take as not
    // measured.
    auto interval = [this](const char *name) { return m_spanTrace ? m_spanTrace->getIntervalDuration(name) : 0; };
    int32_t acceptToMedia = interval("Upl_TTM");
    int32_t dropInInviteToMedia = interval("CalleeDropInInviteToMedia");
    std::lock_guard<std::mutex> lock(m_metricsLock);
    // The callee's part is made only when one of its intervals is above 0; otherwise the former
    // one is returned, which is null as long as nothing was measured. A new object is built each
    // time, so results handed out earlier do not change. The caller's part below works the same
    // way.
    if (acceptToMedia > 0 || dropInInviteToMedia > 0) {
        m_calleeSetupMetrics = SharedPtr<CalleeSetupMetrics>(new CalleeSetupMetrics());
        m_calleeSetupMetrics->acceptToMediaMsec = acceptToMedia;
        m_calleeSetupMetrics->dropInInviteToMediaMsec = dropInInviteToMedia;
    }
    int32_t directiveToMedia = interval("CallerDropInBeginCallToMedia");
    int32_t userActionToMedia = interval("Upl_DITTM");
    int32_t userActionToRinging = interval("Upl_TTRB");
    if (directiveToMedia > 0 || userActionToMedia > 0 || userActionToRinging > 0) {
        m_callerSetupMetrics = SharedPtr<CallerSetupMetrics>(new CallerSetupMetrics());
        m_callerSetupMetrics->userActionToRingingMsec = userActionToRinging;
        m_callerSetupMetrics->dropInUserActionToMediaMsec = userActionToMedia;
        m_callerSetupMetrics->dropInDirectiveToMediaMsec = directiveToMedia;
    }
    return CallSetupMetrics{m_callerSetupMetrics, m_calleeSetupMetrics};
}

void Call::onIceConnected() {
    postMediaReport("onIceConnected", [this] {
        Logger::logInfo("onIceConnected", kTag);
        shutdownAutoDisconnect();
    });
}

void Call::onIceDisconnected() {
    postMediaReport("onIceDisconnected", [this] {
        Logger::logInfo("onIceDisconnected", kTag);
        initializeAutoDisconnect();
    });
}

void Call::onIceFailed() {
    postMediaReport("onIceFailed", [this] {
        Logger::logInfo("onIceFailed", kTag);
        // With the disconnect timer running, ICE still has the rest of its 20 s to recover, and
        // the timer ends the call with CONNECTION_LOST if it does not. A failure with no
        // disconnect before it ends the call at once.
        if (m_autoDisconnectTimer == nullptr) {
            onErrorInternal(ICE_FAILURE, ICE_FAILURE, "ICE failed");
            return;
        }
        Logger::logWarn("Auto disconnect timer has been started, do not hang up the call", kTag);
    });
}

void Call::initializeAutoDisconnect() {
    Logger::logInfo("initializeAutoDisconnect", kTag);
    // A further disconnect starts the 20 s afresh: one at 0 s and another at 15 s let the call run
    // until 35 s, unless ICE connects before that.
    if (m_autoDisconnectTimer != nullptr) {
        Logger::logWarn("initializeAutoDisconnect: timer already active", kTag);
        Timer::cancelTimer(m_autoDisconnectTimer);
    }
    constexpr unsigned long kAutoDisconnectMs = 20000;
    // Numbered like the auto-cancel timer, so that the expiry of a replaced timer can be told from
    // that of the current one.
    TimerParam param{SharedPtr<Call>(this), ++m_autoDisconnectTimerNumber};
    m_autoDisconnectTimer = Timer::setTimer("AutoDisconnectTimer", kAutoDisconnectMs, this,
                                            &Call::handleAutoDisconnectTimerExpiry, param);
}

void Call::shutdownAutoDisconnect() {
    Logger::logInfo("shutdownAutoDisconnect", kTag);
    if (m_autoDisconnectTimer != nullptr) {
        Timer::cancelTimer(m_autoDisconnectTimer);
        m_autoDisconnectTimer = nullptr;
    }
}

void Call::handleAutoDisconnectTimerExpiry(TimerParam &param) {
    Logger::logInfo("handleAutoDisconnectTimerExpiry", kTag);
    m_executor.submit("Call::handleAutoDisconnectTimerExpiry", this, &Call::executeAutoDisconnectTimerExpiry, param);
}

void Call::executeAutoDisconnectTimerExpiry(const TimerParam &param) {
    Logger::logInfo("executeAutoDisconnectTimerExpiry", kTag);
    // ICE that came back after the timer fired keeps the call.
    if (m_autoDisconnectTimer == nullptr || param.timerNumber != m_autoDisconnectTimerNumber) {
        return;
    }
    // Cleared before the call is ended, so that shutdownAutoDisconnect finds no timer to cancel.
    m_autoDisconnectTimer = nullptr;
    onErrorInternal(CONNECTION_LOST, CONNECTION_LOST, "ICE disconnected");
}

// There is no test for COMPLETED: the statistics requested in preCallCompleteInternal can arrive
// after the end, and they are still stored for onMediaStopped to record.
void Call::onMediaStatsUpdated(SharedPtr<MediaStats> stats) {
    postMediaReport("onMediaStatsUpdated", [this, stats] {
        Logger::logDebug("onMediaStatsUpdated", kTag);
        if (!stats) return;
        {
            // The lock ends with this block, before any listener runs. A listener that calls
            // getCallQualityMetrics would otherwise lock the same non-recursive std::mutex a
            // second time on this thread.
            std::lock_guard<std::mutex> lock(m_metricsLock);
            m_callQualityMetrics = stats->callQualityMetrics;
        }
        MetricsManagerWrapper::recordPeriodicCallStats(m_callId, stats->callQualityMetrics);
        Logger::logInfo("Notifying media listeners of media stats update, callId: " + m_callId, kTag);
        CallQualityMetrics metrics = getCallQualityMetrics();
        SharedPtr<CallInterface> self(this);
        std::lock_guard<CommsMutex> lock(m_mediaListenerLock);
        for (MediaListenerInterface *listener : m_mediaListeners) {
            listener->onMediaStatsUpdated(self, metrics);
        }
    });
}

void Call::onFirstFrameRendered(CallInterface::Origin) { Logger::logDebug("onFirstFrameRendered (unimplemented)", kTag); }
void Call::onFirstFrameReceived(CallInterface::Origin) { Logger::logDebug("onFirstFrameReceived (unimplemented)", kTag); }
void Call::onRemoteFrameResolutionChanged(int, int, int) {
    Logger::logDebug("onRemoteFrameResolutionChanged (unimplemented)", kTag);
}
void Call::onLocalFrameResolutionChanged(int, int, int) {
    Logger::logDebug("onLocalFrameResolutionChanged (unimplemented)", kTag);
}
void Call::onCameraSwitchDone(bool) { Logger::logDebug("onCameraSwitchDone (unimplemented)", kTag); }
void Call::onCameraSwitchError(const std::string &) { Logger::logDebug("onCameraSwitchError (unimplemented)", kTag); }

// A tone that could not be inserted is a non-fatal error, and the call goes on.
// notifyDtmfTonesSent is called in both cases, but it reaches the listeners only when the tone was
// inserted.
void Call::onDtmfInserted(bool inserted, const std::string &tones) {
    postMediaReport("onDtmfInserted", [this, inserted, tones] {
        if (inserted) {
            mark(spanTrace::CALL_DTMF_SENT);
            onMediaDtmfSuccess();
        } else {
            mark(spanTrace::CALL_DTMF_FAILED);
            onNonFatalErrorInternal(DTMF_MEDIA_FAILURE, DTMF_MEDIA_FAILURE, "Error sending DTMF through External media.");
        }
        notifyDtmfTonesSent(inserted, tones);
    });
}

// The last step of a call with a media session. postCallCompleteInternal leaves the finished
// report to this method, so that it comes after the media has stopped. Final statistics are
// recorded only if the call was accepted and audio numbers exist.
void Call::onMediaStopped() {
    postMediaReport("onMediaStopped", [this] {
        Logger::logInfo("onMediaStopped", kTag);
        CallQualityMetrics metrics = getCallQualityMetrics();
        if (m_isAccepted && metrics.audioMetrics) {
            MetricsManagerWrapper::recordEndOfCallStats(m_callId, metrics);
        }
        if (m_callFinishedListener != nullptr) {
            m_callFinishedListener->onCallFinished(m_callId);
        }
    });
}

void Call::mark(spanTrace::Event event) {
    if (m_spanTrace) {
        m_spanTrace->mark(event);
    }
}

// ---- statistics and network counters

void Call::initializeCallStatsTimer() {
    Logger::logDebug("initializeCallStatsTimer", kTag);
    // Replaces a running timer instead of adding one. Two timers would each start themselves again
    // after an expiry and double the requests; a reconnect gets here a second time through
    // onAcceptedInternal.
    if (m_callStatsTimer != nullptr) {
        Logger::logWarn("initializeCallStatsTimer: timer already active", kTag);
        Timer::cancelTimer(m_callStatsTimer);
    }
    TimerParam param{SharedPtr<Call>(this), ++m_callStatsTimerNumber};
    m_callStatsTimer =
        Timer::setTimer("CallStatsTimer", kCallStatsPeriodMs, this, &Call::handleCallStatsTimerExpiry, param);
}

void Call::shutdownCallStatsTimer() {
    Logger::logInfo("shutdownCallStatsTimer", kTag);
    if (m_callStatsTimer != nullptr) {
        Timer::cancelTimer(m_callStatsTimer);
        m_callStatsTimer = nullptr;
    }
}

void Call::handleCallStatsTimerExpiry(TimerParam &param) {
    Logger::logDebug("handleCallStatsTimerExpiry", kTag);
    // Saves a task for a call that is already over. The end may still come between this test and
    // the task, so executeCallStatsTimerExpiry tests the timer again.
    if (getState() == COMPLETED) {
        Logger::logWarn("handleCallStatsTimerExpiry: timer went off when call is hanging up", kTag);
        return;
    }
    m_executor.submit("Call::handleCallStatsTimerExpiry", this, &Call::executeCallStatsTimerExpiry, param);
}

void Call::executeCallStatsTimerExpiry(const TimerParam &param) {
    Logger::logDebug("executeCallStatsTimerExpiry", kTag);
    // A timer stopped after it fired is not started again.
    if (m_callStatsTimer == nullptr || param.timerNumber != m_callStatsTimerNumber) {
        return;
    }
    m_callStatsTimer = nullptr;
    // The session's numbers come back through onMediaStatsUpdated. Without a session the channel
    // is asked to update them.
    if (m_mediaSession) {
        m_mediaSession->requestMediaStats();
    } else {
        m_signalingChannel->updateCallQualityMetrics();
    }
    // Started again only after this request was made, so the next 2 s count from here. A busy
    // executor stretches the period rather than letting requests pile up.
    initializeCallStatsTimer();
}

// Only counts, for the metrics written at the end of the call; it neither starts a reconnect nor
// ends anything. Both counters stay at the largest int32_t once they reach it. A loss during a
// reconnect is also recorded at once under its own name.
void Call::updateConnectivityState(bool isConnected) {
    Logger::logInfo("updateConnectivityState: " + flag(isConnected), kTag);
    if (isConnected) {
        if (m_networkUpEvents < kMostEvents) ++m_networkUpEvents;
        return;
    }
    if (m_networkDownEvents >= kMostEvents) {
        return;
    }
    if (m_isReconnecting) {
        MetricsManagerWrapper::recordCounterForCall(m_callId, getProvider(), "NetworkDownDuringReconnect", 1,
                                                    qzmp::MetricInterface::HIGH);
    }
    ++m_networkDownEvents;
}

// ---- reconnection

bool Call::shouldReconnect() {
    // DTLS keying together with a pjmedia session name at the remote side rules a reconnect out,
    // whatever the client asked for. In other cases the client must have enabled it and the call
    // must be ACTIVE.
    if (m_callInfo->getSrtpKeying() == SRTP_KEYING_DTLS && m_callInfo->getRemoteSessionName() == PJMEDIA_SESSION_NAME) {
        Logger::logWarn("shouldReconnect: call uses DTLS and remote side is pjmedia-based", kTag);
        return false;
    }
    return m_reconnectCallEnabled && getState() == ACTIVE;
}

// Starts a reconnect from this side, in the caller's thread. A channel that is not CLOSED is used
// again. A closed one is replaced, which needs the default provider, a remote gruu and a new
// channel. If one of these is missing, the refusal is only logged: the call does not end and is
// not marked as reconnecting.
void Call::reconnect(SharedPtr<SignalingInterface> signaling, const AuthenticationInfo &authenticationInfo,
                     const MediaRelayInfo &mediaRelayInfo) {
    Logger::logInfo("reconnect", kTag);
    SharedPtr<SignalingChannelInterface> channel = m_signalingChannel;
    m_isReconnectInitiator = true;
    // The null offer tells reconnectInternal that this side will make the offer, and so which
    // relay to use.
    SharedPtr<Sdp> noOffer;
    if (channel->getState() != SignalingChannelInterface::CLOSED) {
        reconnectInternal(channel, noOffer);
        return;
    }
    if (m_callInfo->getProvider() != defaultCallProvider()) {
        Logger::logError("reconnect: call is not Orlin call, cannot initiate call reconnection", kTag);
        return;
    }
    if (m_callInfo->getRemoteGruu().empty()) {
        Logger::logError("reconnect: Remote did not share it's gruu, cannot initiate call reconnection", kTag);
        return;
    }
    SharedPtr<SignalingChannelInterface> fresh =
        signaling ? signaling->createChannel(m_callId, m_spanTrace) : SharedPtr<SignalingChannelInterface>();
    if (!fresh) {
        Logger::logError("reconnect: signalingChannel is NULL", kTag);
        return;
    }
    SharedPtr<Participant> local = m_callInfo->getLocalParticipant();
    SharedPtr<Participant> remote = m_callInfo->getRemoteParticipant();
    // Starts from the headers of the call so far and replaces what has changed since: the relay
    // data, the drop-in mark and, if a new one was given, the token. An empty token leaves the
    // former header standing.
    CallInfo::Headers headers = m_callInfo->getHeadersToSend();
    headers[CALLEE_TURN_SERVER_HEADER] = mediaRelayInfo.calleeRelay.server;
    headers[CALLEE_TURN_USER_HEADER] = mediaRelayInfo.calleeRelay.user;
    headers[CALLEE_TURN_CREDENTIAL_HEADER] = mediaRelayInfo.calleeRelay.credential;
    headers[ORLIN_IS_DROP_IN_HEADER] = "false";
    if (!authenticationInfo.authToken.empty()) {
        headers[AUTH_TOKEN_HEADER] = authenticationInfo.authToken;
    }
    // These two mark the new request as the continuation of a call and name the SIP call it
    // follows. The id must be read before m_callInfo is replaced below, because it belongs to the
    // old object.
    headers[ORLIN_CALL_RECONNECTION_HEADER] = "true";
    headers[ORLIN_PREVIOUS_SIP_CALL_ID_HEADER] = m_callInfo->getSipCallId();
    // The origin becomes CALLER even if this side was the callee at first, because it makes the
    // offer now. From here on getOrigin selects the caller's relay and the 60 s timer, and the
    // remote answer is applied in onAcceptedInternal.
    SharedPtr<CallInfo> info(new CallInfo(m_callInfo->getProvider(), CALLER, local, remote, mediaRelayInfo, headers,
                                          m_callInfo->getIncomingHeaders(), false, false, m_callInfo->getSrtpKeying(),
                                          m_callInfo->getDynamicAcousticParams(), m_callInfo->isTrickleIceEnabled(),
                                          m_callInfo->getRtcpMuxPolicy(), m_callInfo->getBundlePolicy()));
    // Not a constructor argument, so it is carried over by hand; without it, a later reconnect
    // over a closed channel would be refused unless the new answer brought a gruu.
    info->setRemoteGruu(m_callInfo->getRemoteGruu());
    m_callInfo = info;
    reconnectInternal(fresh, noOffer);
}

// The receiving side of a reconnect. The hangup goes straight to the old channel, marked as part
// of a reconnect, and not through hangup, which would complete the call. It has to be sent before
// reconnectInternal switches channels, or it would go to the new one.
void Call::handleReconnect(SharedPtr<CallInfo> callInfo, SharedPtr<SignalingChannelInterface> channel,
                           SharedPtr<Sdp> &sdp) {
    if (getState() == COMPLETED) {
        return;
    }
    Logger::logInfo("handleReconnect", kTag);
    HangupMessage old;
    old.reason = Local_Hangup;
    old.isReconnecting = true;
    m_signalingChannel->sendMessage(old);
    m_isReconnectInitiator = false;
    // Replaced before reconnectInternal reads the relay, the headers and the trickle setting from
    // it. A null value keeps the present information.
    if (callInfo) {
        m_callInfo = callInfo;
    }
    reconnectInternal(channel, sdp);
}

// Common part for both sides. A request that comes while an attempt is under way is ignored. An
// sdp is the remote side's offer, and a null one means this side offers. The media session then
// produces its own SDP, which handleFirstSdp sends.
void Call::reconnectInternal(SharedPtr<SignalingChannelInterface> channel, SharedPtr<Sdp> &sdp) {
    if (m_isReconnecting) {
        return;
    }
    Logger::logInfo("reconnectInternal", kTag);
    m_isReconnecting = true;
    bool isNewChannel = channel.get() != m_signalingChannel.get();
    // Only a different channel moves the registration. The old one is released first, so that what
    // it still reports, such as its own end, no longer reaches this call.
    if (isNewChannel) {
        m_signalingChannel->unregisterListener();
        m_signalingChannel = channel;
        m_signalingChannel->registerListener(this);
    }
    if (m_mediaSession) {
        // Trickling pauses while the descriptions are exchanged again. onAcceptedInternal starts
        // it anew, or handleFirstSdp when the channel was reused.
        if (m_callInfo->isTrickleIceEnabled()) {
            m_mediaSession->stopIceTrickling();
        }
        m_mediaSession->prepareReconnect();
        const MediaRelayInfo &relay = m_callInfo->getMediaRelayInfo();
        m_mediaSession->setMediaRelayInfo(sdp ? relay.calleeRelay : relay.callerRelay);
        m_mediaSession->reconnect(sdp, isNewChannel);
        return;
    }
    // Without a media session the stack's own media answers at once.
    AcceptMessage accept;
    accept.headers = m_callInfo->getHeadersToSend();
    if (m_signalingChannel->sendMessage(accept)) {
        onAcceptedInternal(accept.sdp);
        return;
    }
    onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "handleReconnect: error accepting new call");
}

void Call::reconnectCompleteInternal(bool succeeded, const std::string &reason) {
    Logger::logInfo("reconnectCompleteInternal, callId: " + m_callId + " isReconnectingInitiator: " +
                        flag(m_isReconnectInitiator) + " succeeded: " + flag(succeeded) + " reason: " + reason,
                    kTag);
    // Cleared before the listeners are told, so that one of them may ask for another reconnect at
    // once; reconnectInternal would ignore it while the flag is set.
    m_isReconnecting = false;
    notifyCallListeners([&](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onReconnectAttempted(call, m_isReconnectInitiator, succeeded, reason);
    });
    qzmp::MetricPtr metric =
        MetricsManagerWrapper::createMetricForCall("Call", m_callId, getProvider(), qzmp::MetricInterface::HIGH);
    if (!metric) {
        return;
    }
    metric->addMetadata("TrickleIceEnabled", isTrickleIceEnabled() ? "True" : "False");
    // A success is recorded too, as 0 under the name for failures. Three attempts of which the
    // last failed give 0, 0 and 1, from which both the number of attempts and the share of
    // failures can be read.
    metric->addCounter(m_isReconnectInitiator ? "initiate_reconnect_failed" : "handle_reconnect_failed",
                       succeeded ? 0 : 1);
    MetricsManagerWrapper::recordMetric(metric);
}

CallQualityMetrics Call::getCallQualityMetrics() {
    std::lock_guard<std::mutex> lock(m_metricsLock);
    return m_callQualityMetrics;
}

std::map<std::string, std::string> Call::getIncomingSignalingHeaders() { return m_callInfo->getIncomingHeaders(); }

// ---- media controls and DTMF

void Call::setLocalAudioState(bool enabled) {
    Logger::logInfo("setLocalAudioState", kTag);
    m_executor.submit("Call::setLocalAudioState", this, &Call::executeSetLocalAudioState,
                      AudioEnableParam{SharedPtr<Call>(this), enabled});
}

void Call::setLocalVideoState(bool enabled) {
    Logger::logInfo("setLocalVideoState", kTag);
    m_executor.submit("Call::setLocalVideoState", this, &Call::executeSetLocalVideoState,
                      VideoEnableParam{SharedPtr<Call>(this), enabled});
}

void Call::setLocalVideoCapability(bool capable) {
    Logger::logInfo("setLocalVideoCapability", kTag);
    m_executor.submit("Call::setLocalVideoCapability", this, &Call::executeSetLocalVideoCapability,
                      VideoEnableParam{SharedPtr<Call>(this), capable});
}

void Call::switchCamera() {
    Logger::logInfo("switchCamera", kTag);
    m_executor.submit("Call::switchCamera", this, &Call::executeSwitchCamera, CallParam{SharedPtr<Call>(this)});
}

// Without a media session the controls have nothing to steer.
void Call::executeSetLocalAudioState(const AudioEnableParam &param) {
    Logger::logInfo("executeSetLocalAudioState:audioEnabled - " + flag(param.audioEnabled), kTag);
    if (m_mediaSession) m_mediaSession->setLocalAudioState(param.audioEnabled, USER_REQUEST);
}

void Call::executeSetLocalVideoState(const VideoEnableParam &param) {
    Logger::logInfo("executeSetLocalVideoState:videoEnabled - " + flag(param.videoEnabled), kTag);
    if (m_mediaSession) m_mediaSession->setLocalVideoState(param.videoEnabled, USER_REQUEST);
}

void Call::executeSetLocalVideoCapability(const VideoEnableParam &param) {
    Logger::logInfo("executeSetLocalVideoCapability:videoCapable - " + flag(param.videoEnabled), kTag);
    if (m_mediaSession) m_mediaSession->setLocalVideoCapability(param.videoEnabled);
}

void Call::executeSwitchCamera(const CallParam &) {
    Logger::logInfo("executeSwitchCamera", kTag);
    if (m_mediaSession) m_mediaSession->switchCamera();
}

// Acts in the caller's thread, unlike the audio and video switches above, which go through the
// executor.
void Call::setVolume(double volume) {
    std::ostringstream line;
    line << "setVolume: volume" << volume;
    Logger::logInfo(line.str(), kTag);
    if (!m_mediaSession) {
        Logger::logWarn("setVolume: can't adjust call volume, media session is null", kTag);
        return;
    }
    m_mediaSession->setVolume(volume);
}

void Call::sendDtmfTones(std::vector<DtmfSignalInfo> &tones) {
    Logger::logInfo("sendDtmfTones", kTag);
    // SIGNALING is chosen only when there is a media session that cannot send tones. Without a
    // session the mode is MEDIA, and executeSendDtmfTones then uses the stack's own media.
    sendDtmfTones(tones, m_mediaSession && !m_mediaSession->supportsDtmf() ? SIGNALING : MEDIA);
}

void Call::sendDtmfTones(std::vector<DtmfSignalInfo> &tones, DtmfMode mode) {
    Logger::logInfo("sendDtmfTones : dtmfMode " + std::to_string(mode), kTag);
    m_executor.submit("Call::sendDtmfTones", this, &Call::executeSendDtmfTones,
                      DtmfTonesParam{SharedPtr<Call>(this), tones, mode});
}

void Call::executeSendDtmfTones(const DtmfTonesParam &param) {
    Logger::logInfo("executeSendDtmfTones", kTag);
    // Tested when the task runs, since the call may have ended while it waited. The error is
    // non-fatal, so asking for tones during ringing does not cost the user the call.
    if (getState() != ACTIVE) {
        Logger::logError("executeSendDtmfTones:CallNotActive", kTag);
        onNonFatalErrorInternal(DTMF_NOT_ACTIVE, DTMF_NOT_ACTIVE,
                                "User tried to send DTMF where there's no call in progress");
        return;
    }
    // MEDIA is a preference: each of the two senders below falls back to signalling when its media
    // cannot carry tones.
    if (param.dtmfMode == MEDIA) {
        if (m_mediaSession) {
            sendDTMFExternalMedia(param);
        } else {
            sendDTMFStockMedia(param);
        }
    } else if (param.dtmfMode == SIGNALING) {
        sendSignalingDtmf(param);
    }
}

void Call::sendSignalingDtmf(const DtmfTonesParam &param) {
    Logger::logInfo("sendSignalingDtmf: send Dtmf using signaling", kTag);
    SipInfoMessage message;
    message.dtmfSignals = param.dtmfSignals;
    std::string tones;
    // The message carries the separate signals, while the listeners get them joined: the signals
    // 1, 2 and 3 are reported as 123.
    for (const DtmfSignalInfo &signal : param.dtmfSignals) tones += signal.signal;
    if (m_signalingChannel->sendMessage(message)) {
        mark(spanTrace::CALL_INFO_SENT);
        notifyDtmfTonesSent(true, tones);
        return;
    }
    mark(spanTrace::CALL_INFO_FAILED);
    // A failed send here means the channel itself does not work, so the call ends. A tone lost in
    // the media path is only a non-fatal error.
    onErrorInternal(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, "Error sending DTMF through signaling.");
    notifyDtmfTonesSent(false, tones);
}

void Call::sendDTMFStockMedia(const DtmfTonesParam &param) {
    if (!m_signalingChannel->supportsDtmfOverMediaChannel()) {
        sendSignalingDtmf(param);
        return;
    }
    Logger::logInfo("sendDTMFStockMedia: send Dtmf using Stock media", kTag);
    // The stack's media takes one tone per request: the first.
    std::string first = param.dtmfSignals.empty() ? "" : param.dtmfSignals.front().signal;
    // The listeners are told of the one tone that was handed over, not of the whole request.
    if (m_signalingChannel->sendDtmfOverMediaChannel(first)) {
        mark(spanTrace::CALL_DTMF_SENT);
        onMediaDtmfSuccess();
        notifyDtmfTonesSent(true, first);
        return;
    }
    mark(spanTrace::CALL_DTMF_FAILED);
    onNonFatalErrorInternal(DTMF_MEDIA_FAILURE, DTMF_MEDIA_FAILURE, "Error sending DTMF through Stock media.");
    notifyDtmfTonesSent(false, first);
}

// Needs a media session, which executeSendDtmfTones has tested. The outcome is not known here: it
// comes back through onDtmfInserted, which marks the trace and tells the listeners.
void Call::sendDTMFExternalMedia(const DtmfTonesParam &param) {
    if (!m_mediaSession->supportsDtmf()) {
        sendSignalingDtmf(param);
        return;
    }
    Logger::logInfo("sendDTMFExternalMedia: send Dtmf using External media", kTag);
    constexpr int kInterToneGapMs = 250;
    // front on an empty vector is undefined, so a request without tones stops here. Otherwise the
    // first signal is inserted with its own duration and a gap of 250 ms.
    if (param.dtmfSignals.empty()) {
        return;
    }
    m_mediaSession->insertDtmf(param.dtmfSignals.front().signal, param.dtmfSignals.front().durationInMilliseconds,
                               kInterToneGapMs);
}

void Call::onMediaDtmfSuccess() {
    Logger::logInfo("onMediaDtmfSuccess", kTag);
    notifyCallListeners(
        [](CallListenerInterface *listener, SharedPtr<CallInterface> call) { listener->onMediaDtmfSuccess(call); });
}

// Tells the listeners about success only. A failure is just logged here, because the senders
// report it as an error of its own.
void Call::notifyDtmfTonesSent(bool sent, const std::string &tones) {
    Logger::logInfo("notifyDtmfTonesSent: isDtmfToneSent = " + flag(sent) + ",dtmfTones = " + tones, kTag);
    if (!sent) {
        return;
    }
    notifyCallListeners([&](CallListenerInterface *listener, SharedPtr<CallInterface> call) {
        listener->onDtmfTonesSent(call, tones);
    });
}

}  // namespace callCore
}  // namespace commsPackage
