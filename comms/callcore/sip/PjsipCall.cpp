/*
 * Translates between one SIP call and the code that follows it. Operations go down to the call
 * shim; the shim's callbacks come back through the on... methods, which classify call states,
 * status codes and INFO bodies and pass the outcome to the registered observers through
 * forEachObserver. Two locks split the shared state: m_observerLock covers the observer list,
 * m_callInfoLock the DTMF INFO sequence number and the reconnecting flag. The call has to be held
 * by a SharedPtr, because a disconnect report takes a reference to the call before it notifies.
 */
#include "PjsipCall.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "DynamicAcousticParams.h"
#include "PjsipAccount.h"
#include "callcommon/MetricsManagerWrapper.h"
#include "callcore/CallingConstants.h"
#include "talkutil/Json.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace callCore {

// Defined out of line here, so code that uses either interface has to link this file.
PjsipCallObserverInterface::~PjsipCallObserverInterface() = default;
PjsipCallInterface::~PjsipCallInterface() = default;

namespace {

const std::string &kTag = PJSIP_CALL_TAG;
constexpr int kStunTimedOut = 370004;  // PJNATH_ESTUNTIMEDOUT
const char *const kStunFailureText = "STUN resolution failure";
const char *const kIceInfoErrorMetric = "ICECandidateInfoError";
constexpr int kStatusOk = 200;
constexpr int kStatusRinging = 180;
constexpr size_t kContentTypeBufferSize = 256;

const char *flag(bool value) { return value ? "1" : "0"; }

// A 603 ends the call whatever the method, and a CANCEL or BYE does so whatever the status. The
// other four codes count only for an INVITE: a 404 to an INVITE is a hang-up, while a 404 to an
// INFO stays a client failure, which onCallTsxState hands to the shim.
bool isHangup(int statusCode, pjsip_method_e method) {
    if (statusCode == 603 || method == PJSIP_CANCEL_METHOD || method == PJSIP_BYE_METHOD) {
        return true;
    }
    return method == PJSIP_INVITE_METHOD &&
           (statusCode == 404 || statusCode == 480 || statusCode == 486 || statusCode == 487);
}

}  // namespace

// Builds the call shim on the account's present shim and leaves all member set-up to the
// constructor below.
PjsipCall::PjsipCall(const std::string &orlinCallId, PjsipAccount &account, SharedPtr<spanTrace::SpanTrace> spanTrace,
                     Executor &executor, int pjsipCallId)
    : PjsipCall(orlinCallId, account, spanTrace, executor,
                PjsipCallShimInterface::createInstance(account.getPjAccount(), spanTrace, executor, pjsipCallId,
                                                       orlinCallId)) {}

PjsipCall::PjsipCall(const std::string &orlinCallId, PjsipAccount &account, SharedPtr<spanTrace::SpanTrace> spanTrace,
                     Executor &executor, SharedPtr<PjsipCallShimInterface> shim)
    : m_orlinCallId(orlinCallId),
      m_account(&account),
      m_observerLock(kTag + "ObserverLock"),
      m_callInfoLock(kTag + "PjsipCallInfoLock"),
      m_spanTrace(spanTrace),
      m_executor(executor),
      m_callShim(shim) {
    Logger::logInfo("Constructor: callId - " + m_orlinCallId, kTag);
    if (m_callShim) {
        // The shim is given a plain pointer to this call, so the destructor has to withdraw it.
        m_callShim->registerObserver(this);
    }
}

PjsipCall::~PjsipCall() {
    Logger::logInfo("Destructor: callId - " + m_orlinCallId, kTag);
    if (m_callShim) {
        // Reports are stopped first: the shim is shared, and another holder could keep it alive
        // and calling into a destroyed object.
        m_callShim->unregisterObserver();
    }
    m_callShim = SharedPtr<PjsipCallShimInterface>();
    m_spanTrace = SharedPtr<spanTrace::SpanTrace>();
}

// Stores the pointer without owning it, so an observer has to unregister before it is destroyed. A
// null or already listed observer changes nothing, which means a single unregisterObserver call is
// enough to remove one.
void PjsipCall::registerObserver(PjsipCallObserverInterface *observer) {
    if (observer == nullptr) {
        Logger::logWarn("registerObserver: observer is null", kTag);
        return;
    }
    {
        std::lock_guard<CommsMutex> lock(m_observerLock);
        bool known = false;
        for (PjsipCallObserverInterface *entry : m_observers) {
            known = known || entry == observer;
        }
        // A new entry returns from inside the lock; only a duplicate falls through to the warning,
        // which is logged with the lock released.
        if (!known) {
            m_observers.push_back(observer);
            return;
        }
    }
    Logger::logWarn("registerObserver: duplicate observer", kTag);
}

