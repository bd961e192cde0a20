// A call's media supplied from outside the calling service: a manager that
// makes media sessions, and the session a call drives and hears from.
// While the service holds no manager, calls use the SIP stack's own media.
#ifndef CALLCORE_MEDIA_SESSION_INTERFACE_H
#define CALLCORE_MEDIA_SESSION_INTERFACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "callcommon/CallQualityMetrics.h"
#include "callcommon/Sdp.h"
#include "callcore/CallCoreTypes.h"
#include "callcore/DeviceCallingServiceInterface.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

// Twelve one-bit flags whose meaning belongs to the media session.
struct MediaStatus {
    uint16_t flags = 0;
};

// MediaStateChangeTrigger comes with the SDP record (callcommon/Sdp.h).

class MediaStats : public RefCountedThreadSafe<MediaStats> {
public:
    CallQualityMetrics callQualityMetrics;
};

// What a call gives its new session.
struct MediaSessionConfig {
    bool deviceVideoEnabled = false;
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t videoFrameRate = 0;
    int32_t mediaValue5 = 0;
    int32_t mediaValue6 = 0;
    int32_t configValue = 64;
    bool videoEnabled = false;
    bool mediaFlag1 = false;
    bool mediaFlag2 = false;
    bool videoWithoutCamera = false;
    bool mediaFlag4 = false;
    bool configFlag1 = false;
    bool configFlag2 = true;
    bool configFlag3 = false;
    std::string srtpKeying;
    std::vector<DataChannelConfiguration> dataChannelConfigurations;
    int32_t mediaValue7 = 0;
    int32_t mediaValue8 = 0;
    std::string mediaText;
    MediaFrameworkConfig frameworkConfig;
    bool trickleIceEnabled = false;
    RtcpMuxPolicy rtcpMuxPolicy = RTCP_MUX_NEGOTIATE;
    BundlePolicy bundlePolicy = MAXCOMPAT;
};

// The call's side: the session reports here, on a thread of its own.
class MediaSessionListenerInterface {
public:
    // An SDP and its type: 0 an offer, any other value an answer.
    struct SdpParams {
        SharedPtr<Sdp> sdp;
        int32_t sdpType = 0;
    };

    virtual void onFirstSdpAvailable(const SdpParams &params) = 0;
    virtual void onSdpUpdate(const SdpParams &params) = 0;
    virtual void onError(ErrorCode errorCode, const std::string &message) = 0;
    virtual void onMediaStatusUpdated(CallInterface::Origin origin, const MediaStatus &status,
                                      MediaStateChangeTrigger trigger) = 0;
    virtual void onIceConnected() = 0;
    virtual void onIceDisconnected() = 0;
    virtual void onIceFailed() = 0;
    virtual void onMediaStatsUpdated(SharedPtr<MediaStats> stats) = 0;
    virtual void onFirstFrameRendered(CallInterface::Origin origin) = 0;
    virtual void onFirstFrameReceived(CallInterface::Origin origin) = 0;
    virtual void onRemoteFrameResolutionChanged(int width, int height, int rotation) = 0;
    virtual void onLocalFrameResolutionChanged(int width, int height, int rotation) = 0;
    virtual void onCameraSwitchDone(bool isFront) = 0;
    virtual void onCameraSwitchError(const std::string &message) = 0;
    virtual void onDtmfInserted(bool inserted, const std::string &tones) = 0;
    virtual void onMediaStopped() = 0;
    virtual void onIceCandidatesGenerated(SharedPtr<Sdp> candidates) = 0;
    virtual ~MediaSessionListenerInterface() = default;
};

class MediaSessionInterface : public RefCountedThreadSafe<MediaSessionInterface> {
public:
    virtual void initialize(const std::string &callId, const std::string &provider, bool isIncoming,
                            MediaSessionListenerInterface *listener, const MediaSessionConfig &config, bool isDropIn,
                            SharedPtr<spanTrace::SpanTrace> spanTrace) = 0;
    virtual bool supportsDtmf() = 0;
    // Answered by onDtmfInserted.
    virtual void insertDtmf(const std::string &tones, int durationMs, int interToneGapMs) = 0;
    virtual void setMediaRelayInfo(const TurnServerInfo &relay) = 0;
    virtual void prepareReconnect() = 0;
    // The offer (empty remote offer) or the answer comes through
    // onFirstSdpAvailable.
    virtual void start(SharedPtr<Sdp> remoteOffer) = 0;
    // Answered by onMediaStopped.
    virtual void stop() = 0;
    virtual void accept(bool videoEnabled) = 0;
    virtual void notifyCallActive() = 0;
    virtual void setVolume(double volume) = 0;
    virtual MediaStatus getMediaStatus() = 0;
    virtual void resetRemoteSignaling(bool reset) = 0;
    // False when the SDP was not applied.
    virtual bool setRemoteSdp(SharedPtr<Sdp> sdp, int32_t sdpType) = 0;
    virtual void notifyAnswerSent() = 0;
    virtual void setRemoteAudioState(bool enabled, MediaStateChangeTrigger trigger) = 0;
    virtual void setLocalAudioState(bool enabled, MediaStateChangeTrigger trigger) = 0;
    virtual void setLocalVideoState(bool enabled, MediaStateChangeTrigger trigger) = 0;
    virtual void setLocalVideoCapability(bool capable) = 0;
    virtual void reconnect(SharedPtr<Sdp> remoteSdp, bool isNewChannel) = 0;
    virtual void switchCamera() = 0;
    // Answered by onMediaStatsUpdated.
    virtual void requestMediaStats() = 0;
    virtual bool wasIceEverConnected() = 0;
    virtual bool isIceConnected() = 0;
    virtual void startIceTrickling() = 0;
    virtual void stopIceTrickling() = 0;
    virtual void addRemoteIceCandidates(SharedPtr<Sdp> candidates) = 0;
    virtual void enableVideoEffects() = 0;
    virtual void applyVideoEffect(const std::string &command) = 0;
    virtual void disableVideoEffects() = 0;
};

class MediaSessionManagerInterface : public RefCountedThreadSafe<MediaSessionManagerInterface> {
public:
    // Empty when no session could be made.
    virtual SharedPtr<MediaSessionInterface> createMediaSession(CallInterface::Origin origin,
                                                                const MediaSessionConfig &config) = 0;
    // Only while no call exists.
    virtual void warmup(const WarmupParams &params, uint32_t maxDurationMs,
                        const DeviceCallingServiceInterface::MediaParams &mediaParams) = 0;
    virtual void setMediaFrameworkConfig(const MediaFrameworkConfig &config) = 0;
    virtual MediaFrameworkConfig getMediaFrameworkConfig() = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
