/*
 * Runs one SIP call on the stack for the application: it places, answers and ends the call, joins
 * its audio to the sound devices and reports events and quality to one observer. Stack callbacks
 * arrive on the stack's thread, are reduced to a status, message or error, and go out through
 * callObserver, which holds no lock during the call. The media callback stores the index of the
 * active audio stream, and muting, statistics and media stop depend on it. Once the call is
 * confirmed, a repeating timer compares receive counters and reports a network loss when they
 * stand still.
 */
#include "PjsipCallShim.h"

#include <mutex>
#include <stdexcept>

#include "ShimConstants.h"
#include "callcommon/MetricsManagerWrapper.h"
#include "spantrace/Catalog.h"
#include "talkutil/Logger.h"
#include "talkutil/Timer.h"

namespace commsPackage {
namespace callCore {

namespace {

constexpr unsigned long kConnectionCheckMs = 30000;
constexpr int kTurnConfigSlot = 1;  // the stack build's constant for the account's TURN settings
const char *const kIceFailureText = "ICE negotiation failure";

// A pj_str_t carries its length and need not end in a zero byte, so the copy goes by slen; a null
// pointer gives an empty string.
std::string text(const pj_str_t &s) { return s.ptr ? std::string(s.ptr, size_t(s.slen)) : std::string(); }

void log(const std::string &message) { Logger::logInfo(message, kCallShimTag); }
void logError(const std::string &message) { Logger::logError(message, kCallShimTag); }

// Final answers after which the call has no media.
bool endsMedia(pjsip_method_e method, int status) {
    // CANCEL and BYE end media whatever the status. For other methods the status decides: an
    // INVITE answered with 486 ends media, one answered with 180 or 200 does not.
    return method == PJSIP_CANCEL_METHOD || method == PJSIP_BYE_METHOD || status == 404 || status == 480 ||
           status == 486 || status == 487 || status == 603;
}

}  // namespace

const std::string PjsipCallShim::kTransportErrorText = "SIP Transport Error";
const std::string PjsipCallShim::kDtlsKeying = "DTLS";

PjsipCallShimObserverInterface::~PjsipCallShimObserverInterface() = default;
PjsipCallShimInterface::~PjsipCallShimInterface() = default;

SharedPtr<PjsipCallShimInterface> PjsipCallShimInterface::createInstance(PjsipAccountShimInterface *account,
                                                                         SharedPtr<spanTrace::SpanTrace> tracer,
                                                                         Executor &executor, int stackCallId,
                                                                         const std::string &callId) {
    // The stack's call object must be bound to a real stack account, so the interface pointer has
    // to lead back to the concrete shim. A null account fails the cast and ends in the same
    // exception as a foreign one.
    auto *shimAccount = dynamic_cast<PjsipAccountShim *>(account);
    if (!shimAccount || !tracer) throw std::invalid_argument("a call shim needs its account shim and a tracer");
    return SharedPtr<PjsipCallShimInterface>(new PjsipCallShim(*shimAccount, tracer, executor, stackCallId, callId));
}

// Only a reference and a raw pointer to the account and the executor are kept, so both must
// outlive the shim.
PjsipCallShim::PjsipCallShim(PjsipAccountShim &account, SharedPtr<spanTrace::SpanTrace> tracer, Executor &executor,
                             int stackCallId, const std::string &callId)
    : pj::Call(account, stackCallId),
      m_callId(callId),
      m_account(&account),
      m_connectionCheckLock(kCallShimTag + "ConnectionCheckTimerLocker"),
      m_tracer(tracer),
      m_executor(executor),
      m_shimLock(kCallShimTag + "ShimLocker") {
    log("Constructor: callId - " + m_callId);
}

PjsipCallShim::~PjsipCallShim() {
    // The stack's callbacks reach this object until it is unbound, and they
    // use members that go with this destructor.
    stopCallbacks();
    log("Destructor: callId - " + m_callId + " sipCallId - " + std::to_string(getId()));
    shutdownConnectionCheck();
}

void PjsipCallShim::registerObserver(PjsipCallShimObserverInterface *observer) { replaceObserver(observer); }

void PjsipCallShim::unregisterObserver() { replaceObserver(nullptr); }

// Both registering and unregistering end here, so swapping one observer for another gives the old
// one the same guarantee as removing it. The caller must not hold a lock that a running observer
// call needs, or the wait below never ends.
void PjsipCallShim::replaceObserver(PjsipCallShimObserverInterface *observer) {
    Observers &observers = *m_observers;
    std::unique_lock<std::mutex> lock(observers.lock);
    // Set before the wait, so calls that start meanwhile already see the new observer and only
    // older ones have to drain.
    observers.observer = observer;
    // The old observer may go once this returns: wait for its calls on
    // other threads (one on this thread is the caller itself).
    observers.idle.wait(
        lock, [&] { return observers.calls.size() == observers.calls.count(std::this_thread::get_id()); });
}

// Returns false without running `call` when no observer is registered. The record of running calls
// is held through a local shared pointer, so it can still be updated if the shim is destroyed
// during the call.
bool PjsipCallShim::callObserver(const std::function<void(PjsipCallShimObserverInterface &)> &call) {
    const std::shared_ptr<Observers> observers = m_observers;
    PjsipCallShimObserverInterface *observer = nullptr;
    std::multiset<std::thread::id>::iterator self;
    {
        std::lock_guard<std::mutex> lock(observers->lock);
        if (!observers->observer) return false;
        observer = observers->observer;
        // Entered under the same lock that read the pointer: replaceObserver either sees this call
        // and waits, or has already changed the pointer. A nested call on the same thread adds a
        // second entry.
        self = observers->calls.insert(std::this_thread::get_id());
    }
    struct Done {
        const std::shared_ptr<Observers> &observers;
        std::multiset<std::thread::id>::iterator self;
        // A destructor does this so that the entry also goes when the observer throws; otherwise
        // replaceObserver would wait forever. Erasing by iterator removes just this call's entry
        // and leaves those of outer calls on the same thread.
        ~Done() {
            std::lock_guard<std::mutex> lock(observers->lock);
            observers->calls.erase(self);
            observers->idle.notify_all();
        }
    } done{observers, self};
    call(*observer);
    return true;
}

int PjsipCallShim::getCallId() { return getId(); }

// Throws pj::Error when the stack no longer has the call; the caller has to handle it.
pj::CallInfo PjsipCallShim::getCallInfo() { return getInfo(); }

void PjsipCallShim::setCallMediaId(int id) {
    std::lock_guard<CommsRecursiveMutex> lock(m_shimLock);
    m_callMediaId = id;
}

bool PjsipCallShim::checkAndGetCallMediaId(int &out) {
    std::lock_guard<CommsRecursiveMutex> lock(m_shimLock);
    // -1 means that no active audio has been seen yet; `out` then keeps its old value.
    if (m_callMediaId == -1) return false;
    out = m_callMediaId;
    return true;
}

// Null when the stack has no media at that index, so callers test the result before using it.
pj::AudioMedia *PjsipCallShim::audioMedia(int index) {
    return pj::AudioMedia::typecastFromMedia(getMedia(unsigned(index)));
}

// Confirmation is turned into an AcceptMessage on the calling side and is only logged on the
// called side. The other states, disconnection included, go to the observer as they came.
void PjsipCallShim::onCallState(pj::OnCallStateParam &prm) {
    // The connection check's task may hold the last reference: cancelling it
    // below must not destroy this object inside its own callback.
    const auto keep = SharedPtr<PjsipCallShim>::ifAlive(this);
    if (!keep) return;
    try {
        pj::CallInfo info = getInfo();
        log("onCallState state: " + std::to_string(info.state) + " stateText: " + info.stateText);
        if (info.state == PJSIP_INV_STATE_DISCONNECTED) {
            log("onCallState: Received call disconnect");
            // Stopped before the observer hears of the disconnect, so the silence that follows is
            // not reported as a network loss.
            shutdownConnectionCheck();
        } else if (info.state == PJSIP_INV_STATE_CONFIRMED) {
            log("onCallState: Received call acceptance");
            m_tracer->mark(spanTrace::CALL_CONFIRMED);
            initializeConnectionCheck();
            // UAS is the answering side, which accepted the call itself and needs no message about
            // it.
            if (info.role != PJSIP_ROLE_UAS) {
                AcceptMessage accept;
                callObserver([&](PjsipCallShimObserverInterface &observer) { observer.onNewMessage(accept); });
            } else {
                log("onCallState: ignore call acceptance being a callee");
            }
            return;
        }
        // Reached by each state except confirmed, which returned above.
        callObserver([&](PjsipCallShimObserverInterface &observer) { observer.onCallState(prm); });
    } catch (const pj::Error &error) {
        logError("onCallStateFailed error: " + error.info(false));
    }
}

// The event's source is a union, and rdata is its valid member only for a received message. The
// caller must therefore have checked for PJSIP_EVENT_RX_MSG first.
pjsip_msg *PjsipCallShim::getReceivedSipMessage(pj::OnCallTsxStateParam &prm) {
    auto *event = static_cast<pjsip_event *>(prm.e.pjEvent);
    if (!event || !event->body.tsx_state.src.rdata) return nullptr;
    return event->body.tsx_state.src.rdata->msg_info.msg;
}

// Sorts transaction events by their source: a transport error becomes onError, a sent message is
// passed on raw, and a received message is broken down into status, reason and method. Other
// sources are dropped.
void PjsipCallShim::onCallTsxState(pj::OnCallTsxStateParam &prm) {
    pjsip_event_id_e source = prm.e.body.tsxState.type;
    log("onCallTsxState: event_type: " + std::to_string(prm.e.type) + " sip_event_type: " + std::to_string(source));
    if (prm.e.type != PJSIP_EVENT_TSX_STATE) return;
    if (source == PJSIP_EVENT_TRANSPORT_ERROR) {
        logError("onCallTsxState: Received transport error");
        callObserver([&](PjsipCallShimObserverInterface &observer) {
            // A transport error has no SIP status, so the error code fills both arguments.
            observer.onError(SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, kTransportErrorText);
        });
        return;
    }
    if (source == PJSIP_EVENT_TX_MSG) {
        callObserver([&](PjsipCallShimObserverInterface &observer) { observer.onCacheCseqNumOfSipInfo(prm); });
        return;
    }
    if (source != PJSIP_EVENT_RX_MSG) return;
    pjsip_msg *msg = getReceivedSipMessage(prm);
    if (!msg) {
        logError("onCallTsxState: Received sip message is null");
        return;
    }
    // A received request has no status line and is reported as 200 with an empty reason. An
    // incoming BYE thus gives 200 and BYE, and it is the method that stops the media below.
    int status = 200;
    std::string reason;
    if (msg->type == PJSIP_RESPONSE_MSG) {
        status = msg->line.status.code;
        reason = text(msg->line.status.reason);
        log("onCallTsxState: Response message, statusCode: " + std::to_string(status) + "reason: " + reason);
    }
    pjsip_method_e method = PJSIP_OTHER_METHOD;
    std::string methodName;
    // CSeq names the method in responses as well, which have no request line. Without the header
    // the method stays PJSIP_OTHER_METHOD with an empty name, and only the status can end media.
    if (auto *cseq = static_cast<pjsip_cseq_hdr *>(pjsip_msg_find_hdr(msg, PJSIP_H_CSEQ, nullptr))) {
        method = cseq->method.id;
        methodName = text(cseq->method.name);
        log("onCallTsxState: method: " + std::to_string(method) + " methodName: " + methodName);
    }
    // Done before the observer is told, so the devices are already detached from the call when it
    // reacts.
    if (endsMedia(method, status)) stopMedia();
    // 183 is Session Progress: the observer gets an EarlyMediaMessage in place of onCallTsxState,
    // not in addition to it.
    if (status == 183) {
        log("onCallTsxState: Received early media");
        EarlyMediaMessage early;
        callObserver([&](PjsipCallShimObserverInterface &observer) { observer.onNewMessage(early); });
        return;
    }
    callObserver([&](PjsipCallShimObserverInterface &observer) {
        observer.onCallTsxState(status, reason, method, methodName, {});
    });
}

void PjsipCallShim::onCallMediaState(pj::OnCallMediaStateParam &) {
    try {
        pj::CallInfo info = getInfo();
        for (size_t i = 0; i < info.media.size(); ++i) {
            // The first active audio stream is taken. With video at index 0 and active audio at 1,
            // the stored index is 1.
            if (info.media[i].type == PJMEDIA_TYPE_AUDIO && info.media[i].status == PJSUA_CALL_MEDIA_ACTIVE) {
                setCallMediaId(int(i));
                break;
            }
        }
        int index = -1;
        if (!checkAndGetCallMediaId(index)) {
            logError("onCallMediaState:invalidCallMediaId");
            return;
        }
        log("onCallMediaState callMediaId: " + std::to_string(index));
        pj::AudioMedia *media = audioMedia(index);
        if (!media) return;
        pj::AudDevManager &devices = pj::Endpoint::instance().audDevManager();
        // Each link in the conference bridge is one-way, so two are needed: the remote voice to
        // the speaker, and the microphone to the call.
        media->startTransmit(devices.getPlaybackDevMedia());
        devices.getCaptureDevMedia().startTransmit(*media);
    } catch (const pj::Error &error) {
        logError("onCallMediaState error: " + error.info(false));
    }
}

// Undoes the two links made in onCallMediaState. Errors of the stack end here, so hangupCall still
// goes on to hang up when the audio cannot be detached.
void PjsipCallShim::stopMedia() {
    int index = -1;
    if (!checkAndGetCallMediaId(index)) {
        logError("stopMedia:invalidCallMediaId");
        return;
    }
    log("stopMedia callMediaId: " + std::to_string(index));
    try {
        pj::AudioMedia *media = audioMedia(index);
        if (!media) return;
        pj::AudDevManager &devices = pj::Endpoint::instance().audDevManager();
        media->stopTransmit(devices.getPlaybackDevMedia());
        devices.getCaptureDevMedia().stopTransmit(*media);
        // Marked only when both links were removed without an error.
        m_tracer->mark(spanTrace::CALL_MEDIASTOP);
    } catch (const pj::Error &) {
        logError("stopMedia failed");
    }
}

// Success marks the start of media in the trace. Failure is only reported: the call is not hung up
// here, that is left to the observer.
void PjsipCallShim::onIceComplete(pj::OnIceCompleteParam &prm) {
    log(std::string("onIceComplete: ") + (prm.success ? "1" : "0"));
    if (prm.success) {
        m_tracer->mark(spanTrace::CALL_MEDIASTART);
        return;
    }
    callObserver(
        [&](PjsipCallShimObserverInterface &observer) { observer.onError(ICE_FAILURE, ICE_FAILURE, kIceFailureText); });
}

int PjsipCallShim::onCallSipInfo(pj::OnCallSipInfoParam &prm) {
    log("onCallSipInfo");
    // The answer returned to the stack when no observer is registered.
    int answer = 0;
    callObserver([&](PjsipCallShimObserverInterface &observer) { answer = observer.onCallSipInfo(prm); });
    return answer;
}

void PjsipCallShim::onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) {
    Logger::logWarn("onCallSipInfoResponse", kCallShimTag);
    callObserver([&](PjsipCallShimObserverInterface &observer) { observer.onCallSipInfoResponse(prm); });
}

void PjsipCallShim::setRemoteAudioState(bool audioEnabled) {
    int index = -1;
    if (!checkAndGetCallMediaId(index)) {
        logError("setRemoteAudioState:invalidCallMediaId");
        return;
    }
    log(std::string("setRemoteAudioState audioEnabled: ") + (audioEnabled ? "1" : "0") +
        " callMediaId: " + std::to_string(index));
    try {
        pj::AudioMedia *media = audioMedia(index);
        if (!media) return;
        // Changes the level and leaves the bridge links in place, so enabling again needs no
        // reconnect: 0.0 is silence, 1.0 the unchanged signal.
        media->adjustTxLevel(audioEnabled ? 1.0f : 0.0f);
    } catch (const pj::Error &error) {
        logError("setRemoteAudioState error: " + error.info(false));
    }
}

void PjsipCallShim::answerCall(pj::CallOpParam prm) { answer(prm); }

// The check goes first so that it cannot take the stopped audio for a lost network. hangup may
// throw pj::Error to the caller, and by then the check and the audio links have already been dealt
// with.
void PjsipCallShim::hangupCall(pj::CallOpParam prm) {
    shutdownConnectionCheck();
    stopMedia();
    hangup(prm);
}

void PjsipCallShim::sendDTMF(int method, const std::string &digits, int durationMs) {
    sendDTMFinInfo(method, digits, durationMs);
}

// False also while no active audio has been seen, so an early answer may differ from a later one.
bool PjsipCallShim::supportsDtmfOverMediaChannel() {
    int index = -1;
    if (!checkAndGetCallMediaId(index)) {
        logError("supportsDtmfOverMediaChannel:invalidCallMediaId");
        return false;
    }
    log("supportsDtmfOverMediaChannel callMediaId: " + std::to_string(index));
    return supportsDtmfOverMedia(index);
}

// The stack reports failure by throwing; here it becomes false, so callers need no handler for
// pj::Error.
bool PjsipCallShim::sendDtmfOverMediaChannel(const std::string &digits) {
    try {
        dialDtmf(digits);
        return true;
    } catch (const pj::Error &) {
        logError("sendDtmfOverMediaChannel failed");
        return false;
    }
}

// Only CALL causes any signalling here. ACCEPT and SDP return true without sending, and an unknown
// id returns true after a warning, so false means a null message or a call that could not be
// placed.
bool PjsipCallShim::sendMessage(SignalingMessage *message) {
    if (!message) return false;
    log("sendMessage: messageId - " + std::to_string(message->messageId));
    switch (message->messageId) {
        case CALL:
            // The cast is unchecked: whatever carries the id CALL must really be a CallMessage.
            return placeCall(*static_cast<CallMessage *>(message));
        case ACCEPT:
        case SDP:
            return true;
        default:
            Logger::logWarn("Unhandled message id : " + std::to_string(message->messageId), kCallShimTag);
            return true;
    }
}

// Collects headers, target, relay and keying from the call record, then dials. Missing data is
// thrown as pj::Error too, so each such failure takes the same path: one log entry and false.
bool PjsipCallShim::placeCall(CallMessage &message) {
    try {
        if (!message.callInfo) throw pj::Error(PJ_EINVAL, "CallMessage", "no call record", "", 0);
        const CallInfo &call = *message.callInfo;
        pj::CallOpParam prm(true);
        for (const auto &header : call.getHeadersToSend()) {
            pj::SipHeader h;
            h.hName = header.first;
            h.hValue = header.second;
            prm.txOption.headers.push_back(h);
        }
        // The target overrides where the request is sent, while the participant's URI passed to
        // makeCall still names the remote party. When it is empty, that URI serves for both.
        if (!call.getRemoteGruu().empty()) prm.txOption.targetUri = call.getRemoteGruu();
        const TurnServerInfo &relay = call.getMediaRelayInfo().callerRelay;
        int account = m_account->getId();
        // This and the keying choice are addressed to the account, not to the call, and must be in
        // place before makeCall starts to set up media.
        pjsua_add_turn_creds_into_turn_config(account, kTurnConfigSlot, relay.server, relay.user, relay.credential);
        // An exact comparison: only "DTLS" gives true, and an empty or differently written value
        // gives false.
        pjsua_prefer_srtp_keying(account, call.getSrtpKeying() == kDtlsKeying);
        SharedPtr<Participant> remote = call.getRemoteParticipant();
        if (!remote) throw pj::Error(PJ_EINVAL, "CallMessage", "no remote participant", "", 0);
        makeCall(remote->getUri(), prm);
        log("CallMessage: Outgoing Call, sipCallId - " + std::to_string(getId()));
        return true;
    } catch (const pj::Error &error) {
        logError("CallMessage: makeCall error: " + error.info(false));
        return false;
    }
}

// Builds one record from the stream's statistics. Periodic records go to the metrics manager under
// the call id; the final one gains the ICE candidate types and goes to the observer. If the stack
// has no statistics, nothing is recorded.
void PjsipCallShim::updateCallQualityMetrics(bool final) {
    int index = -1;
    if (!checkAndGetCallMediaId(index)) {
        logError("updateCallQualityMetrics:invalidCallMediaId");
        return;
    }
    Logger::logDebug("updateCallQualityMetrics callId: " + m_callId + ", callMediaId: " + std::to_string(index),
                     kCallShimTag);
    try {
        pj::StreamStat stat = getStreamStat(unsigned(index));
        SharedPtr<BaseQualityMetrics> record(new BaseQualityMetrics());
        const pj::RtcpStreamStat &rx = stat.rtcp.rxStat;
        const pj::RtcpStreamStat &tx = stat.rtcp.txStat;
        record->rxTotalPackets = int32_t(rx.pkt);
        record->rxTotalBytes = int32_t(rx.bytes);
        record->rxPacketLoss = int32_t(rx.loss);
        record->rxAvgJitterUsec = rx.jitterUsec.mean;
        // The loss period is in microseconds, like the jitter, although the field's name carries
        // no unit.
        record->rxAvgLossPeriod = rx.lossPeriodUsec.mean;
        record->rxJitterBufferMs = int32_t(stat.jbuf.avgDelayMsec);
        record->txTotalPackets = int32_t(tx.pkt);
        record->txTotalBytes = int32_t(tx.bytes);
        record->txPacketLoss = int32_t(tx.loss);
        record->txAvgJitterUsec = tx.jitterUsec.mean;
        record->txAvgLossPeriod = tx.lossPeriodUsec.mean;
        record->roundTripDelayUsec = stat.rtcp.rttUsec.mean;
        record->txAvgEncodeDelayUsec = tx.encodeDelayUsec.mean;
        record->txAvgPacketizationDelayUsec = tx.packetizationDelayUsec.mean;
        record->rxAvgDepacketizationDelayUsec = rx.depacketizationDelayUsec.mean;
        record->rxAvgDecodeDelayUsec = rx.decodeDelayUsec.mean;
        int32_t average = 0;
        // Each report, periodic or final, adds one sample. Depths of 4 and then 7 give 4 and then
        // 11 / 2 = 5. When add returns false the field is left unset.
        if (m_jitterBufferDepth.add(stat.jbuf.size, average)) record->avgJitterBufferDepth = average;
        CallQualityMetrics metrics;
        metrics.audioMetrics = record;
        if (!final) {
            MetricsManagerWrapper::recordPeriodicCallStats(m_callId, metrics);
            return;
        }
        addCandidateTypes(*record, index);
        {
            callObserver(
                [&](PjsipCallShimObserverInterface &observer) { observer.onCallQualityMetricsUpdated(metrics); });
        }
        log("printCallSummary: callId = " + m_callId + " stats = " + dump(true, ""));
    } catch (const pj::Error &) {
        logError("updateCallQualityMetricsError: Failed to get media stream");
    }
}

// Fills the four candidate types only when the media transport has a running ICE session;
// otherwise the record keeps them as they were.
void PjsipCallShim::addCandidateTypes(BaseQualityMetrics &record, int mediaIndex) {
    getInfo();  // the call is still the stack's (throws otherwise)
    pjmedia_transport_info info;
    if (pjsua_call_get_med_transport_info(getId(), unsigned(mediaIndex), &info) != PJ_SUCCESS) return;
    for (unsigned i = 0; i < info.specific_info_cnt; ++i) {
        if (info.spc_info[i].type != PJMEDIA_TRANSPORT_TYPE_ICE) continue;
        // The buffer is raw storage whose layout depends on the type, so the cast holds only after
        // the check above.
        const auto *ice = reinterpret_cast<const pjmedia_ice_transport_info *>(info.spc_info[i].buffer);
        if (ice->sess_state != PJ_ICE_STRANS_STATE_RUNNING) continue;
        // ICE numbers its components from 1, RTP being 1 and RTCP 2; the array starts at 0, so
        // comp[0] is RTP and comp[1] is RTCP.
        record.rtpLocalCandidateType = pj_ice_get_cand_type_name(ice->comp[0].lcand_type);
        record.rtpRemoteCandidateType = pj_ice_get_cand_type_name(ice->comp[0].rcand_type);
        record.rtcpLocalCandidateType = pj_ice_get_cand_type_name(ice->comp[1].lcand_type);
        record.rtcpRemoteCandidateType = pj_ice_get_cand_type_name(ice->comp[1].rcand_type);
        return;
    }
}

// Arms a single check. It is called on confirmation and again after each check that found traffic,
// which is what makes the check repeat.
void PjsipCallShim::initializeConnectionCheck() {
    log("initializeConnectionCheck: expiryIntervalInSecs: " + std::to_string(kConnectionCheckMs / 1000));
    std::lock_guard<CommsMutex> lock(m_connectionCheckLock);
    if (m_connectionCheckTimer) {
        Logger::logWarn("initializeConnectionCheck: Timer already active", kCallShimTag);
        Timer::cancelTimer(m_connectionCheckTimer);
    }
    // The task holds a reference: the shim lives until it ran or was
    // cancelled.
    m_connectionCheckTimer =
        Timer::setTimer("ConnectionCheckTimer", kConnectionCheckMs, this,
                        &PjsipCallShim::handleConnectionCheckTimerExpiry, SharedPtr<PjsipCallShim>(this));
}

// Passes the check to the executor, so the timer's callback does not wait for statistics or the
// observer. `self` goes along and keeps the shim alive until the task has run.
void PjsipCallShim::handleConnectionCheckTimerExpiry(SharedPtr<PjsipCallShim> self) {
    log("handleConnectionCheckTimerExpiry");
    m_executor.submit("PjsipCallShim::handleConnectionCheckTimerExpiry", this,
                      &PjsipCallShim::executeConnectionCheckTimerExpiry, self);
}

void PjsipCallShim::executeConnectionCheckTimerExpiry(SharedPtr<PjsipCallShim>) {
    log("executeConnectionCheckTimerExpiry");
    {
        std::lock_guard<CommsMutex> lock(m_connectionCheckLock);
        // This timer has fired, so its handle is dropped; a later shutdown or re-arming must not
        // cancel it.
        m_connectionCheckTimer = nullptr;
    }
    int index = -1;
    if (!checkAndGetCallMediaId(index)) {
        logError("executeConnectionCheckTimerExpiry:invalidCallMediaId");
        return;
    }
    if (!isConnected(index)) {
        // The check is not armed again after this, so one loss is reported once and not every 30
        // seconds.
        callObserver([&](PjsipCallShimObserverInterface &observer) { observer.onNetworkDisconnect(); });
        return;
    }
    initializeConnectionCheck();
}

// Tells whether any RTP or RTCP packet came in since the last check. From 0/0, counters of 1500/6
// mean connected; 1500/7 next still does, through RTCP alone; 1500/7 once more means disconnected.
bool PjsipCallShim::isConnected(int callMediaId) {
    log("isConnected callMediaId: " + std::to_string(callMediaId));
    pj::StreamStat stat;
    try {
        stat = getStreamStat(unsigned(callMediaId));
    } catch (const pj::Error &) {
        logError("isConnected: Could not getStreamStat");
        // A stream without statistics counts as disconnected, and the remembered counters stay as
        // they were.
        return false;
    }
    uint32_t rtp = stat.rtcp.rxStat.pkt;
    uint32_t rtcp = stat.rtcp.rxStat.rtcpPkt;
    Logger::logDebug("isConnected: currentRTP:" + std::to_string(rtp) + " currentRTCP:" + std::to_string(rtcp),
                     kCallShimTag);
    Logger::logDebug(
        "isConnected: previousRTP:" + std::to_string(m_previousRtp) + " previousRTCP:" + std::to_string(m_previousRtcp),
        kCallShimTag);
    // Tests for a difference, not for growth, so a counter that wrapped or started again still
    // counts as traffic.
    bool connected = rtp != m_previousRtp || rtcp != m_previousRtcp;
    log(std::string("isConnected:") + (connected ? "1" : "0"));
    m_previousRtp = rtp;
    m_previousRtcp = rtcp;
    return connected;
}

// Does nothing but log when no check is armed, so it may be called repeatedly. The handle is taken
// and cleared in one locked step, so of two concurrent callers only one cancels it.
void PjsipCallShim::shutdownConnectionCheck() {
    log("shutdownConnectionCheck");
    void *timer = nullptr;
    {
        std::lock_guard<CommsMutex> lock(m_connectionCheckLock);
        timer = m_connectionCheckTimer;
        m_connectionCheckTimer = nullptr;
    }
    // Cancelled outside the lock: the cancelled task drops its reference.
    if (timer) Timer::cancelTimer(timer);
}

// The first argument is not used; the observer gets the SIP code and the reason under SIGNALING's
// client error type, SIP_CLIENT_ERROR.
void PjsipCallShim::handleSipClientFailure(const std::string &, int sipCode, const std::string &reason) {
    log("handleSipClientFailure");
    callObserver(
        [&](PjsipCallShimObserverInterface &observer) { observer.onError(SIP_CLIENT_ERROR, sipCode, reason); });
}

}  // namespace callCore
}  // namespace commsPackage