// Takes the lock that forEachObserver holds for a whole round. Called from another thread, it
// therefore waits for a running round, and the observer gets no more calls once it returns. An
// unknown observer is ignored without a log line.
void PjsipCall::unregisterObserver(PjsipCallObserverInterface *observer) {
    if (observer == nullptr) {
        Logger::logWarn("unregisterObserver: observer is null", kTag);
        return;
    }
    std::lock_guard<CommsMutex> lock(m_observerLock);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if (*it == observer) {
            m_observers.erase(it);
            Logger::logDebug("unregisterObserver: removed observer", kTag);
            return;
        }
    }
}

// Reports the disconnect while the observers are still listed and only then empties the list; the
// other way round nobody would be told. Observers can hear onDisconnected twice, once for the
// DISCONNECTED state and once from here, so they have to tolerate a repeat.
void PjsipCall::close() {
    Logger::logInfo("close", kTag);
    notifyObserversOnDisconnect();
    std::lock_guard<CommsMutex> lock(m_observerLock);
    m_observers.clear();
}

bool PjsipCall::supportsDtmfOverMediaChannel() { return m_callShim->supportsDtmfOverMediaChannel(); }

bool PjsipCall::sendDtmfOverMediaChannel(const std::string &digits) {
    return m_callShim->sendDtmfOverMediaChannel(digits);
}

void PjsipCall::setRemoteAudioState(bool enabled) {
    Logger::logInfo(std::string("setRemoteAudioState:audioEnabled - ") + flag(enabled), kTag);
    m_callShim->setRemoteAudioState(enabled);
}

void PjsipCall::configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) {
    sendDynamicAcousticParams(params);
}

int PjsipCall::getCallId() { return m_callShim->getCallId(); }

pj::CallInfo PjsipCall::getCallInfo() { return m_callShim->getCallInfo(); }

void PjsipCall::answerCall(pj::CallOpParam prm) { m_callShim->answerCall(prm); }

void PjsipCall::hangupCall(pj::CallOpParam prm, bool isReconnecting) {
    {
        // Stored before the hang-up goes out, since the DISCONNECTED state that follows is handled
        // on the stack's thread, where onCallState reads the flag. Each hang-up overwrites the
        // value of the one before.
        std::lock_guard<CommsMutex> lock(m_callInfoLock);
        m_isReconnecting = isReconnecting;
    }
    m_callShim->hangupCall(prm);
}

void PjsipCall::sendDTMF(int callId, const std::string &signal, int durationInMilliseconds) {
    m_callShim->sendDTMF(callId, signal, durationInMilliseconds);
}

bool PjsipCall::sendMessage(SignalingMessage *message) { return m_callShim->sendMessage(message); }

void PjsipCall::updateCallQualityMetrics(bool isEnding) { m_callShim->updateCallQualityMetrics(isEnding); }

void PjsipCall::sendInfo(int callId, const std::string &contentType, const std::string &body) {
    m_callShim->sendInfo(callId, contentType, body);
}

// Does nothing without a span trace, so callers need no check of their own.
void PjsipCall::markEvent(spanTrace::Event event) {
    if (m_spanTrace) {
        m_spanTrace->mark(event);
    }
}

