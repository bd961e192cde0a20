// One call of the calling service: its four states with their time-outs
// and auto-cancel timer, the user's accept, hang-up and reject, what its
// signalling channel reports, and the two ways it ends (hang-up, error).
// Everything but the public operations runs on the service executor.
#ifndef CALLCORE_CALL_H
#define CALLCORE_CALL_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CallFinishedListenerInterface.h"
#include "FrimbleVideoEffectController.h"
#include "callcore/MediaSessionInterface.h"
#include "callcommon/CallInfo.h"
#include "callcore/CallListenerInterface.h"
#include "callcore/DeviceCallingServiceInterface.h"
#include "callcore/SignalingChannelInterface.h"
#include "callcore/SignalingInterface.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Executor.h"

namespace commsPackage {
namespace callCore {

class Call : public CallInterface, public SignalingChannelListenerInterface, public MediaSessionListenerInterface {
public:
    using Timeouts = std::map<State, StateTransitionTimeoutRule>;

    // Records posted to the executor; each keeps the call alive.
    struct InternalAcceptParam {
        SharedPtr<Call> call;
        bool videoEnabled = false;
        bool reconnectCallEnabled = false;
    };
    struct InternalHangupParam {
        SharedPtr<Call> call;
        HangupRequestType requestType = EVERYWHERE;
        HangupReason reason = Local_Hangup;
        std::string detailedReason;
    };
    struct CallParam {
        SharedPtr<Call> call;
    };
    struct AudioEnableParam {
        SharedPtr<Call> call;
        bool audioEnabled = false;
    };
    struct DtmfTonesParam {
        SharedPtr<Call> call;
        std::vector<DtmfSignalInfo> dtmfSignals;
        DtmfMode dtmfMode = MEDIA;
    };
    struct VideoEnableParam {
        SharedPtr<Call> call;
        bool videoEnabled = false;
    };
    // A periodic timer that fired: its number among the call's.
    struct TimerParam {
        SharedPtr<Call> call;
        uint64_t timerNumber = 0;
    };
    struct NotifyRingingParam {
        SharedPtr<Call> call;
        Timeouts stateTransitionTimeouts;
    };
    // The auto-cancel timer that fired: its number among the call's.
    struct AutoCancelParam {
        SharedPtr<Call> call;
        uint64_t timerNumber = 0;
    };

    Call(const std::string &callId, SharedPtr<CallInfo> callInfo, SharedPtr<SignalingChannelInterface> channel,
         CallFinishedListenerInterface *callFinishedListener, SharedPtr<spanTrace::SpanTrace> spanTrace,
         Executor &executor, Timeouts stateTransitionTimeouts,
         std::vector<DataChannelConfiguration> dataChannelConfigurations);
    ~Call() override;

    // An outgoing call with its INVITE headers and a channel of the
    // engine; empty when no channel could be made. The INVITE waits for
    // makeCall.
    static SharedPtr<Call> beginCall(const OutgoingCallParams &params, SharedPtr<spanTrace::SpanTrace> spanTrace,
                                     SharedPtr<SignalingInterface> signaling,
                                     CallFinishedListenerInterface *finishedListener, Executor &executor);
    // The call of an incoming INVITE, on its (active) channel.
    static SharedPtr<Call> handleIncomingCall(const std::string &callId, SharedPtr<CallInfo> callInfo,
                                              SharedPtr<SignalingChannelInterface> channel,
                                              CallFinishedListenerInterface *finishedListener,
                                              SharedPtr<spanTrace::SpanTrace> spanTrace, Executor &executor);
    static void getOutgoingHeaders(std::map<std::string, std::string> &headers, const OutgoingCallParams &params);
    // Sends the INVITE of an outgoing call.
    void makeCall();
    // Gives the call a media session of the manager (executor).
    void startMediaSession(MediaSessionManagerInterface *manager, SharedPtr<Sdp> remoteOffer,
                           const DeviceCallingServiceInterface::MediaParams &mediaParams);

