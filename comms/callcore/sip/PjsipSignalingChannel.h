// A call's signalling channel over its SIP call: maps each message kind to
// SIP answers, hang-ups, DTMF and INFO, and hands what the SIP call reports
// to its listener on the service executor, in order.
#ifndef CALLCORE_SIP_PJSIP_SIGNALING_CHANNEL_H
#define CALLCORE_SIP_PJSIP_SIGNALING_CHANNEL_H

#include <atomic>
#include <string>
#include <vector>

#include "callcore/PjsipCallInterface.h"
#include "callcore/SignalingChannelInterface.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Executor.h"

namespace commsPackage {
namespace callCore {

class PjsipSignalingChannel : public SignalingChannelInterface, public PjsipCallObserverInterface {
public:
    // Each posted record holds the channel until its task has run.
    struct ChannelParams {
        SharedPtr<PjsipSignalingChannel> channel;
    };
    struct ChannelErrorMessageParams {
        SharedPtr<PjsipSignalingChannel> channel;
        SignalingMessageError error;
    };
    template <typename Message>
    struct ChannelMessageParams {
        SharedPtr<PjsipSignalingChannel> channel;
        Message message;
    };
    using ChannelRingingMessageParams = ChannelMessageParams<SignalingMessage>;
    using ChannelEarlyMediaMessageParams = ChannelMessageParams<EarlyMediaMessage>;
    using ChannelAcceptMessageParams = ChannelMessageParams<AcceptMessage>;
    using ChannelHangupMessageParams = ChannelMessageParams<HangupMessage>;
    using ChannelCallerIdInfoMessageParams = ChannelMessageParams<CallerIdInfoMessage>;
    using ChannelSipInfoMessageParams = ChannelMessageParams<SipInfoMessage>;
    using ChannelSdpMessageParams = ChannelMessageParams<SdpMessage>;
    using ChannelIceCandidateMessageParams = ChannelMessageParams<IceCandidateMessage>;

    PjsipSignalingChannel(const std::string &callId, SharedPtr<PjsipCallInterface> call, Executor &executor);
    ~PjsipSignalingChannel() override;

    // SignalingChannelInterface (the service executor).
    bool sendMessage(SignalingMessage &message) override;
    bool supportsDtmfOverMediaChannel() override;
    bool sendDtmfOverMediaChannel(const std::string &digits) override;
    void setRemoteAudioState(bool enabled) override;
    void updateCallQualityMetrics() override;
    void configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) override;
    void registerListener(SignalingChannelListenerInterface *listener) override;
    void unregisterListener() override;
    State getState() override;
    void activate() override;

    // PjsipCallObserverInterface (the SIP stack's thread).
    void onMessageReceived(SignalingMessage &message) override;
    void onMessageError(const SignalingMessageError &error) override;
    void onDisconnected(SharedPtr<PjsipCallInterface> call) override;
    void onNetworkDisconnected() override;
    void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) override;

    // False for a failed INFO (800) and an ICE negotiation failure (908/908).
    static bool shouldCloseChannel(ErrorCode errorCode, int internalErrorCode);

    // The executor's side of the receive path.
    void executeOnRingingMessage(const ChannelRingingMessageParams &params);
    void executeOnEarlyMediaMessage(const ChannelEarlyMediaMessageParams &params);
    void executeOnAcceptMessage(const ChannelAcceptMessageParams &params);
    void executeOnHangupMessage(const ChannelHangupMessageParams &params);
    void executeOnCallerIdInfoMessage(const ChannelCallerIdInfoMessageParams &params);
    void executeOnSipInfoMessage(const ChannelSipInfoMessageParams &params);
    void executeOnSdpMessage(const ChannelSdpMessageParams &params);
    void executeOnIceCandidateMessage(const ChannelIceCandidateMessageParams &params);
    void executeOnMessageError(const ChannelErrorMessageParams &params);
    void executeOnNetworkDisconnected(const ChannelParams &params);

private:
    SharedPtr<PjsipSignalingChannel> selfIfAlive();
    void setState(State state);
    bool sendAccept(SignalingMessage &message);
    bool sendRinging();
    bool sendSipInfo(SignalingMessage &message);
    bool sendHangup(SignalingMessage &message);
    bool sendIceCandidates(SignalingMessage &message);
    bool sendToCall(SignalingMessage &message);
    template <typename Message>
    void post(const char *name, void (PjsipSignalingChannel::*execute)(const ChannelMessageParams<Message> &),
              SignalingMessage &message);
    template <typename Message>
    void deliver(const char *name, const ChannelMessageParams<Message> &params);

    std::string m_callId;
    SharedPtr<PjsipCallInterface> m_pjsipCall;
    // Held while the metrics are handed over on the reporting thread, and by
    // (un)registering; recursive, so a listener may leave from its report.
    CommsRecursiveMutex m_listenerLock;
    std::atomic<SignalingChannelListenerInterface *> m_listener{nullptr};
    State m_state = IDLE;
    CommsMutex m_stateLock;
    Executor &m_executor;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