// Asks the shim for the state, as the callback's parameter is not used. The role picks the side of
// the milestone: PJSIP_ROLE_UAS means this end answers, so CONNECTING marks a 200 sent there and a
// 200 received otherwise. If getCallInfo throws, the error is logged and kept out of the stack's
// callback, with neither a mark nor a notification made.
void PjsipCall::onCallState(pj::OnCallStateParam &) {
    try {
        pj::CallInfo info = m_callShim->getCallInfo();
        Logger::logInfo("onCallState state: " + std::to_string(info.state) + " stateText: " + info.stateText, kTag);
        bool answering = info.role == PJSIP_ROLE_UAS;
        switch (info.state) {
            case PJSIP_INV_STATE_CALLING:
                markEvent(spanTrace::CALLER_INVITE_SENT);
                break;
            case PJSIP_INV_STATE_EARLY:
                // Only a 180 counts as ringing; a 183 also brings the early state but leaves no
                // mark.
                if (info.lastStatusCode == kStatusRinging) {
                    markEvent(answering ? spanTrace::CALLEE_180RINGING_SENT : spanTrace::CALLER_180RINGING_RECEIVED);
                }
                break;
            case PJSIP_INV_STATE_CONNECTING:
                markEvent(answering ? spanTrace::CALLEE_200OK_SENT : spanTrace::CALLER_200OK_RECEIVED);
                break;
            case PJSIP_INV_STATE_DISCONNECTED: {
                Logger::logInfo("onCallState: Received call disconnect", kTag);
                bool reconnecting = false;
                {
                    std::lock_guard<CommsMutex> lock(m_callInfoLock);
                    reconnecting = m_isReconnecting;
                }
                // A hang-up made for a reconnect is not recorded as the end of the call. The
                // observers are told in both cases.
                if (!reconnecting) {
                    markEvent(spanTrace::CALL_DISCONNECTED);
                }
                notifyObserversOnDisconnect();
                break;
            }
            default:
                break;
        }
    } catch (const pj::Error &error) {
        Logger::logError("onCallStateFailed reason: " + error.info(false), kTag);
    }
}

// Sorts a transaction result in a fixed order: hang-up, ringing, failure. The hang-up test has to
// come first, because 404, 480, 486 and 487 also lie between 400 and 499. For an INVITE, 486
// becomes a busy hang-up, 408 goes to the shim as a client failure and 503 reaches the observers
// as SIP_SERVER_ERROR.
void PjsipCall::onCallTsxState(int statusCode, std::string reason, pjsip_method_e method,
                               const std::string &methodName, const std::map<std::string, std::string> &headers) {
    Logger::logInfo("onCallTsxState", kTag);
    if (isHangup(statusCode, method)) {
        handleHangup(statusCode, std::move(reason), method, headers);
        return;
    }
    if (statusCode == kStatusRinging) {
        Logger::logInfo("onCallTsxState: Received Ringing", kTag);
        SignalingMessage ringing(RINGING);
        notifyObserversOnNewMessage(ringing);
        return;
    }
    bool clientFailure = statusCode >= 400 && statusCode <= 499;
    bool serverFailure = statusCode >= 500 && statusCode <= 599;
    // Codes such as 183, or 200 for an INVITE, end here with nothing to report.
    if (!clientFailure && !serverFailure) {
        return;
    }
    Logger::logError("onCallTsxState: Received error statusCode: " + std::to_string(statusCode), kTag);
    // The shim handles client failures, with the method name to tell requests apart; nothing is
    // sent to the observers from here.
    if (clientFailure) {
        m_callShim->handleSipClientFailure(methodName, statusCode, reason);
        return;
    }
    notifyObserversOnError(SIP_SERVER_ERROR, statusCode, reason);
}

// Picks the reason and its text, the first matching branch winning. The text passed in survives
// only in the last branch, which the conditions of isHangup leave to a BYE alone; that one stays
// Remote_Hangup.
void PjsipCall::handleHangup(int statusCode, std::string reason, pjsip_method_e method,
                             const std::map<std::string, std::string> &headers) {
    HangupReason hangupReason = Remote_Hangup;
    // An invitation can be withdrawn because another device dealt with it, and the Reason header
    // tells which way. A cause of 200 gives Answered_Elsewhere and 603 gives Rejected_Elsewhere. A
    // missing header, a missing cause and a value that is not a number all come to 0 and so to
    // Cancelled.
    if (statusCode == 487 || method == PJSIP_CANCEL_METHOD) {
        std::string cause = parseHeaderValueAttribute(getHeaderValue(headers, REASON_HEADER), REASON_CAUSE_PARAMETER);
        int causeCode = cause.empty() ? 0 : std::atoi(cause.c_str());
        if (causeCode == 200) {
            reason = "AnsweredElsewhere";
            hangupReason = Answered_Elsewhere;
        } else if (causeCode == 603) {
            reason = "RejectedElsewhere";
            hangupReason = Rejected_Elsewhere;
        } else {
            reason = "CallCancelled";
            hangupReason = Cancelled;
        }
    } else if (statusCode == 603) {
        reason = "CallDeclined";
        hangupReason = Rejected;
    } else if (statusCode == 404) {
        reason = "CalleeNotProvisioned";
        hangupReason = Not_Provisioned;
    } else if (statusCode == 480) {
        reason = "CalleeNotAvailable";
        hangupReason = Offline;
    } else if (statusCode == 486) {
        reason = "CalleeBusy";
        hangupReason = Busy;
    } else {
        // The final metrics reach the observers before the hang-up does.
        updateCallQualityMetrics(true);
    }
    Logger::logInfo("onCallTsxState: Received Hangup, reason: " + hangupReasonText(hangupReason), kTag);
    HangupMessage hangup;
    hangup.reason = hangupReason;
    hangup.statusCode = statusCode;
    hangup.reasonText = reason;
    notifyObserversOnNewMessage(hangup);
}

