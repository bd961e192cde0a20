// Media of calls: the conference bridge with its sound devices, the codec
// registry and Opus defaults (MediaEngine), and the audio stream of one call
// with its SDP offer/answer, RTP/RTCP, SRTP (SDES or DTLS), ICE and TURN
// (CallMedia).
#ifndef PJSIPX_MEDIA_H
#define PJSIPX_MEDIA_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pjsua2.hpp"

struct tls;

namespace pjsipx {

class EndpointCore;
class Bridge;
class DeviceSet;

// The codecs the stack offers, in order of priority.
struct CodecEntry {
    std::string id;  // "opus/48000/2"
    int priority;
};

class MediaEngine {
public:
    explicit MediaEngine(EndpointCore &endpoint);
    ~MediaEngine();

    void init(const pj::MediaConfig &config);
    void shutdown();

    Bridge &bridge() { return *bridge_; }
    DeviceSet &devices() { return *devices_; }
    const pj::MediaConfig &config() const { return config_; }

    std::vector<CodecEntry> codecs() const;
    // Throws PJ_ENOTFOUND when no codec id starts with `prefix`.
    void setPriority(const std::string &prefix, int priority);
    bool opusEnabled() const { return opusPriority_ > 0; }
    // The DTLS context of media (one self-signed certificate for the
    // endpoint's life) and its "sha-256 ..." fingerprint; null and "" when it
    // cannot be made.
    struct tls *dtlsContext();
    std::string dtlsFingerprint();

    pjmedia_codec_opus_config opusConfig;
    bool opusVad = false;
    bool opusPlc = true;

private:
    EndpointCore &endpoint_;
    pj::MediaConfig config_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<DeviceSet> devices_;
    int opusPriority_ = 128;
    struct tls *dtls_ = nullptr;
    std::string fingerprint_;
    bool dtlsTried_ = false;
};

// What a call's media is asked to do (from the account and the call).
struct MediaSettings {
    pjmedia_srtp_use srtpUse = PJMEDIA_SRTP_DISABLED;
    bool preferDtls = false;
    bool rtcpMux = false;
    bool ice = false;
    int iceMaxHostCands = -1;
    bool turn = false;
    std::string turnServer, turnUser, turnPassword;
    unsigned rtpPort = 0;
    std::string boundAddress;  // the media's local address ("" as the SIP transport's)
    std::string localAddress;  // the address written into the SDP
};

class CallMediaEvents {
public:
    virtual ~CallMediaEvents() = default;
    virtual void onMediaIceComplete(bool success, pj_status_t status) = 0;
    virtual void onMediaDtmf(char digit, unsigned durationMs) = 0;
    virtual void onMediaTransportState(pjsua_med_tp_st state, pj_status_t status) = 0;
    // Media failed after it started (DTLS or ICE failure).
    virtual void onMediaFailed(pj_status_t status, const std::string &why) = 0;
};

class AudioStream;

class CallMedia {
public:
    CallMedia(EndpointCore &endpoint, CallMediaEvents &events, const MediaSettings &settings, int callId);
    ~CallMedia();
    CallMedia(const CallMedia &) = delete;
    CallMedia &operator=(const CallMedia &) = delete;

    // Opens the local transport; `ready` is called (on the stack thread,
    // maybe before this returns) once the local description can be made.
    pj_status_t prepare(std::function<void(pj_status_t)> ready);
    bool ready() const;
    // The local description: an offer before any remote one, else the answer.
    std::string localSdp();
    // The remote offer or answer. PJMEDIA_SDP_EINSDP when it does not parse,
    // PJMEDIA_SDPNEG_ENOMEDIA without a common codec, PJSIP_ESESSIONINSECURE
    // when it offers no acceptable media protection.
    pj_status_t applyRemote(const std::string &sdp, bool offer, std::string &why);
    bool negotiated() const;
    // Starts the stream after negotiation (ICE checks, DTLS handshake, RTP).
    void start();
    void stop();
    bool active() const;
    std::string remoteSessionName() const;

    int portId() const;
    bool supportsDtmf() const;
    // PJMEDIA_RTP_EREMNORFC2833 when the remote side takes no telephone events.
    pj_status_t dialDtmf(const std::string &digits);
    pj::StreamStat stats() const;
    void transportInfo(pjmedia_transport_info &info) const;
    std::string dump(const std::string &indent) const;

private:
    std::unique_ptr<AudioStream> stream_;
};

}  // namespace pjsipx

#endif
