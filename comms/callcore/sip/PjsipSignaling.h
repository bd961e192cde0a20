// The calling service's SIP signalling engine: the endpoint with its TLS
// transport, the account and its registration, and the live SIP calls.
#ifndef CALLCORE_SIP_PJSIP_SIGNALING_H
#define CALLCORE_SIP_PJSIP_SIGNALING_H

#include <map>
#include <string>
#include <vector>

#include "PjsipAccount.h"
#include "callcore/PjsipAccountObserverInterface.h"
#include "callcore/PjsipCallInterface.h"
#include "callcore/SignalingInterface.h"
#include "sipshim/PjsipSignalingShimInterface.h"
#include "talkutil/CommsMutex.h"

namespace commsPackage {
namespace callCore {

// Sits between the calling service and the SIP stack, holding one pj::Endpoint, one account and
// the list of live calls behind SignalingInterface. It observes both the account and the calls:
// reports come in through the on... methods, and the parameter records carry their data to the
// executeOn... methods on the executor. Requests from the service arrive on that executor too,
// whereas account reports arrive on the stack's thread, so the call list that both sides touch has
// a lock of its own.
class PjsipSignaling : public SignalingInterface,
                       public PjsipCallObserverInterface,
                       public PjsipAccountObserverInterface {
public:
    // Records posted to the executor; `signaling` keeps the engine alive.
    struct RegistrationFailureParams {
        // A counted reference, so the engine cannot be destroyed while a task holding this record
        // is still waiting to run.
        SharedPtr<PjsipSignaling> signaling;
        int code;
        std::string reason;
    };
    struct IncomingCallParams {
        std::string callId;
        SharedPtr<SignalingChannelInterface> channel;
        SharedPtr<CallInfo> callInfo;
        SharedPtr<Sdp> sdp;
        SharedPtr<spanTrace::SpanTrace> tracer;
        SharedPtr<PjsipSignaling> signaling;
    };
    struct CallDisconnectedParams {
        SharedPtr<PjsipSignaling> signaling;
        // Shared as well, so the call outlives its removal from m_calls until the task has
        // finished with it.
        SharedPtr<PjsipCallInterface> call;
    };

    // The transport's local port.
    static constexpr unsigned kSipTlsPort = 5061;

    // Both arguments end up in reference members, so the listener and the executor must outlive
    // the engine.
    PjsipSignaling(SignalingListenerInterface &listener, Executor &executor);
    ~PjsipSignaling() override;

    // SignalingInterface (the service executor).
    bool init(const DeviceCallingServiceInterface::SignalingParams &params) override;
    void exit() override;
    bool connect(const DeviceCallingServiceInterface::RegistrarConfiguration &config) override;
    SharedPtr<SignalingChannelInterface> createChannel(const std::string &callId,
                                                       SharedPtr<spanTrace::SpanTrace> tracer) override;
    bool updateRegistrar(const DeviceCallingServiceInterface::RegistrarUpdateParams &params) override;
    // Reads a flag only and asks neither the account nor the registrar, so true does not mean that
    // a registration is in force.
    bool isConfigured() override { return m_accountCreated; }

    // PjsipCallObserverInterface: only the disconnection matters here.
    void onMessageReceived(SignalingMessage &) override {}
    void onMessageError(const SignalingMessageError &) override {}
    void onDisconnected(SharedPtr<PjsipCallInterface> call) override;
    void onNetworkDisconnected() override {}
    void onCallQualityMetricsUpdated(const CallQualityMetrics &) override {}

    // PjsipAccountObserverInterface (the SIP stack's thread).
    void onRegistered() override;
    void onRegistrationFailure(int code, const std::string &reason) override;
    void onIncomingCall(const std::string &callId, SharedPtr<PjsipCallInterface> call, SharedPtr<CallInfo> callInfo,
                        SharedPtr<spanTrace::SpanTrace> tracer, SharedPtr<Sdp> sdp) override;

    void executeOnRegistered(const SharedPtr<SignalingInterface> &signaling);
    void executeOnRegistrationFailure(const RegistrationFailureParams &params);
    void executeOnIncomingCall(const IncomingCallParams &params);
    void executeOnDisconnected(const CallDisconnectedParams &params);

    bool openEndpoint();
    pj::EpConfig getEndpointConfig();
    void populateDNSNameServerList(pj::UaConfig &uaConfig);
    bool createTransport();
    void closeTransport();
    void destroyPjsipEndpoint();
    void deletePjsipEndpoint();
    void deletePjsipAccount();
    // Returns a raw pointer; ownership settles once it is passed to setPjsipAccount().
    PjsipAccount *makePjsipAccount();
    // Takes ownership; the current account is deleted without shutting down.
    void setPjsipAccount(PjsipAccount *account);
    void addPjsipCall(const std::string &callId, SharedPtr<PjsipCallInterface> call);
    void removePjsipCall(SharedPtr<PjsipCallInterface> call);

    // What tests look at.
    bool usesIpv6() const { return m_useIpv6; }
    int transportId() const { return m_transportId; }
    // Not const, unlike the accessors around it: m_callsLock is not mutable, so a const method
    // could not take it.
    size_t callCount();
    // Returns a copy, so a caller's map does not follow later header changes.
    std::map<std::string, std::string> registrationHeaders() const { return m_registrationHeaders; }

private:
    // The calls taken out of the list (the stack's thread appends to it).
    std::vector<SharedPtr<PjsipCallInterface>> takeCalls();
    void updateAccountHeaders(const std::map<std::string, std::string> &headers);

    pj::Endpoint *m_endpoint = nullptr;
    PjsipAccount *m_account = nullptr;
    bool m_initialized = false;
    bool m_accountCreated = false;
    // Transport ids in PJSIP start at 0, so -1 stands for no transport.
    int m_transportId = -1;
    bool m_useIpv6 = false;
    SignalingListenerInterface &m_listener;
    // Guards m_calls, which the stack's thread appends to while other threads may be reading or
    // emptying it.
    CommsMutex m_callsLock;
    // Each entry is a counted reference, so a listed call stays alive at least until it is taken
    // out.
    std::vector<SharedPtr<PjsipCallInterface>> m_calls;
    Executor &m_executor;
    DeviceCallingServiceInterface::SignalingParams m_signalingParams;
    // Has no initialiser here, unlike the endpoint and account pointers, so the constructor has to
    // set it.
    PjsipSignalingShimInterface *m_signalingShim;
    std::map<std::string, std::string> m_registrationHeaders;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