std::string PjsipCall::getHeaderValue(const std::map<std::string, std::string> &headers, const std::string &key) {
    if (headers.empty() || key.empty()) {
        Logger::logError("getHeaderValue: Tried to parse empty headerMap or headerKey", kTag);
        return EMPTY_STRING;
    }
    Logger::logDebug("getHeaderValue: Get headerValue for key : " + key, kTag);
    auto found = headers.find(key);
    return found == headers.end() ? EMPTY_STRING : found->second;
}

// Cuts the header into parameters, then each parameter into name and value. Asked for "cause" in
// "SIP;cause=200", it passes over "SIP", which has no value, and returns "200". The first match
// wins, so a later duplicate is ignored.
std::string PjsipCall::parseHeaderValueAttribute(const std::string &headerValue, const std::string &attribute) {
    if (headerValue.empty() || attribute.empty()) {
        Logger::logError("parseHeaderValueAttribute: Tried to parse empty headerValue or attribute", kTag);
        return EMPTY_STRING;
    }
    for (const std::string &piece : StringUtils::split(headerValue, HEADER_PARAMETER_SEPARATOR)) {
        if (piece.find(HEADER_PARAMETER_VALUE_SEPARATOR) == std::string::npos) {
            continue;
        }
        std::vector<std::string> parts = StringUtils::split(piece, HEADER_PARAMETER_VALUE_SEPARATOR);
        // A piece like "a=b=c" splits into three and is passed over whole rather than cut at its
        // first separator; the search goes on with the next piece.
        if (parts.size() != 2) {
            Logger::logWarn("parseHeaderValueAttribute: attribute isn't of correct format, skipping", kTag);
            continue;
        }
        if (StringUtils::equalsIgnoreCase(StringUtils::trim(parts[0]), attribute)) {
            return StringUtils::trim(parts[1]);
        }
    }
    return EMPTY_STRING;
}

// The event's source is a union in PJSIP, so tdata is meaningful only for an event caused by a
// transmission, and callers have to pass such an event. The message returned still belongs to the
// stack.
pjsip_msg *PjsipCall::getTransmittedSipMessage(pj::OnCallTsxStateParam &prm) {
    auto *event = static_cast<pjsip_event *>(prm.e.pjEvent);
    if (event == nullptr || event->body.tsx_state.src.tdata == nullptr) {
        return nullptr;
    }
    return event->body.tsx_state.src.tdata->msg;
}

std::string PjsipCall::getTransmittedContentType(pjsip_msg *msg) {
    if (msg == nullptr || msg->body == nullptr) {
        return EMPTY_STRING;
    }
    char buffer[kContentTypeBufferSize] = {};
    // The result is the printed length, and the string is built from it: "application/sdp" gives
    // 15. Zero or a negative result, as for a buffer that is too small, is treated as no content
    // type.
    int written = pjsip_media_type_print(buffer, sizeof(buffer), &msg->body->content_type);
    if (written <= 0) {
        return EMPTY_STRING;
    }
    return std::string(buffer, static_cast<size_t>(written));
}

// Remembers the CSeq number of the latest DTMF INFO sent, so that onCallSipInfoResponse can pair a
// 200 with it. Only one number is kept: after INFOs numbered 5 and 6, an answer to 5 no longer
// matches. Other methods and content types leave the number alone.
void PjsipCall::onCacheCseqNumOfSipInfo(pj::OnCallTsxStateParam &prm) {
    Logger::logDebug("onCacheCseqNumOfSipInfo: Cache CseqNum from Sip Info Params", kTag);
    pjsip_msg *msg = getTransmittedSipMessage(prm);
    if (msg == nullptr) {
        return;
    }
    auto *cseq = static_cast<pjsip_cseq_hdr *>(pjsip_msg_find_hdr(msg, PJSIP_H_CSEQ, nullptr));
    // PJSIP strings carry a length and need not end in a null character, so the length is passed
    // along with the pointer.
    if (cseq == nullptr || std::string(cseq->method.name.ptr, static_cast<size_t>(cseq->method.name.slen)) !=
                               SIP_INFO_METHOD) {
        return;
    }
    std::string contentType = getTransmittedContentType(msg);
    Logger::logDebug("onCacheCseqNumOfSipInfo contentType - " + contentType, kTag);
    if (contentType == DTMF_RELAY_CONTENT_TYPE) {
        std::lock_guard<CommsMutex> lock(m_callInfoLock);
        m_dtmfInfoCseq = cseq->cseq;
    }
}

