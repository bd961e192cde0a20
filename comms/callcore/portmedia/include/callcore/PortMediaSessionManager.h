// The calling service's media-session manager over the device's
// media-session stand-in: what a call asks of its session goes to a stand-in
// session, and what that session reports comes back, on its own thread, as
// the call's listener expects it.
#ifndef CALLCORE_PORT_MEDIA_SESSION_MANAGER_H
#define CALLCORE_PORT_MEDIA_SESSION_MANAGER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callcore/MediaSessionInterface.h"
#include "port/mediasession/media_session.h"

namespace commsPackage {
namespace callCore {

// The flags of a stand-in session's media status.
enum PortMediaStatusFlag : uint16_t {
    LOCAL_AUDIO_ON = 1 << 0,
    LOCAL_VIDEO_ON = 1 << 1,
    REMOTE_AUDIO_ON = 1 << 2,
};

class PortMediaSession : public MediaSessionInterface, private port::mediasession::SessionListener {
public:
    explicit PortMediaSession(port::mediasession::Manager &manager, CallInterface::Origin origin);
    ~PortMediaSession() override;

    // The stand-in session, for what a test says happens on the media;
    // null until the call initialises this session.
    port::mediasession::Session *media();
    std::string callId();
    CallInterface::Origin origin() const { return m_origin; }
    // What the call asked that has no media behind it, for a test to check.
    struct Requests {
        bool accepted = false;
        bool active = false;
        bool answerSent = false;
        bool trickling = false;
        int reconnects = 0;
        double volume = -1;
        std::string relayServer;
        std::vector<std::string> videoEffects;
    };
    Requests requests();

    void initialize(const std::string &callId, const std::string &provider, bool isIncoming,
                    MediaSessionListenerInterface *listener, const MediaSessionConfig &config, bool isDropIn,
                    SharedPtr<spanTrace::SpanTrace> spanTrace) override;
    bool supportsDtmf() override;
    void insertDtmf(const std::string &tones, int durationMs, int interToneGapMs) override;
    void setMediaRelayInfo(const TurnServerInfo &relay) override;
    void prepareReconnect() override;
    void start(SharedPtr<Sdp> remoteOffer) override;
    void stop() override;
    void accept(bool videoEnabled) override;
    void notifyCallActive() override;
    void setVolume(double volume) override;
    MediaStatus getMediaStatus() override;
    void resetRemoteSignaling(bool reset) override;
    bool setRemoteSdp(SharedPtr<Sdp> sdp, int32_t sdpType) override;
    void notifyAnswerSent() override;
    void setRemoteAudioState(bool enabled, MediaStateChangeTrigger trigger) override;
    void setLocalAudioState(bool enabled, MediaStateChangeTrigger trigger) override;
    void setLocalVideoState(bool enabled, MediaStateChangeTrigger trigger) override;
    void setLocalVideoCapability(bool capable) override;
    void reconnect(SharedPtr<Sdp> remoteSdp, bool isNewChannel) override;
    void switchCamera() override;
    void requestMediaStats() override;
    bool wasIceEverConnected() override;
    bool isIceConnected() override;
    void startIceTrickling() override;
    void stopIceTrickling() override;
    void addRemoteIceCandidates(SharedPtr<Sdp> candidates) override;
    void enableVideoEffects() override;
    void applyVideoEffect(const std::string &command) override;
    void disableVideoEffects() override;

private:
    void onLocalDescription(const std::string &sdp, bool isOffer) override;
    void onIceState(port::mediasession::IceState state) override;
    void onCandidate(const std::string &candidate) override;
    void onStats(const port::mediasession::Stats &stats) override;
    void onDtmfResult(bool inserted, const std::string &tones) override;
    void onStopped() override;
    MediaSessionListenerInterface *listener();
    void statusChanged(uint16_t flag, bool on, MediaStateChangeTrigger trigger);
    void refused(const std::string &what);

    port::mediasession::Manager &m_manager;
    const CallInterface::Origin m_origin;
    std::mutex m_lock;
    std::unique_ptr<port::mediasession::Session> m_media;
    MediaSessionListenerInterface *m_listener = nullptr;
    std::string m_callId;
    bool m_firstDescription = true;  // the next local description is the first of a negotiation
    // An incoming call's first description goes in the device's answer to
    // the INVITE, whatever it is in SDP terms.
    bool m_incoming = false;
    bool m_answering = false;
    bool m_iceEverConnected = false;
    bool m_videoEffects = false;
    uint16_t m_status = LOCAL_AUDIO_ON | REMOTE_AUDIO_ON;
    std::vector<std::string> m_heldCandidates;  // found before trickling started
    Requests m_requests;
};

class PortMediaSessionManager : public MediaSessionManagerInterface {
public:
    PortMediaSessionManager();
    ~PortMediaSessionManager() override;

    SharedPtr<MediaSessionInterface> createMediaSession(CallInterface::Origin origin,
                                                        const MediaSessionConfig &config) override;
    void warmup(const WarmupParams &params, uint32_t maxDurationMs,
                const DeviceCallingServiceInterface::MediaParams &mediaParams) override;
    void setMediaFrameworkConfig(const MediaFrameworkConfig &config) override;
    MediaFrameworkConfig getMediaFrameworkConfig() override;

    // Every session made, in order; they live as long as the manager.
    std::vector<SharedPtr<PortMediaSession>> sessions();
    int warmups();

private:
    port::mediasession::Manager m_manager;
    std::mutex m_lock;
    std::vector<SharedPtr<PortMediaSession>> m_sessions;
    MediaFrameworkConfig m_frameworkConfig;
    int m_warmups = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
