#include "PjsipAccount.h"

#include "DynamicAcousticParams.h"
#include "PjsipCall.h"
#include "callcommon/CallInfo.h"
#include "callcore/CallingConstants.h"
#include "statpush/MetricsManager.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace callCore {

PjsipAccountObserverInterface::~PjsipAccountObserverInterface() = default;

namespace {

const std::string &kTag = PJSIP_ACCOUNT_TAG;
constexpr int kStatusOk = 200;
const char *const kTrueValue = "true";
const char *const kGruuStart = "temp-gruu=\"";
const char *const kGruuEnd = "\"";

std::string valueOf(const std::map<std::string, std::string> &headers, const std::string &name) {
    auto found = headers.find(name);
    return found == headers.end() ? EMPTY_STRING : found->second;
}

std::string providerOf(const std::map<std::string, std::string> &headers) {
    std::string provider = valueOf(headers, ORLIN_CALL_PROVIDER_HEADER);
    return provider.empty() ? defaultCallProvider() : provider;
}

}  // namespace

PjsipAccount::PjsipAccount(PjsipAccountObserverInterface &observer, Executor &executor)
    : m_observer(observer), m_executor(executor), m_accountShim(PjsipAccountShimInterface::createInstance()) {
    Logger::logInfo("Constructor", kTag);
    m_accountShim->registerObserver(this);
}

PjsipAccount::~PjsipAccount() {
    Logger::logInfo("Destructor", kTag);
    if (m_accountShim != nullptr) {
        m_accountShim->unregisterObserver();
        delete m_accountShim;
        m_accountShim = nullptr;
    }
}

void PjsipAccount::modifyAccount(pj::AccountConfig &config, bool useIpv6) {
    m_accountShim->modifyAccount(config, useIpv6);
}

void PjsipAccount::createAccount(pj::AccountConfig &config, bool useIpv6) {
    m_accountShim->createAccount(config, useIpv6);
}

void PjsipAccount::shutdownAccount() { m_accountShim->shutdownAccount(); }

void PjsipAccount::updateRegistrationHeaders(const std::vector<pj::SipHeader> &headers) {
    m_accountShim->updateRegistrationHeaders(headers);
}

void PjsipAccount::setAccountRegistration(bool renew) { m_accountShim->setAccountRegistration(renew); }

void PjsipAccount::setPjsipAccountShim(PjsipAccountShimInterface *shim) {
    delete m_accountShim;
    m_accountShim = shim;
}

bool PjsipAccount::trickleIceEnabled(const std::string &provider, const SharedPtr<Sdp> &sdp) {
    return StringUtils::equalsIgnoreCase(provider, defaultCallProvider()) && sdp && sdp->isTrickleIceEnabled();
}

void PjsipAccount::onRegState(pj::OnRegStateParam &prm) {
    Logger::logInfo("onRegState: status code - " + std::to_string(prm.code) + ", SIP Reg expiration in seconds - " +
                        std::to_string(prm.expiration),
                    kTag);
    if (prm.code == kStatusOk) {
        m_observer.onRegistered();
        return;
    }
    m_observer.onRegistrationFailure(prm.code, prm.reason);
}

void PjsipAccount::parseInboundCallSIPHeaders(const pjsip_msg *msg, std::vector<DynamicAcousticParam> &params,
                                              std::map<std::string, std::string> &headers) {
    const pjsip_hdr *head = &msg->hdr;
    for (const pjsip_hdr *hdr = head->next; hdr != nullptr && hdr != head; hdr = hdr->next) {
        pj::SipHeader header;
        try {
            header.fromPj(hdr);
        } catch (const pj::Error &error) {
            // One header the stack cannot print (too long, say) is left out.
            Logger::logWarn("onIncomingCall: header skipped: " + error.info(false), kTag);
            continue;
        }
        Logger::logDebug("onIncomingCall SipHeader name - " + header.hName + " value - " + header.hValue, kTag);
        headers[header.hName] = header.hValue;
        collectDynamicAcousticParam(header.hName, header.hValue, params);
    }
}

