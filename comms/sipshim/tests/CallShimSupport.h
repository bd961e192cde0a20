// What the call shim tests share: an observer that writes what it hears as
// lines, a metrics manager for the tracer, and the service's call message.
#ifndef SIPSHIM_TESTS_CALL_SHIM_SUPPORT_H
#define SIPSHIM_TESTS_CALL_SHIM_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "sipshim/PjsipCallShimInterface.h"
#include "spantrace/SpanTrace.h"
#include "stack_fixture.h"
#include "statpush/Publishers.h"

namespace sipshim_test {

using namespace commsPackage::callCore;
using commsPackage::SharedPtr;

// A metrics manager that drops everything: the tracer only needs one.
class NullManager : public qzmp::MetricsManagerInterface {
public:
    void init(const std::vector<const qzmp::PublisherConfiguration *> &, qzmp::CustomStatPushAdapterInterface *) override {}
    void shutdown() override {}
    void recordMetric(qzmp::MetricPtr) override {}
    bool isInitialized() override { return true; }
};

// Observer calls as lines: "state <n>", "tsx <status> <reason>|<method> <name>",
// "message <id>", "error <code> <internal> <text>", "info", "cseq".
class RecordingObserver : public PjsipCallShimObserverInterface {
public:
    explicit RecordingObserver(pjsipx_test::Events &events) : m_events(events) {}
    // Reads the state back through the shim, as the service does.
    void onCallState(pj::OnCallStateParam &) override {
        m_events.add("state " + std::to_string(shim ? int(shim->getCallInfo().state) : -1));
    }
    void onCallTsxState(int status, std::string reason, pjsip_method_e method, const std::string &name,
                        const std::map<std::string, std::string> &headers) override {
        m_events.add("tsx " + std::to_string(status) + " " + reason + "|" + std::to_string(method) + " " + name +
                     (headers.empty() ? "" : " headers"));
    }
    void onCacheCseqNumOfSipInfo(pj::OnCallTsxStateParam &) override { m_events.add("cseq"); }
    int onCallSipInfo(pj::OnCallSipInfoParam &prm) override {
        m_events.add("info " + prm.contentType);
        return prm.contentType == "application/dtmf-relay" ? 1 : infoAnswer;
    }
    void onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &) override {}
    void onNewMessage(SignalingMessage &message) override { m_events.add("message " + std::to_string(message.messageId)); }
    void onError(ErrorCode code, int internal, std::string text) override {
        m_events.add("error " + std::to_string(code) + " " + std::to_string(internal) + " " + text);
    }
    void onNetworkDisconnect() override { m_events.add("disconnect"); }
    // "metrics <rx packets > 0> <rtp local> <rtp remote> <rtcp local> <rtcp remote>" (types "-" when empty).
    void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) override {
        auto type = [](const std::string &t) { return t.empty() ? std::string("-") : t; };
        const BaseQualityMetrics &m = *metrics.audioMetrics;
        m_events.add(std::string("metrics ") + (m.rxTotalPackets > 0 ? "1 " : "0 ") + type(m.rtpLocalCandidateType) + " " +
                     type(m.rtpRemoteCandidateType) + " " + type(m.rtcpLocalCandidateType) + " " +
                     type(m.rtcpRemoteCandidateType) + (metrics.videoMetrics ? " video" : ""));
    }

    PjsipCallShimInterface *shim = nullptr;
    int infoAnswer = 1;  // the answer to received INFO requests other than DTMF

private:
    pjsipx_test::Events &m_events;
};

// What a call shim is made with besides its account: a tracer (over a
// manager that drops its metrics) and the service's executor.
struct ShimKit {
    ShimKit()
        : factory(spanTrace::SpanTraceFactory::getSpanTraceFactory({}, &manager)),
          tracer(factory->createSpanTrace("call", "test", "session", "", spanTrace::CALLER, {})) {}
    ~ShimKit() {
        tracer = SharedPtr<spanTrace::SpanTrace>();
        delete factory;
    }
    SharedPtr<PjsipCallShimInterface> make(PjsipAccountShimInterface *account, int stackCallId, const std::string &id) {
        return PjsipCallShimInterface::createInstance(account, tracer, executor, stackCallId, id);
    }
    NullManager manager;
    spanTrace::SpanTraceFactory *factory;
    SharedPtr<spanTrace::SpanTrace> tracer;
    commsPackage::Executor executor;
};

// A call message to `uri` with the service's headers and relays.
inline CallMessage callMessage(const std::string &uri, const std::string &gruu = "", const std::string &keying = "SDES",
                               const TurnServerInfo &callerRelay = {}) {
    SharedPtr<Participant> local(new Participant("Kitchen", "sip:device@127.0.0.1", "local-id"));
    SharedPtr<Participant> remote(new Participant("Bob", uri, "remote-id"));
    MediaRelayInfo relay{callerRelay, {"turn:callee.example.net", "callee", "other"}};
    CallMessage m;
    m.callInfo = SharedPtr<CallInfo>(new CallInfo("ORLIN_CALLING", CallInterface::CALLER, local, remote, relay,
                                                  {{"X-Orlin-CallId", "call-77"}, {"X-Orlin-Caller", "kitchen"}}, {},
                                                  false, false, keying, {}, false, RTCP_MUX_REQUIRE, MAXBUNDLE));
    if (!gruu.empty()) m.callInfo->setRemoteGruu(gruu);
    return m;
}

}  // namespace sipshim_test

#endif