// Treats the answer by its content type. A trickle ICE failure is only counted as a metric, while
// a DTMF failure goes to the observers as SIP_INFO_FAILURE without its sequence number being
// compared. Other types are ignored.
void PjsipCall::onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) {
    Logger::logInfo("OnCallSipInfoResponse contentType - " + prm.contentType, kTag);
    if (prm.contentType == TRICKLE_ICE_CONTENT_TYPE) {
        if (prm.statusCode != kStatusOk) {
            MetricsManagerWrapper::recordCounter(kTag, kIceInfoErrorMetric, 1, qzmp::MetricInterface::NORMAL);
        }
        return;
    }
    if (prm.contentType != DTMF_RELAY_CONTENT_TYPE) {
        return;
    }
    if (prm.statusCode == kStatusOk) {
        std::lock_guard<CommsMutex> lock(m_callInfoLock);
        if (prm.cseq == m_dtmfInfoCseq) {
            markEvent(spanTrace::CALL_INFO_RESPONSE_RECEIVED);
        }
        return;
    }
    Logger::logError("OnCallSipInfoResponse: Error received, status code: " + std::to_string(prm.statusCode) +
                         "reason - " + prm.reason,
                     kTag);
    notifyObserversOnError(SIP_INFO_FAILURE, prm.statusCode, prm.reason);
}

// Returns 1 when the message was passed on to the observers and 0 for an unknown type or an
// unusable body. The content type has to match exactly.
int PjsipCall::onCallSipInfo(pj::OnCallSipInfoParam &prm) {
    Logger::logInfo("PjsipCall onCallSipInfo ctype = " + prm.contentType, kTag);
    if (prm.contentType == CALLER_ID_RECEIVED_CONTENT_TYPE) {
        return processCallerIdReceivedMessage(prm) ? 1 : 0;
    }
    if (prm.contentType == TRICKLE_ICE_CONTENT_TYPE) {
        return processTrickleIceMessage(prm) ? 1 : 0;
    }
    Logger::logWarn("Unexpected Sip Info message received,  ctype : " + prm.contentType, kTag);
    return 0;
}

// Each missing field is logged, but only a missing or empty name or id rejects the message. With
// both present and no second-call flag, the observers get isSecondCall as false and the result is
// true.
bool PjsipCall::processCallerIdReceivedMessage(pj::OnCallSipInfoParam &prm) {
    cJSON *document = JsonParser::parseJson(prm.body);
    std::string displayName;
    std::string callerId;
    bool secondCall = false;
    if (const cJSON *item = JsonParser::getJsonString(document, DISPLAY_NAME_KEY)) {
        // Copied into a string, because valuestring belongs to the document that is deleted below.
        displayName = item->valuestring;
        Logger::logDebug("display_name:" + displayName, kTag);
    } else {
        Logger::logError("MissingDisplayNameInBody", kTag);
    }
    if (const cJSON *item = JsonParser::getJsonString(document, CALLER_ID_KEY)) {
        callerId = item->valuestring;
        Logger::logDebug("caller_id:" + callerId, kTag);
    } else {
        Logger::logError("MissingCallerIdInBody", kTag);
    }
    if (const cJSON *item = JsonParser::getJsonBool(document, SECOND_CALL_KEY)) {
        secondCall = cJSON_IsTrue(item) != 0;
        Logger::logDebug(std::string("second_call:") + flag(secondCall), kTag);
    } else {
        Logger::logError("MissingIsSecondCallInBody", kTag);
    }
    // Deleted ahead of the check, so both ways out are covered; no item may be used from here on.
    JsonParser::deleteJson(document);
    if (displayName.empty() || callerId.empty()) {
        return false;
    }
    markEvent(spanTrace::CALLEE_INFO_RECEIVED);
    CallerIdInfoMessage message;
    message.displayName = displayName;
    message.callerId = callerId;
    message.isSecondCall = secondCall;
    notifyObserversOnNewMessage(message);
    return true;
}

