// The body of a received caller-id SIP INFO, as the SIP call reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PjsipAccount.h"
#include "PjsipCall.h"
#include "callcore/CallingConstants.h"

namespace {

using namespace commsPackage;
using namespace commsPackage::callCore;

// Gives the fuzz input to one call as an INFO body twice, first under the caller-id content type,
// then under the trickle ICE one, and traps when the call's answer and its notifications disagree.
// The account, its observer and the executor are static and outlive each run, while the call and
// its Checker are made anew, so the message count starts at zero.
class NoEvents : public PjsipAccountObserverInterface {
public:
    void onRegistered() override {}
    void onRegistrationFailure(int, const std::string &) override {}
    void onIncomingCall(const std::string &, SharedPtr<PjsipCallInterface>, SharedPtr<CallInfo>,
                        SharedPtr<spanTrace::SpanTrace>, SharedPtr<Sdp>) override {}
};

// The message must hold both texts whenever the INFO is accepted.
class Checker : public PjsipCallObserverInterface {
public:
    void onMessageReceived(SignalingMessage &message) override {
        if (message.messageId == ICE_CANDIDATE) {
            return;  // the same body read as trickled candidates
        }
        if (message.messageId != CALLER_ID_INFO) {
            __builtin_trap();
        }
        // The cast holds only because any other message id has trapped or returned above.
        auto &info = static_cast<CallerIdInfoMessage &>(message);
        if (info.displayName.empty() || info.callerId.empty()) {
            __builtin_trap();
        }
        ++messages;
    }
    void onMessageError(const SignalingMessageError &) override {}
    void onDisconnected(SharedPtr<PjsipCallInterface>) override {}
    void onNetworkDisconnected() override {}
    void onCallQualityMetricsUpdated(const CallQualityMetrics &) override {}
    int messages = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Executor executor;
    static NoEvents events;
    static PjsipAccount account(events, executor);
    SharedPtr<PjsipCall> call(new PjsipCall("fuzz", account, SharedPtr<spanTrace::SpanTrace>(), executor,
                                            SharedPtr<PjsipCallShimInterface>()));
    Checker checker;
    call->registerObserver(&checker);
    pj::OnCallSipInfoParam prm;
    prm.contentType = CALLER_ID_RECEIVED_CONTENT_TYPE;
    prm.body.assign(reinterpret_cast<const char *>(data), size);
    int answer = call->onCallSipInfo(prm);
    // A non-zero answer must come with exactly one counted message: answer 200 with a count of 0
    // or 2 traps, and so does answer 0 with a count of 1.
    if ((answer != 0) != (checker.messages == 1)) {
        __builtin_trap();
    }
    prm.contentType = TRICKLE_ICE_CONTENT_TYPE;
    call->onCallSipInfo(prm);
    // The checker is destroyed before the call, being declared after it, so the call must drop the
    // pointer first.
    call->unregisterObserver(&checker);
    return 0;
}