    // The media session's reports, on its own thread: each is moved to the
    // executor, where the call does all its work.
    void onFirstSdpAvailable(const SdpParams &params) override;
    void onSdpUpdate(const SdpParams &params) override;
    void onError(ErrorCode errorCode, const std::string &message) override;
    void onMediaStatusUpdated(CallInterface::Origin origin, const MediaStatus &status,
                              MediaStateChangeTrigger trigger) override;
    void onIceConnected() override;
    void onIceDisconnected() override;
    void onIceFailed() override;
    void onMediaStatsUpdated(SharedPtr<MediaStats> stats) override;
    void onFirstFrameRendered(CallInterface::Origin origin) override;
    void onFirstFrameReceived(CallInterface::Origin origin) override;
    void onRemoteFrameResolutionChanged(int width, int height, int rotation) override;
    void onLocalFrameResolutionChanged(int width, int height, int rotation) override;
    void onCameraSwitchDone(bool isFront) override;
    void onCameraSwitchError(const std::string &message) override;
    void onDtmfInserted(bool inserted, const std::string &tones) override;
    void onMediaStopped() override;
    void onIceCandidatesGenerated(SharedPtr<Sdp> candidates) override;

    const std::string &getProvider() override;
    State getState() override;
    Origin getOrigin() override;
    SharedPtr<Participant> getLocalParticipant() override;
    SharedPtr<Participant> getRemoteParticipant() override;
    void registerCallListener(CallListenerInterface *listener) override;
    void unregisterCallListener(CallListenerInterface *listener) override;
    void registerMediaListener(MediaListenerInterface *listener) override;
    void unregisterMediaListener(MediaListenerInterface *listener) override;
    void accept(const AcceptParams &params) override;
    void hangup(const HangupParams &params) override;
    void reject() override;
    void notifyRinging(Timeouts timeouts) override;
    const std::string &getCallId() override;
    SharedPtr<spanTrace::SpanTrace> getSpanTrace();
    bool isDropIn() override;
    bool isCheckIn() override;
    bool isTrickleIceEnabled() override;
    void setRemoteAudioState(bool enabled) override;
    // DTMF by the media when the media can carry it, else by SIP INFO.
    void sendDtmfTones(std::vector<DtmfSignalInfo> &tones) override;
    void sendDtmfTones(std::vector<DtmfSignalInfo> &tones, DtmfMode mode) override;
    // The media controls; without a media session they only log.
    void setLocalAudioState(bool enabled) override;
    void setLocalVideoState(bool enabled) override;
    void setLocalVideoCapability(bool capable) override;
    void switchCamera() override;
    void setVolume(double volume);
    // Safe against the executor's writes.
    CallQualityMetrics getCallQualityMetrics() override;
    MediaStatus getMediaStatus() override;
    CallSetupMetrics getCallSetupMetrics() override;
    std::map<std::string, std::string> getIncomingSignalingHeaders() override;
    // Counts network changes for the end-of-call metrics (executor).
    void updateConnectivityState(bool isConnected);

    // Reconnection (executor). Whether this call may reconnect now.
    bool shouldReconnect();
    // This device reconnects: in the old dialog while it lasts, else with
    // a new INVITE to the peer's GRUU.
    void reconnect(SharedPtr<SignalingInterface> signaling, const AuthenticationInfo &authenticationInfo,
                   const MediaRelayInfo &mediaRelayInfo);
    // The peer reconnects with a new INVITE of this call's id.
    void handleReconnect(SharedPtr<CallInfo> callInfo, SharedPtr<SignalingChannelInterface> channel,
                         SharedPtr<Sdp> &sdp);

    // The channel's reports (on the executor).
    void onMessageReceived(SignalingMessage &message) override;
    void onMessageError(const SignalingMessageError &error) override;
    void onNetworkDisconnected() override;
    void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) override;

    // The timer's thread: hands the expiry to the executor.
    void handleAutoCancelTimerExpiry(AutoCancelParam &param);
    void handleCallStatsTimerExpiry(TimerParam &param);

    // Executor work other parts of the service use.
    void setState(State state);
    void hangup(HangupReason localReason, HangupReason remoteReason, int statusCode, const std::string &reasonText,
                HangupRequestType requestType);
    void onHangupInternal(HangupReason reason, int statusCode, const std::string &reasonText);
    void onErrorInternal(ErrorCode errorCode, int internalErrorCode, std::string description);
    void onNonFatalErrorInternal(ErrorCode errorCode, int internalErrorCode, std::string description);
    void onRingingInternal();
    void onEarlyMediaInternal(SharedPtr<Sdp> sdp);
    void onAcceptedInternal(SharedPtr<Sdp> sdp);

private:
    // A media-session report on its way to the executor.
    struct MediaReport {
        SharedPtr<Call> call;
        std::function<void()> work;
    };
    void postMediaReport(const char *name, std::function<void()> work);
    void executeMediaReport(const MediaReport &report);
    void handleFirstSdp(const SdpParams &params);
    void handleSdpUpdate(const SdpParams &params);
    void answer(SharedPtr<Sdp> sdp);
    void initializeAutoDisconnect();
    void shutdownAutoDisconnect();
    void handleAutoDisconnectTimerExpiry(TimerParam &param);
    void executeAutoDisconnectTimerExpiry(const TimerParam &param);
    void sendDTMFExternalMedia(const DtmfTonesParam &param);
    // Listens to the channel and gives it the voice-processing switches.
    void initialize();
    void handleStateTransitionTimeouts(State state);
    void initializeAutoCancel(int timeoutMs);
    void shutdownAutoCancel();
    void preCallCompleteInternal();
    void postCallCompleteInternal();

