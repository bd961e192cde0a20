// The audio stream of one call: its SDP media line, RTP and RTCP on libre's
// RTP socket, media protection (SDES or DTLS-SRTP), ICE with TURN relay
// candidates, Opus coding with a jitter buffer, telephone events, and the
// statistics of both directions. It is a port of the conference bridge.
#ifndef PJSIPX_STREAM_H
#define PJSIPX_STREAM_H

#include <opus/opus.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bridge.h"
#include "media.h"
#include "re_incl.h"
#include "sdpattr.h"

namespace pjsipx {

// Carries one call's audio between bridge frames and network packets. Setup is asynchronous:
// prepare() takes a callback for its outcome, localSdp() and applyRemote() handle the two sides'
// descriptions, and start() and stop() bracket the media. From then on two sets of callers meet in
// the same object, the bridge through the frame overrides and libre through static handlers that
// get their context as a void pointer. They share the payload types, keys, ICE state and counters
// kept as members.
class EndpointCore;
class AudioStream;

// Running mean, minimum and maximum of a measurement.
struct Measure {
    // Sum and count give the mean without storing samples: after 10, 20 and 60, n is 3 and sum 90,
    // so the mean is 30. While n is 0, the zeros in min and max are not measurements.
    int n = 0;
    int64_t sum = 0;
    int min = 0;
    int max = 0;
    int last = 0;
    void add(int64_t value);
    pj::MathStat stat() const;
};

class AudioStream : public BridgePort {
public:
    AudioStream(EndpointCore &endpoint, CallMediaEvents &events, const MediaSettings &settings, int callId);
    ~AudioStream() override;

    pj_status_t prepare(std::function<void(pj_status_t)> ready);
    bool ready() const { return ready_; }
    std::string localSdp();
    // The offer flag tells whether sdp is the peer's offer or its answer; why is an output for
    // text that goes with the returned status.
    pj_status_t applyRemote(const std::string &sdp, bool offer, std::string &why);
    bool negotiated() const { return negotiated_; }
    void start();
    void stop();
    bool active() const { return started_; }
    const std::string &remoteSessionName() const { return remoteSessionName_; }
    int portId() const { return portId_; }
    // Payload type 0 is valid, so -1 stands for no telephone events: 101 passes this test once
    // negotiated, -1 never does.
    bool supportsDtmf() const { return negotiated_ && tePt_ >= 0; }
    pj_status_t dialDtmf(const std::string &digits);
    pj::StreamStat stats() const;
    void transportInfo(pjmedia_transport_info &info) const;
    std::string dump(const std::string &indent) const;

    bool getFrame(int16_t *frame, size_t samples) override;
    void putFrame(const int16_t *frame, size_t samples) override;

private:
    enum class Keying { None, Sdes, Dtls };

    // One transport component: 1 carries RTP (and RTCP when multiplexed),
    // 2 carries RTCP.
    struct Component {
        // Lets a static handler that is given only a component reach the stream as well. Both
        // array elements start with a null stream and id 1, so these must be set before use.
        AudioStream *stream = nullptr;
        unsigned id = 1;
        struct udp_sock *sock = nullptr;
        struct udp_helper *srtpHelper = nullptr;
        struct dtls_sock *dtlsSock = nullptr;
        struct tls_conn *dtlsConn = nullptr;
        // Kept per component because RTP and RTCP on separate ports each need their own DTLS
        // handshake.
        bool dtlsUp = false;
        // These are plain pointers to libre's reference-counted objects. Destroying or overwriting
        // a component releases nothing, so each reference needs an explicit mem_deref.
        struct srtp *tx = nullptr;
        struct srtp *rx = nullptr;
        struct turnc *turn = nullptr;
        struct udp_helper *relayHelper = nullptr;
        bool turnDone = false;
        sa relay;
        sa remote;  // where this component sends
    };

    void finishPrepare(pj_status_t status);
    pj_status_t openSockets();
    void setUpIce();
    void startTurn(Component &comp);
    void dropHostCandidates(unsigned compid);
    void allowRemoteCandidates();
    void relayToPeer();
    void addLocalAttributes();
    void releaseKeys(Component &comp);
    pj_status_t chooseKeying(const std::string &sdp, bool offer, std::string &why);
    void startDtls();
    void dtlsEstablished(Component &comp);
    void keysReady();
    bool secured() const;
    bool canSend() const;
    void openCodec();
    void closeCodec();
    void sendAudio(const int16_t *frame, size_t samples);
    void sendEvents();
    void handleRtp(const sa &src, const rtp_header &hdr, mbuf *mb);
    void handleRtcp(const sa &src, const rtcp_msg &msg);
    void iceDone(int err);

    static void onRtp(const struct sa *src, const struct rtp_header *hdr, struct mbuf *mb, void *arg);
    static void onRtcp(const struct sa *src, struct rtcp_msg *msg, void *arg);
    // As a libre UDP helper, returning true means the packet was dealt with here and err is the
    // send result; false passes it on to the next layer. Encryption has to come before any TURN
    // framing, and on receipt the framing has to come off first.
    static bool srtpSend(int *err, struct sa *dst, struct mbuf *mb, void *arg);
    static bool srtpRecv(struct sa *src, struct mbuf *mb, void *arg);
    static void onDtlsConnect(const struct sa *peer, void *arg);
    static void onDtlsEstablished(void *arg);
    static void onDtlsReceive(struct mbuf *mb, void *arg);
    static void onDtlsClose(int err, void *arg);
    static void onIceCheck(int err, bool update, void *arg);
    // A refusal by the server arrives as a nonzero scode with err 0, so an allocation has
    // succeeded only when both are zero.
    static void onTurn(int err, uint16_t scode, const char *reason, const struct sa *relay, const struct sa *mapped,
                       const struct stun_msg *msg, void *arg);
    static void onTurnTimeout(void *arg);
    static void onChannel(void *arg);
    static bool relaySend(int *err, struct sa *dst, struct mbuf *mb, void *arg);