void PjsipAccount::onIncomingCall(pj::OnIncomingCallParam &prm, SharedPtr<Sdp> sdp) {
    Logger::logInfo("Incoming call on account : " + std::to_string(m_accountShim->getAccountId()) +
                        " sipCallId : " + std::to_string(prm.callId),
                    kTag);
    auto *rxData = static_cast<pjsip_rx_data *>(prm.rdata.pjRxData);
    if (rxData == nullptr) {
        Logger::logError("onIncomingCall: rxData is null", kTag);
        return;
    }
    const pjsip_msg *msg = rxData->msg_info.msg;
    if (msg == nullptr) {
        Logger::logError("onIncomingCall: received msg is null", kTag);
        return;
    }
    std::map<std::string, std::string> headers;
    std::vector<DynamicAcousticParam> params;
    parseInboundCallSIPHeaders(msg, params, headers);
    std::string callId = valueOf(headers, ORLIN_CALL_ID_HEADER);
    std::string provider = providerOf(headers);

    qzmp::MetricsManagerInterface *manager = qzmp::MetricsManagerInterface::getInstance();
    if (manager != nullptr && !manager->isInitialized()) {
        Logger::logWarn("MetricManager has not been initialized", kTag);
    }
    spanTrace::SpanTraceFactory *factory = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, manager);
    std::vector<spanTrace::Pivot> pivots = {
        {CALL_PROVIDER_PIVOT, provider},
        {TRICKLE_ICE_ENABLED_PIVOT, trickleIceEnabled(provider, sdp) ? "True" : "False"},
    };
    SharedPtr<spanTrace::SpanTrace> spanTrace = factory->createSpanTrace(
        callId, SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING, spanTrace::CALLEE, pivots);
    SharedPtr<PjsipCallInterface> call(new PjsipCall(callId, *this, spanTrace, m_executor, prm.callId));
    onIncomingCall(headers, params, spanTrace, call, sdp);
}

void PjsipAccount::onIncomingCall(std::map<std::string, std::string> &headers,
                                  const std::vector<DynamicAcousticParam> &params,
                                  SharedPtr<spanTrace::SpanTrace> spanTrace, SharedPtr<PjsipCallInterface> call,
                                  SharedPtr<Sdp> sdp) {
    std::string callId = valueOf(headers, ORLIN_CALL_ID_HEADER);
    std::string callerId = valueOf(headers, ORLIN_CALLER_ID_HEADER);
    std::string calleeId = valueOf(headers, ORLIN_CALLEE_ID_HEADER);
    std::string provider = providerOf(headers);

    TurnServerInfo calleeRelay;
    calleeRelay.server = valueOf(headers, CALLEE_TURN_SERVER_HEADER);
    calleeRelay.user = valueOf(headers, CALLEE_TURN_USER_HEADER);
    calleeRelay.credential = valueOf(headers, CALLEE_TURN_CREDENTIAL_HEADER);
    if (calleeRelay.credential.empty()) {
        calleeRelay.credential = valueOf(headers, CALLEE_CREDENTIAL_HEADER);
    }
    std::string remoteGruu = StringUtils::extract(valueOf(headers, CONTACT_HEADER), kGruuStart, kGruuEnd);
    bool dropIn = valueOf(headers, ORLIN_IS_DROP_IN_HEADER) == kTrueValue;
    bool checkIn = valueOf(headers, ORLIN_IS_CHECK_IN_HEADER) == kTrueValue;

    if (spanTrace) {
        spanTrace->mark(spanTrace::CALLEE_INVITE_RECEIVED);
        if (dropIn) {
            spanTrace->mark(spanTrace::CALLEE_INVITE_RECEIVED_DROPIN);
        }
    }
    SharedPtr<Participant> local(new Participant(EMPTY_STRING, call->getCallInfo().localUri, calleeId));
    SharedPtr<Participant> remote(new Participant(EMPTY_STRING, call->getCallInfo().remoteUri, callerId));
    std::map<std::string, std::string> headersToSend = {
        {ORLIN_CALL_ID_HEADER, callId},
        {ORLIN_CALLER_ID_HEADER, callerId},
        {ORLIN_CALLEE_ID_HEADER, calleeId},
    };
    MediaRelayInfo relay;
    relay.calleeRelay = calleeRelay;
    std::string srtpKeying = sdp ? sdp->getSrtpKeying() : EMPTY_STRING;
    SharedPtr<CallInfo> callInfo(new CallInfo(provider, CallInterface::CALLEE, local, remote, relay, headersToSend,
                                              headers, dropIn, checkIn, srtpKeying, params,
                                              trickleIceEnabled(provider, sdp), RTCP_MUX_NEGOTIATE, MAXCOMPAT));
    callInfo->setRemoteGruu(remoteGruu);
    callInfo->setSipCallId(valueOf(headers, CALL_ID_HEADER));
    m_observer.onIncomingCall(callId, call, callInfo, spanTrace, sdp);
}

}  // namespace callCore
}  // namespace commsPackage