    void executeAccept(const InternalAcceptParam &param);
    void executeHangup(const InternalHangupParam &param);
    void executeReject(const CallParam &param);
    void executeSetRemoteAudioState(const AudioEnableParam &param);
    void executeNotifyRinging(const NotifyRingingParam &param);
    void executeAutoCancelTimerExpiry(const AutoCancelParam &param);
    void executeCallStatsTimerExpiry(const TimerParam &param);
    void initializeCallStatsTimer();
    void shutdownCallStatsTimer();
    void executeSendDtmfTones(const DtmfTonesParam &param);
    void executeSetLocalAudioState(const AudioEnableParam &param);
    void executeSetLocalVideoState(const VideoEnableParam &param);
    void executeSetLocalVideoCapability(const VideoEnableParam &param);
    void executeSwitchCamera(const CallParam &param);
    void sendSignalingDtmf(const DtmfTonesParam &param);
    void sendDTMFStockMedia(const DtmfTonesParam &param);
    void onMediaDtmfSuccess();
    void notifyDtmfTonesSent(bool sent, const std::string &tones);
    void mark(spanTrace::Event event);
    void reconnectInternal(SharedPtr<SignalingChannelInterface> channel, SharedPtr<Sdp> &sdp);
    void reconnectCompleteInternal(bool succeeded, const std::string &reason);

    void onAcceptMessage(AcceptMessage &message);
    void onCallerIdInfoInternal(const std::string &displayName, const std::string &callerId, bool isSecondCall);
    void onSignalingDtmfResponse(int statusCode, std::string reason);
    void recordHangupLocally(HangupReason reason);

    // Calls `notify` on every call listener, the listener lock held.
    template <typename Notify>
    void notifyCallListeners(Notify notify) {
        SharedPtr<CallInterface> self(this);
        std::lock_guard<CommsMutex> lock(m_listenerLock);
        for (CallListenerInterface *listener : m_callListeners) {
            notify(listener, self);
        }
    }

    std::string m_callId;
    SharedPtr<CallInfo> m_callInfo;
    SharedPtr<SignalingChannelInterface> m_signalingChannel;
    CallFinishedListenerInterface *m_callFinishedListener;
    State m_state = CREATED;
    CommsMutex m_stateLock;
    std::vector<CallListenerInterface *> m_callListeners;
    std::vector<MediaListenerInterface *> m_mediaListeners;
    CommsMutex m_listenerLock;
    CommsMutex m_mediaListenerLock;
    State m_autoCancelStartState = CREATED;
    bool m_isStateTransitionAutoCancel = false;
    Timeouts m_stateTransitionTimeouts;
    void *m_autoCancelTimer = nullptr;
    uint64_t m_autoCancelTimerNumber = 0;
    SharedPtr<spanTrace::SpanTrace> m_spanTrace;
    Executor &m_executor;
    bool m_isAccepted = false;
    bool m_reconnectCallEnabled = false;
    bool m_isReconnecting = false;
    bool m_isReconnectInitiator = false;
    bool m_isVideoRequested = false;
    std::vector<DataChannelConfiguration> m_dataChannelConfigurations;
    SharedPtr<MediaSessionInterface> m_mediaSession;
    SharedPtr<Sdp> m_pendingAnswerSdp;
    SharedPtr<FrimbleVideoEffectController> m_videoEffectController;
    void *m_autoDisconnectTimer = nullptr;
    uint64_t m_autoDisconnectTimerNumber = 0;
    CallQualityMetrics m_callQualityMetrics;
    std::mutex m_metricsLock;  // the client reads the metrics the executor writes
    CommsMutex m_mediaStatusLock;
    SharedPtr<CallerSetupMetrics> m_callerSetupMetrics;
    SharedPtr<CalleeSetupMetrics> m_calleeSetupMetrics;
    void *m_callStatsTimer = nullptr;
    uint64_t m_callStatsTimerNumber = 0;
    int32_t m_networkUpEvents = 0;
    int32_t m_networkDownEvents = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