    // Both references are borrowed, so the endpoint and the event receiver must outlive the
    // stream. The settings are held as a copy, which later changes by the caller don't reach.
    EndpointCore &endpoint_;
    CallMediaEvents &events_;
    MediaSettings settings_;
    int callId_;
    std::function<void(pj_status_t)> readyCallback_;
    bool ready_ = false;
    bool negotiated_ = false;
    bool started_ = false;
    bool offerer_ = false;
    bool haveRemote_ = false;

    sa local_;
    struct rtp_sock *rtp_ = nullptr;
    Component comps_[2];
    bool mux_ = false;
    struct sdp_session *sdp_ = nullptr;
    struct sdp_media *media_ = nullptr;
    std::string remoteSessionName_;
    std::string lastRemoteSdp_;

    // Protection.
    Keying keying_ = Keying::None;
    std::vector<CryptoAttr> localCryptos_;
    CryptoAttr chosenCrypto_;  // ours: the transmit key
    CryptoAttr remoteCrypto_;  // theirs: the receive key
    bool dtlsClient_ = false;
    std::vector<uint8_t> remoteFingerprint_;
    // A fingerprint can only be compared with a certificate digest made by the same hash, so the
    // two must be updated together.
    std::string remoteFingerprintHash_;
    bool keysReady_ = false;

    // ICE.
    struct icem *icem_ = nullptr;
    bool iceRemote_ = false;
    bool iceRunning_ = false;
    bool iceDone_ = false;
    bool iceOk_ = false;
    bool relayed_ = false;  // without ICE, through the TURN relay
    bool relayReady_ = false;
    std::string iceUfrag_, icePwd_;
    // Embedded rather than allocated: while armed it is linked into libre's timer list, so it must
    // be cancelled before the stream is destroyed.
    struct tmr turnTimer_;

    // Codec.
    int opusPt_ = -1;
    int tePt_ = -1;
    unsigned teRate_ = 48000;
    // Each side picks its own dynamic payload numbers, so the peer's number for Opus may differ
    // from opusPt_.
    int remoteOpusPt_ = -1;
    OpusEncoder *encoder_ = nullptr;
    OpusDecoder *decoder_ = nullptr;
    unsigned opusRate_ = 16000;
    unsigned opusChannels_ = 1;
    unsigned bridgeRate_ = 16000;
    unsigned ptimeMs_ = 20;
    struct auresamp up_, down_;
    // Both start false, matching the equal default rates of 16000, where a 20 ms frame is 320
    // samples per channel on either side.
    bool resampleUp_ = false, resampleDown_ = false;
    struct jbuf *jbuf_ = nullptr;
    unsigned jbufMax_ = 25;
    unsigned jbufDepth_ = 0;
    bool jbufStarted_ = false;
    struct telev *telev_ = nullptr;
    std::deque<char> dtmfQueue_;
    // Event 0 is the digit 0, so idle has to be -1 here and in rxEvent_.
    int dtmfCurrent_ = -1;
    unsigned dtmfTicks_ = 0;
    // All packets of one telephone event carry the timestamp of its start, so it is held apart
    // from the running timestamp_.
    uint32_t dtmfStartTs_ = 0;
    bool dtmfEnding_ = false;
    int rxEvent_ = -1;
    uint32_t timestamp_ = 0;
    bool firstPacket_ = true;

    // Statistics.
    uint64_t startUs_ = 0;
    unsigned txPackets_ = 0, txBytes_ = 0, txRtcp_ = 0;
    unsigned rxPackets_ = 0, rxBytes_ = 0, rxRtcp_ = 0, rxLoss_ = 0, rxDup_ = 0, rxReorder_ = 0, rxDiscard_ = 0;
    // Sequence number 0 is legal, so a flag tells whether rxMaxSeq_ holds a received value.
    // Numbers wrap from 65535 to 0, so a plain greater-than can't order them.
    bool rxSeqKnown_ = false;
    uint16_t rxMaxSeq_ = 0;
    uint32_t remoteSsrc_ = 0;
    // Opus always uses a 48000 Hz RTP clock, whatever the coding rate, so 480 units are 10 ms.
    double jitter_ = 0;  // RTP clock units, RFC 3550
    // A transit difference needs an earlier packet, and 0 is a possible transit, so lastTransit_
    // counts only once this is set.
    bool transitKnown_ = false;
    int64_t lastTransit_ = 0;
    Measure rxJitter_, encodeDelay_, packetizationDelay_, depacketizationDelay_, decodeDelay_, jbufDelay_;
    unsigned jbufLost_ = 0, jbufEmpty_ = 0;
    sa lastSource_;

    int portId_ = -1;
};

}  // namespace pjsipx

#endif