bool PjsipCall::processTrickleIceMessage(pj::OnCallSipInfoParam &prm) {
    if (prm.body.empty()) {
        Logger::logWarn("Empty body received for ice trickling", kTag);
        return false;
    }
    IceCandidateMessage message;
    // The whole body becomes the candidates' Sdp. It is held by a SharedPtr, while the message
    // around it lives only until the observers have been called.
    message.candidates = SharedPtr<Sdp>(new Sdp(prm.body));
    notifyObserversOnNewMessage(message);
    return true;
}

void PjsipCall::onNewMessage(SignalingMessage &message) {
    Logger::logInfo("onNewMessage", kTag);
    notifyObserversOnNewMessage(message);
}

void PjsipCall::onError(ErrorCode errorCode, int internalErrorCode, std::string errorMessage) {
    Logger::logInfo("onError", kTag);
    notifyObserversOnError(errorCode, internalErrorCode, errorMessage);
}

void PjsipCall::onNetworkDisconnect() {
    Logger::logInfo("onNetworkDisconnect", kTag);
    notifyObserversOnNetworkDisconnect();
}

void PjsipCall::onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) {
    Logger::logInfo("onCallQualityMetricsUpdated", kTag);
    notifyObserversOnCallQualityMetricsUpdated(metrics);
}

void PjsipCall::onCallMediaTransportState(pj::OnCallMediaTransportStateParam &prm) {
    Logger::logInfo("onCallMediaTransportState media_transport_state = " + std::to_string(prm.state), kTag);
    // Only a STUN time-out becomes an error for the observers; other results end with the log line
    // above.
    if (prm.status == kStunTimedOut) {
        notifyObserversOnError(ICE_FAILURE, kStunTimedOut, kStunFailureText);
    }
}

// Calls the observers in the order they registered, with m_observerLock held throughout. The list
// cannot change under the loop, but a callback must not register, unregister or close on the same
// call. Such work belongs on the executor, where PjsipSignaling::onDisconnected sends its own. A
// slow observer holds up the others and whoever waits for the lock.
template <typename Notify>
void PjsipCall::forEachObserver(Notify notify) {
    std::lock_guard<CommsMutex> lock(m_observerLock);
    for (PjsipCallObserverInterface *observer : m_observers) {
        notify(*observer);
    }
}

void PjsipCall::notifyObserversOnDisconnect() {
    // From the stack's thread, while the service may drop its last
    // reference on the executor: a call already being destroyed is not
    // brought back, and the reference taken here is dropped on the
    // executor. Were it the last one, the call (and its shim) would
    // otherwise be destroyed here, inside the shim's own callback.
    SharedPtr<PjsipCallInterface> self = SharedPtr<PjsipCallInterface>::ifAlive(this);
    if (!self) {
        Logger::logInfo("notifyObserversOnDisconnect: call is being destroyed", kTag);
        return;
    }
    forEachObserver([&](PjsipCallObserverInterface &observer) { observer.onDisconnected(self); });
    // Submitted after the round, once the lock is free and the reference is no longer needed here.
    m_executor.submit("PjsipCall::releaseAfterDisconnect", this, &PjsipCall::releaseAfterDisconnect, std::move(self));
}

// The body is empty because the argument does the work: it carries the reference to the executor.
void PjsipCall::releaseAfterDisconnect(const SharedPtr<PjsipCallInterface> &) {}

void PjsipCall::notifyObserversOnNewMessage(SignalingMessage &message) {
    forEachObserver([&](PjsipCallObserverInterface &observer) { observer.onMessageReceived(message); });
}

// One error object serves the whole round. The error code gives the category, the internal code
// the detail behind it, such as the SIP status or the STUN error number.
void PjsipCall::notifyObserversOnError(ErrorCode errorCode, int internalErrorCode, const std::string &errorMessage) {
    SignalingMessageError error;
    error.errorCode = errorCode;
    error.internalErrorCode = internalErrorCode;
    error.errorMessage = errorMessage;
    forEachObserver([&](PjsipCallObserverInterface &observer) { observer.onMessageError(error); });
}

void PjsipCall::notifyObserversOnNetworkDisconnect() {
    forEachObserver([](PjsipCallObserverInterface &observer) { observer.onNetworkDisconnected(); });
}

void PjsipCall::notifyObserversOnCallQualityMetricsUpdated(const CallQualityMetrics &metrics) {
    forEachObserver([&](PjsipCallObserverInterface &observer) { observer.onCallQualityMetricsUpdated(metrics); });
}

}  // namespace callCore
}  // namespace commsPackage
