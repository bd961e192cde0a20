/*
 * Carries one call's audio between the conference bridge and a pair of RTP and RTCP sockets, with
 * ICE, a TURN relay and SRTP where they are agreed. prepare() opens the sockets and gathers a
 * relay address, localSdp() and applyRemote() exchange descriptions, and start() opens the codec,
 * begins ICE or DTLS and joins the bridge. From then on putFrame() sends, while handleRtp() fills
 * the jitter buffer that getFrame() empties. canSend() holds outgoing media back until the
 * negotiated steps are complete. libre's callbacks find their stream or component through the
 * `arg` pointer.
 */
#include "stream.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <new>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core.h"
#include "cutils/properties.h"
#include "log.h"
#include "media.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "strm";

// libre's helper layers: sending goes from the highest down, receiving
// from the lowest up.
constexpr int kLayerIce = -10;
constexpr int kLayerTurn = -20;  // below ICE: its checks of relayed pairs go through it
constexpr int kLayerRelay = -15;  // media to a peer without ICE, framed for the relay
constexpr int kLayerDtls = 10;
// Highest of the layers: outgoing media is encrypted before the layers below frame it, and
// incoming packets reach decryption after those layers have taken their own.
constexpr int kLayerSrtp = 20;

// Payload types from the dynamic range, used in our own descriptions. applyRemote() may settle on
// other numbers that the peer names.
constexpr int kOpusPt = 96;
constexpr int kTe48Pt = 101;
constexpr int kTe8Pt = 102;
constexpr unsigned kOpusClock = 48000;
// Bounds both the encoder's output and the data array of a JbFrame; handleRtp() drops anything
// longer before it copies.
constexpr unsigned kMaxOpusPacket = 1500;
// Room in front of a packet's payload: the RTP header, then what the layers
// below put in front of it (the TURN channel header).
constexpr size_t kPacketHeadroom = RTP_HEADER_SIZE + 64;
constexpr uint16_t kRtpPortMin = 10000;
constexpr uint16_t kRtpPortMax = 59999;
constexpr unsigned kDtmfToneTicks = 5;  // 100 ms at 20 ms frames
constexpr uint64_t kTurnWaitMs = 5000;
// The first retransmission time of the connectivity checks, in ms: each
// check is sent again after twice the time before, up to libre's count, so
// a pair that never answers fails after about 80 times this. libre's own
// when unset or not positive.
constexpr const char *kIceCheckRtoProperty = "persist.pjsipx.ice_check_rto_ms";
constexpr const char *kProtoAvp = "RTP/AVP";
constexpr const char *kProtoSavp = "RTP/SAVP";
constexpr const char *kProtoDtls = "UDP/TLS/RTP/SAVP";

// One received Opus packet as it waits in the jitter buffer. Only the first len bytes of data
// count, and arrivedUs lets getFrame() measure how long the packet waited.
struct JbFrame {
    uint64_t arrivedUs;
    size_t len;
    uint8_t data[kMaxOpusPacket];
};

// The "m=audio" line's transport of a description ("" when there is none).
std::string remoteAudioProto(const std::string &sdp) {
    size_t at = 0;
    while (at < sdp.size()) {
        size_t end = sdp.find('\n', at);
        std::string line = sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? sdp.size() : end + 1;
        if (!startsWith(line, "m=audio ")) continue;
        // Position 8 is just behind "m=audio ", at the port. In "m=audio 4000 RTP/SAVP 96" p1 is
        // the space at 12 and p2 the one after the transport, which gives "RTP/SAVP".
        size_t p1 = line.find(' ', 8);
        if (p1 == std::string::npos) return "";
        size_t p2 = line.find(' ', p1 + 1);
        return trim(line.substr(p1 + 1, p2 == std::string::npos ? std::string::npos : p2 - p1 - 1));
    }
    return "";
}

// Tells RTCP from RTP when both share a port. The mask removes RTP's marker bit, which maps RTCP
// types 192 to 223 onto 64 to 95: a sender report, 200, becomes 72. Our RTP payload types 96, 101
// and 102 lie outside that range.
bool isRtcpPacket(const mbuf *mb) {
    if (mbuf_get_left(mb) < 2) return false;
    uint8_t pt = mbuf_buf(mb)[1] & 0x7f;
    return pt >= 64 && pt <= 95;
}

// A missing candidate and a type not listed are both reported as host, so callers can pass an
// unselected pair straight in.
pj_ice_cand_type candType(const ice_cand *cand) {
    if (!cand) return PJ_ICE_CAND_TYPE_HOST;
    switch (icem_cand_type(cand)) {
    case ICE_CAND_TYPE_SRFLX: return PJ_ICE_CAND_TYPE_SRFLX;
    case ICE_CAND_TYPE_PRFLX: return PJ_ICE_CAND_TYPE_PRFLX;
    case ICE_CAND_TYPE_RELAY: return PJ_ICE_CAND_TYPE_RELAYED;
    default: return PJ_ICE_CAND_TYPE_HOST;
    }
}

// Cuts text that does not fit and terminates it in either case. The size must be at least 1, as
// size - 1 would wrap around at 0.
void copyText(char *out, size_t size, const std::string &text) {
    size_t n = std::min(size - 1, text.size());
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The 80-bit AES-128 suite is the fallback for a name not listed, so names should have passed
// parseCrypto() or come from localCryptos_.
srtp_suite suiteOf(const std::string &name) {
    if (name == "AES_CM_128_HMAC_SHA1_32") return SRTP_AES_CM_128_HMAC_SHA1_32;
    if (name == "AES_256_CM_HMAC_SHA1_80") return SRTP_AES_256_CM_HMAC_SHA1_80;
    if (name == "AES_256_CM_HMAC_SHA1_32") return SRTP_AES_256_CM_HMAC_SHA1_32;
    return SRTP_AES_CM_128_HMAC_SHA1_80;
}

// Returning false keeps libre walking through the attributes; true would stop at the first one.
// The two handlers below rely on the same rule.
bool sessionIceAttr(const char *name, const char *value, void *arg) {
    ice_sdp_decode(static_cast<icem *>(arg), name, value);
    return false;
}

bool mediaIceAttr(const char *name, const char *value, void *arg) {
    icem_sdp_decode(static_cast<icem *>(arg), name, value);
    return false;
}

// Lines that parseCrypto() refuses are skipped, so the vector holds usable keys in the order of
// the description.
bool cryptoAttr(const char *, const char *value, void *arg) {
    CryptoAttr crypto;
    if (value && parseCrypto(value, crypto)) static_cast<std::vector<CryptoAttr> *>(arg)->push_back(crypto);
    return false;
}

}  // namespace

// Values are clamped to the range of int before they are counted. The first sample sets both min
// and max, whatever those held before: 4, 10, 7 gives min 4, max 10, last 7 and a mean of 7.
void Measure::add(int64_t value) {
    int v = int(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
    if (n == 0 || v < min) min = v;
    if (n == 0 || v > max) max = v;
    last = v;
    sum += v;
    ++n;
}

pj::MathStat Measure::stat() const {
    pj::MathStat s;
    s.n = n;
    s.min = min;
    s.max = max;
    s.last = last;
    s.mean = n ? int(sum / n) : 0;
    return s;
}

AudioStream::AudioStream(EndpointCore &endpoint, CallMediaEvents &events, const MediaSettings &settings, int callId)
    : endpoint_(endpoint), events_(events), settings_(settings), callId_(callId) {
    tmr_init(&turnTimer_);
    // comps_[0] is RTP and comps_[1] is RTCP, with the ids 1 and 2 that ICE gives them. The
    // addresses start as AF_UNSPEC, so the sa_isset() tests fail until a real address is stored.
    for (unsigned i = 0; i < 2; ++i) {
        comps_[i].stream = this;
        comps_[i].id = i + 1;
        sa_init(&comps_[i].relay, AF_UNSPEC);
        sa_init(&comps_[i].remote, AF_UNSPEC);
    }
    sa_init(&lastSource_, AF_UNSPEC);
    auresamp_init(&up_);
    auresamp_init(&down_);
}

AudioStream::~AudioStream() {
    // Leaving the bridge comes first, while the codec and the sockets that its frames use still
    // exist.
    stop();
    tmr_cancel(&turnTimer_);
    for (Component &comp : comps_) {
        // mem_deref() returns null, so each assignment in this function also clears the pointer.
        // Helpers and connections go before rtp_, which owns the sockets they sit on.
        releaseKeys(comp);
        comp.dtlsConn = static_cast<tls_conn *>(mem_deref(comp.dtlsConn));
        comp.dtlsSock = static_cast<dtls_sock *>(mem_deref(comp.dtlsSock));
        comp.relayHelper = static_cast<udp_helper *>(mem_deref(comp.relayHelper));
        comp.turn = static_cast<turnc *>(mem_deref(comp.turn));
    }
    icem_ = static_cast<icem *>(mem_deref(icem_));
    // Only forgotten here: the media line belongs to sdp_ and is released with it.
    media_ = nullptr;
    sdp_ = static_cast<sdp_session *>(mem_deref(sdp_));
    rtp_ = static_cast<struct rtp_sock *>(mem_deref(rtp_));
    closeCodec();
}

//------------------------------------------------------------------------------
// Local transport.

pj_status_t AudioStream::openSockets() {
    // prepare(), localSdp() and applyRemote() all come through here; once the sockets exist the
    // call does nothing.
    if (rtp_) return PJ_SUCCESS;
    if (sa_set_str(&local_, settings_.localAddress.c_str(), 0) != 0) {
        logf(kLogError, kSender, "media address \"%s\" is not an address", settings_.localAddress.c_str());
        return PJ_EINVAL;
    }
    // local_ stays the address that our descriptions name, while the sockets bind to boundAddress
    // when one is set.
    sa bind = local_;
    if (!settings_.boundAddress.empty() && sa_set_str(&bind, settings_.boundAddress.c_str(), 0) != 0) return PJ_EINVAL;
    // A configured port of 4000 gives the range 4000 to 5000. From 65000 the upper end is held at
    // 65534, which also keeps the value within 16 bits.
    uint16_t low = settings_.rtpPort ? uint16_t(settings_.rtpPort) : kRtpPortMin;
    uint16_t high = settings_.rtpPort ? uint16_t(std::min<unsigned>(settings_.rtpPort + 1000u, 65534u)) : kRtpPortMax;
    int err = rtp_listen(&rtp_, IPPROTO_UDP, &bind, low, high, true, onRtp, onRtcp, this);
    if (err) {
        logf(kLogError, kSender, "RTP socket: %s", strerror(err));
        return statusOfErrno(err);
    }
    comps_[0].sock = static_cast<udp_sock *>(rtp_sock(rtp_));
    comps_[1].sock = static_cast<udp_sock *>(rtcp_sock(rtp_));
    // The port that was really bound goes into local_ before the SDP session copies the address.
    // RTCP uses the next port, which other methods work out as this one plus 1.
    sa_set_port(&local_, sa_port(rtp_local(rtp_)));
    err = sdp_session_alloc(&sdp_, &local_);
    if (!err) {
        const char *proto = kProtoAvp;
        // Mandatory SRTP names a secure transport in the media line. With optional SRTP the line
        // stays RTP/AVP and the keys appear as attributes beside it.
        if (settings_.srtpUse == PJMEDIA_SRTP_MANDATORY) proto = settings_.preferDtls ? kProtoDtls : kProtoSavp;
        err = sdp_media_add(&media_, sdp_, sdp_media_audio, sa_port(&local_), proto);
        if (!err && settings_.srtpUse != PJMEDIA_SRTP_DISABLED) {
            // Offers in the other transports are taken too.
            if (settings_.srtpUse == PJMEDIA_SRTP_MANDATORY) sdp_media_set_alt_protos(media_, 2, kProtoSavp, kProtoDtls);
            else sdp_media_set_alt_protos(media_, 3, kProtoAvp, kProtoSavp, kProtoDtls);
        }
    }
    MediaEngine &engine = *endpoint_.media;
    if (!err && engine.opusEnabled()) {
        const pjmedia_codec_opus_config &oc = engine.opusConfig;
        char fmtp[160];
        snprintf(fmtp, sizeof fmtp, "maxplaybackrate=%u;sprop-maxcapturerate=%u;maxaveragebitrate=%u;useinbandfec=1",
                 oc.sample_rate, oc.sample_rate, oc.bit_rate);
        // Opus is described as 48000 Hz with two channels whatever the encoder really uses, as its
        // RTP format requires.
        err = sdp_format_add(nullptr, media_, false, std::to_string(kOpusPt).c_str(), "opus", kOpusClock, 2, nullptr,
                             nullptr, nullptr, false, "%s", fmtp);
    }
    if (!err) {
        // Events 0 to 15 are the digits 0-9, *, # and A-D. They are described at 48000 Hz and
        // again at 8000 Hz, for peers that know only the older clock.
        err = sdp_format_add(nullptr, media_, false, std::to_string(kTe48Pt).c_str(), telev_rtpfmt, 48000, 1, nullptr,
                             nullptr, nullptr, false, "0-15");
    }
    if (!err) {
        err = sdp_format_add(nullptr, media_, false, std::to_string(kTe8Pt).c_str(), telev_rtpfmt, 8000, 1, nullptr,
                             nullptr, nullptr, false, "0-15");
    }
    if (err) {
        logf(kLogError, kSender, "SDP set-up failed: %s", strerror(err));
        return statusOfErrno(err);
    }
    if (settings_.srtpUse != PJMEDIA_SRTP_DISABLED) {
        for (unsigned tag = 1; tag <= 2; ++tag) {
            CryptoAttr crypto;
            crypto.tag = tag;
            crypto.suite = tag == 1 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32";
            // 16 bytes of master key and 14 of salt, the length both AES-128 suites use. The tags
            // 1 and 2 let chooseKeying() find the key that an answer picked.
            crypto.keySalt.resize(30);
            rand_bytes(crypto.keySalt.data(), crypto.keySalt.size());
            localCryptos_.push_back(crypto);
        }
        struct tls *dtls = engine.dtlsContext();
        for (Component &comp : comps_) {
            if (dtls && comp.sock) {
                // The listener is opened before the keying is known; onDtlsConnect() ignores
                // connections until DTLS has been chosen with us as the server. A failure is
                // logged and the set-up goes on.
                int e = dtls_listen(&comp.dtlsSock, nullptr, comp.sock, 4, kLayerDtls, onDtlsConnect, &comp);
                if (e) logf(kLogWarn, kSender, "DTLS listener: %s", strerror(e));
            }
        }
    }
    // Comes last because the candidates need the sockets and the final port in local_.
    if (settings_.ice) setUpIce();
    logf(kLogInfo, kSender, "call %d media on %s", callId_, addressText(local_).c_str());
    return PJ_SUCCESS;
}

void AudioStream::setUpIce() {
    // The sizes include the terminating zero: 8 and 24 characters, above the minimum of 4 and 22
    // that ICE sets.
    char ufrag[9] = {0}, pwd[25] = {0};
    rand_str(ufrag, sizeof ufrag);
    rand_str(pwd, sizeof pwd);
    iceUfrag_ = ufrag;
    icePwd_ = pwd;
    // The controlling role is provisional. start() sets the real one once it is known which side
    // made the offer.
    int err = icem_alloc(&icem_, ICE_MODE_FULL, ICE_ROLE_CONTROLLING, IPPROTO_UDP, kLayerIce, rand_u64(),
                         iceUfrag_.c_str(), icePwd_.c_str(), onIceCheck, this);
    if (err) {
        logf(kLogError, kSender, "ICE: %s", strerror(err));
        icem_ = nullptr;
        // With icem_ null the stream carries on without ICE: addLocalAttributes() describes no
        // candidates and prepare() skips TURN.
        return;
    }
    icem_set_name(icem_, "audio");
    const int32_t rto = property_get_int32(kIceCheckRtoProperty, 0);
    if (rto > 0) {
        // The current settings are copied first so that rto is the only one that changes.
        ice_conf conf = *icem_conf(icem_);
        conf.rto = uint32_t(rto);
        icem_set_conf(icem_, &conf);
    }
    for (Component &comp : comps_) {
        // With RTCP multiplexing asked for, only the RTP component is
        // checked (libre's ICE cannot drop one once the answer comes).
        if (!comp.sock || (comp.id == 2 && settings_.rtcpMux)) continue;
        icem_comp_add(icem_, comp.id, comp.sock);
        // With RTP on port 4000 the host candidate of component 2 is port 4001.
        sa host = local_;
        sa_set_port(&host, comp.id == 1 ? sa_port(&local_) : uint16_t(sa_port(&local_) + 1));
        // The host candidate is the base of a relay candidate; with no host
        // candidates wanted it is not offered (see addLocalAttributes).
        icem_cand_add(icem_, comp.id, 0xffff, "eth", &host);
    }
}

// `ready` can run before this returns, when no relay is wanted or when the allocations were
// refused at once. If the sockets cannot be opened, the status is returned and `ready` is not
// called.
pj_status_t AudioStream::prepare(std::function<void(pj_status_t)> ready) {
    readyCallback_ = std::move(ready);
    pj_status_t status = openSockets();
    if (status != PJ_SUCCESS) return status;
    bool turn = icem_ && settings_.turn && !settings_.turnServer.empty();
    if (!turn) {
        finishPrepare(PJ_SUCCESS);
        return PJ_SUCCESS;
    }
    // A component that needs no relay is marked done, so the test below and the one in onTurn()
    // wait only for real requests.
    for (Component &comp : comps_) {
        if (comp.sock && (comp.id == 1 || !settings_.rtcpMux)) startTurn(comp);
        else comp.turnDone = true;
    }
    // A refusal may have come at once.
    bool allDone = true;
    for (const Component &comp : comps_) allDone = allDone && comp.turnDone;
    if (allDone) {
        finishPrepare(PJ_SUCCESS);
        return PJ_SUCCESS;
    }
    // Bounds the wait to 5 seconds, after which onTurnTimeout() finishes without a relay.
    tmr_start(&turnTimer_, kTurnWaitMs, onTurnTimeout, this);
    return PJ_SUCCESS;
}

void AudioStream::finishPrepare(pj_status_t status) {
    // The last TURN answer, the timer and the direct paths in prepare() all end here; the flag
    // lets the first one through and ignores the others.
    if (ready_) return;
    ready_ = true;
    tmr_cancel(&turnTimer_);
    if (readyCallback_) {
        // Moved out and cleared before the call, so the member is already empty whatever the
        // callback does with the stream.
        auto callback = std::move(readyCallback_);
        readyCallback_ = nullptr;
        callback(status);
    }
}

void AudioStream::startTurn(Component &comp) {
    sa server;
    std::string text = settings_.turnServer;
    // Tried in order: an address with a port, then a bare address with the standard port 3478,
    // then a host name.
    if (sa_decode(&server, text.c_str(), text.size()) != 0 && sa_set_str(&server, text.c_str(), 3478) != 0) {
        // A host name: the address is looked up by the operating system.
        std::string host = text.substr(0, text.rfind(':'));
        // "relay:5000" gives the name "relay" and port 5000. Without a colon the whole text is the
        // name and the port is 3478.
        uint16_t port = text.find(':') != std::string::npos ? uint16_t(atoi(text.substr(text.rfind(':') + 1).c_str())) : 3478;
        struct addrinfo hints, *found = nullptr;
        memset(&hints, 0, sizeof hints);
        // Only addresses of our own family are asked for, since the socket that talks to the
        // server has that family.
        hints.ai_family = sa_af(&local_);
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
            logf(kLogError, kSender, "TURN server %s not found", text.c_str());
            comp.turnDone = true;
            return;
        }
        // The first result is copied into `server` before the list that holds it is freed.
        sa_set_sa(&server, found->ai_addr);
        sa_set_port(&server, port);
        freeaddrinfo(found);
    }
    int err = turnc_alloc(&comp.turn, nullptr, IPPROTO_UDP, comp.sock, kLayerTurn, &server, settings_.turnUser.c_str(),
                          settings_.turnPassword.c_str(), TURN_DEFAULT_LIFETIME, onTurn, &comp);
    if (err) {
        logf(kLogError, kSender, "TURN allocation on %s failed: %s", addressText(server).c_str(), strerror(err));
        comp.turn = nullptr;
        // Counts a refused request as answered, otherwise prepare() would wait for the timer.
        comp.turnDone = true;
    }
}

void AudioStream::onTurn(int err, uint16_t scode, const char *reason, const struct sa *relay, const struct sa *mapped,
                         const struct stun_msg *msg, void *arg) {
    auto *comp = static_cast<Component *>(arg);
    AudioStream *self = comp->stream;
    // The same test drops an answer that arrives after onTurnTimeout() has marked the component
    // done.
    if (comp->turnDone) return;  // a refresh
    comp->turnDone = true;
    if (err || scode || !relay) {
        logf(kLogWarn, kSender, "TURN allocation failed: %d %s", scode, reason ? reason : strerror(err));
    } else {
        comp->relay = *relay;
        sa host = self->local_;
        if (comp->id == 2) sa_set_port(&host, uint16_t(sa_port(&self->local_) + 1));
        // A relay candidate is tied to the host candidate of its component, so that one has to be
        // in the list still. dropHostCandidates() therefore runs only after the relay was added.
        ice_cand *base = icem_cand_find(icem_lcandl(self->icem_), comp->id, &host);
        icem_lcand_add(self->icem_, base ? icem_lcand_base(base) : nullptr, ICE_CAND_TYPE_RELAY, relay);
        // ICE needs the client to open a channel later, when iceDone() calls icem_add_chan().
        icem_set_turn_client(self->icem_, comp->id, comp->turn);
        if (self->settings_.iceMaxHostCands == 0) self->dropHostCandidates(comp->id);
        logf(kLogInfo, kSender, "TURN relay %s for component %u", addressText(*relay).c_str(), comp->id);
    }
    for (const Component &other : self->comps_) {
        // Another component is still waiting; its own answer, or the timer, will finish the
        // preparation.
        if (other.sock && !other.turnDone) return;
    }
    self->finishPrepare(PJ_SUCCESS);
}

void AudioStream::dropHostCandidates(unsigned compid) {
    // Without host candidates only the relay is checked: the host one was
    // the relay's base and leaves the list now.
    le *e = list_head(icem_lcandl(icem_));
    while (e) {
        // Read before the element may be unlinked and released below.
        le *next = e->next;
        auto *cand = static_cast<ice_cand *>(e->data);
        sa host = local_;
        if (compid == 2) sa_set_port(&host, uint16_t(sa_port(&local_) + 1));
        // The lookup by address ties the match to this component. The other component's host
        // candidate stays, because its relay may still need it as a base.
        if (icem_cand_type(cand) == ICE_CAND_TYPE_HOST && icem_cand_find(icem_lcandl(icem_), compid, &host) == cand) {
            list_unlink(e);
            mem_deref(cand);
        }
        e = next;
    }
}

void AudioStream::allowRemoteCandidates() {
    // The relay lets through only the peers it has a permission for.
    for (Component &comp : comps_) {
        if (!comp.turn) continue;
        for (le *e = list_head(icem_rcandl(icem_)); e; e = e->next) {
            auto *cand = static_cast<ice_cand *>(e->data);
            const sa *addr = icem_lcand_addr(cand);
            if (addr) turnc_add_perm(comp.turn, addr, nullptr, nullptr);
        }
    }
}

void AudioStream::relayToPeer() {
    for (Component &comp : comps_) {
        // Needs both a relay of ours and a known address of the peer; a component that lacks
        // either is left to send directly.
        if (!comp.turn || !sa_isset(&comp.relay, SA_ALL) || !sa_isset(&comp.remote, SA_ALL)) continue;
        turnc_add_perm(comp.turn, &comp.remote, nullptr, nullptr);
        udp_register_helper(&comp.relayHelper, comp.sock, kLayerRelay, relaySend, nullptr, &comp);
        // Media waits for the channel: sent before it, it would go around
        // the relay.
        turnc_add_chan(comp.turn, &comp.remote, onChannel, this);
        // From here canSend() also waits for relayReady_, which onChannel() sets.
        relayed_ = true;
    }
}

// Returning true with *err 0 swallows the packet while the sender sees success; false passes it to
// the next layer. Packets for other destinations pass even before the channel is there, among them
// the requests to the TURN server that open it.
bool AudioStream::relaySend(int *err, struct sa *dst, struct mbuf *mb, void *arg) {
    auto *comp = static_cast<Component *>(arg);
    if (!comp->turn || comp->stream->relayReady_ || !sa_cmp(dst, &comp->remote, SA_ALL)) return false;
    // Until the relay has its channel, nothing to the peer goes around it;
    // after, libre's TURN layer below frames what goes to the peer.
    *err = 0;
    return true;
}

void AudioStream::onChannel(void *arg) {
    auto *self = static_cast<AudioStream *>(arg);
    self->relayReady_ = true;
    logf(kLogInfo, kSender, "call %d media goes through the TURN relay", self->callId_);
}

void AudioStream::onTurnTimeout(void *arg) {
    auto *self = static_cast<AudioStream *>(arg);
    logf(kLogWarn, kSender, "TURN server gave no relay in time; going on without");
    // Marking the components done makes onTurn() ignore late answers, so no candidate is added
    // after the description may have gone out.
    for (Component &comp : self->comps_) comp.turnDone = true;
    self->finishPrepare(PJ_SUCCESS);
}

//------------------------------------------------------------------------------
// Descriptions.

void AudioStream::addLocalAttributes() {
    sdp_media_set_lattr(media_, true, sdp_attr_ptime, "%u", endpoint_.media->bridge().ptimeMs());
    // This runs for every description we write, so attributes of an earlier one are removed before
    // the current ones are set.
    sdp_media_del_lattr(media_, "rtcp-mux");
    // The first offer proposes multiplexing. Once the peer has spoken, the attribute stays only if
    // both sides wanted it.
    if (settings_.rtcpMux && (!haveRemote_ || mux_)) sdp_media_set_lattr(media_, true, "rtcp-mux", nullptr);
    sdp_media_del_lattr(media_, "crypto");
    sdp_media_del_lattr(media_, "fingerprint");
    sdp_media_del_lattr(media_, "setup");
    if (settings_.srtpUse != PJMEDIA_SRTP_DISABLED) {
        // For a first offer, mandatory SRTP with preferDtls offers DTLS alone, mandatory without
        // it offers SDES alone, and optional offers both. After a remote description only the
        // keying already chosen is repeated.
        bool offerSdes = !haveRemote_ ? !(settings_.srtpUse == PJMEDIA_SRTP_MANDATORY && settings_.preferDtls)
                                      : keying_ == Keying::Sdes;
        bool offerDtls = !haveRemote_ ? (settings_.preferDtls || settings_.srtpUse == PJMEDIA_SRTP_OPTIONAL)
                                      : keying_ == Keying::Dtls;
        if (offerSdes) {
            if (haveRemote_) {
                // One line with the agreed tag and suite and our own key; the first offer lists
                // both local keys instead.
                sdp_media_set_lattr(media_, false, "crypto", "%s", formatCrypto(chosenCrypto_).c_str());
            } else {
                for (const CryptoAttr &crypto : localCryptos_) {
                    sdp_media_set_lattr(media_, false, "crypto", "%s", formatCrypto(crypto).c_str());
                }
            }
        }
        std::string fingerprint = endpoint_.media->dtlsFingerprint();
        if (offerDtls && !fingerprint.empty()) {
            sdp_media_set_lattr(media_, true, "fingerprint", "%s", fingerprint.c_str());
            // "actpass" leaves the choice to the answering side. Afterwards the value follows
            // dtlsClient_: "active" means that we connect.
            const char *setup = !haveRemote_ ? "actpass" : dtlsClient_ ? "active" : "passive";
            sdp_media_set_lattr(media_, true, "setup", "%s", setup);
        }
    }
    if (icem_) {
        sdp_media_set_lattr(media_, true, ice_attr_ufrag, "%s", iceUfrag_.c_str());
        sdp_media_set_lattr(media_, true, ice_attr_pwd, "%s", icePwd_.c_str());
        sdp_media_del_lattr(media_, ice_attr_cand);
        bool hostsWanted = settings_.iceMaxHostCands != 0;
        const sa *relayDefault = nullptr;
        for (le *e = list_head(icem_lcandl(icem_)); e; e = e->next) {
            auto *cand = static_cast<ice_cand *>(e->data);
            bool isHost = icem_cand_type(cand) == ICE_CAND_TYPE_HOST;
            if (isHost && !hostsWanted) continue;
            // Remembers the first candidate that is not a host one; it stands in for our address
            // below when hosts are left out.
            if (!isHost && !relayDefault) relayDefault = icem_lcand_addr(cand);
            sdp_media_set_lattr(media_, false, ice_attr_cand, "%H", ice_cand_encode, cand);
        }
        // Without host candidates the relay is the default address.
        if (!hostsWanted && relayDefault) {
            sdp_media_set_laddr(media_, relayDefault);
            sdp_media_set_lport(media_, sa_port(relayDefault));
            sdp_media_set_laddr_rtcp(media_, relayDefault);
            sdp_media_set_lport_rtcp(media_, sa_port(relayDefault));
        }
    }
}

std::string AudioStream::localSdp() {
    if (openSockets() != PJ_SUCCESS || !sdp_) return "";
    addLocalAttributes();
    mbuf *mb = nullptr;
    // The last argument says whether this is an offer, which here means that no remote description
    // has been taken yet.
    if (sdp_encode(&mb, sdp_, !haveRemote_) != 0 || !mb) return "";
    std::string text(reinterpret_cast<const char *>(mb->buf), mb->end);
    mem_deref(mb);
    // The media stack's own session name, which peers recognise.
    size_t at = text.find("\r\ns=-\r\n");
    // 7 is the length of the searched text. It includes both line ends, so only a complete "s=-"
    // line matches, and the replacement puts the line ends back.
    if (at != std::string::npos) text.replace(at, 7, "\r\ns=pjmedia\r\n");
    return text;
}

pj_status_t AudioStream::applyRemote(const std::string &sdpText, bool offer, std::string &why) {
    pj_status_t status = openSockets();
    if (status != PJ_SUCCESS) {
        why = "media transport could not be opened";
        return status;
    }
    // The same description again, as in a repeated message, changes nothing: keys, addresses and
    // ICE state stay as they are.
    if (negotiated_ && sdpText == lastRemoteSdp_) return PJ_SUCCESS;
    // The first exchange settles who offered, and start() derives the ICE role from it. Later
    // offers in either direction do not change it.
    if (!haveRemote_) offerer_ = !offer;
    mbuf *mb = mbuf_alloc(sdpText.size() + 1);
    if (!mb) return PJ_ENOMEM;
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(sdpText.data()), sdpText.size());
    // Writing moved the position to the end; the decoder reads from the position.
    mb->pos = 0;
    int err = sdp_decode(sdp_, mb, offer);
    mem_deref(mb);
    if (err) {
        why = "the session description does not parse";
        return PJMEDIA_SDP_EINSDP;
    }
    // Port 0 is how SDP refuses a stream, so it is handled like a description without a usable
    // address.
    if (sdp_media_rport(media_) == 0 || !sdp_media_raddr(media_) || !sa_isset(sdp_media_raddr(media_), SA_ADDR)) {
        why = "no audio stream offered";
        return PJMEDIA_SDPNEG_ENOMEDIA;
    }
    const sdp_format *opus = sdp_media_rformat(media_, "opus");
    if (!opus) {
        why = "no common codec";
        return PJMEDIA_SDPNEG_ENOMEDIA;
    }
    // Decided before the fields below are stored: a refusal leaves the payload types, the remote
    // addresses and negotiated_ as they were.
    status = chooseKeying(sdpText, offer, why);
    if (status != PJ_SUCCESS) return status;
    remoteOpusPt_ = opus->pt;
    opusPt_ = opus->pt;
    tePt_ = -1;
    // Telephone events at Opus's own 48000 Hz clock are preferred, then those at 8000 Hz. If the
    // peer takes neither, tePt_ stays -1 and dialDtmf() refuses.
    const sdp_format *te = sdp_media_format(media_, false, nullptr, -1, telev_rtpfmt, 48000, -1);
    if (!te || !te->sup) te = sdp_media_format(media_, false, nullptr, -1, telev_rtpfmt, 8000, -1);
    if (te && te->sup) {
        tePt_ = te->pt;
        teRate_ = te->srate;
    }
    remoteSessionName_ = sdpSessionName(sdpText);
    comps_[0].remote = *sdp_media_raddr(media_);
    mux_ = settings_.rtcpMux && sdp_media_rattr(media_, "rtcp-mux") != nullptr;
    // With multiplexing RTCP goes to the RTP address; otherwise the peer's separate RTCP address
    // is read.
    if (mux_) comps_[1].remote = comps_[0].remote;
    else sdp_media_raddr_rtcp(media_, &comps_[1].remote);
    // The peer's ICE attributes are handed over once. Later descriptions find iceRemote_ set and
    // do not feed the checks again.
    if (icem_ && !iceRemote_) {
        bool remoteIce = sdp_media_rattr(media_, ice_attr_ufrag) || sdp_session_rattr(sdp_, ice_attr_ufrag);
        if (remoteIce) {
            iceRemote_ = true;
            // The user name, password and candidates may stand at session or media level, so both
            // are read, the media level last.
            sdp_session_rattr_apply(sdp_, nullptr, sessionIceAttr, icem_);
            sdp_media_rattr_apply(media_, nullptr, mediaIceAttr, icem_);
        }
    }
    negotiated_ = true;
    haveRemote_ = true;
    lastRemoteSdp_ = sdpText;
    logf(kLogInfo, kSender, "call %d media: opus/%d, events %d/%u, to %s%s%s", callId_, opusPt_, tePt_, teRate_,
         addressText(comps_[0].remote).c_str(), mux_ ? ", rtcp-mux" : "",
         keying_ == Keying::Dtls ? ", DTLS-SRTP" : keying_ == Keying::Sdes ? ", SRTP" : "");
    return PJ_SUCCESS;
}

// Picks DTLS, SDES or no SRTP from what the peer described and what the settings allow. keying_
// changes only on success; on refusal `why` gets the reason. In an offer the transport name weighs
// in, while an answer is matched against what we sent.
pj_status_t AudioStream::chooseKeying(const std::string &sdpText, bool offer, std::string &why) {
    std::string proto = remoteAudioProto(sdpText);
    bool remoteSavp = proto == kProtoSavp || proto == kProtoDtls;
    bool remoteDtlsProto = proto.find("TLS") != std::string::npos;
    if (settings_.srtpUse == PJMEDIA_SRTP_DISABLED) {
        if (remoteSavp) {
            why = "the remote side wants SRTP, which is off";
            return PJMEDIA_SDPNEG_ENOMEDIA;
        }
        keying_ = Keying::None;
        return PJ_SUCCESS;
    }
    if (negotiated_ && keying_ != Keying::None) return PJ_SUCCESS;  // a later offer keeps the keys
    // DTLS: a fingerprint and a setup role.
    std::string hash;
    std::vector<uint8_t> digest;
    const char *fingerprint = sdp_media_session_rattr(media_, sdp_, "fingerprint");
    // An RTP/SAVP offer does not count as DTLS even with a fingerprint, whereas RTP/AVP or a TLS
    // transport does. For an answer the transport is not looked at. Our own certificate must also
    // have a fingerprint to give back.
    bool dtlsPossible = fingerprint && parseFingerprint(fingerprint, hash, digest) &&
                        !endpoint_.media->dtlsFingerprint().empty() && (remoteDtlsProto || !offer || !remoteSavp);
    // SDES: the remote keys.
    std::vector<CryptoAttr> remote;
    sdp_media_rattr_apply(media_, "crypto", cryptoAttr, &remote);
    Keying chosen = Keying::None;
    CryptoAttr theirs;
    if (offer) {
        // An RTP/AVP offer with both a fingerprint and crypto lines gives DTLS when preferDtls is
        // set, and otherwise SDES with the first usable crypto line.
        if (dtlsPossible && (remoteDtlsProto || remote.empty() || settings_.preferDtls)) chosen = Keying::Dtls;
        else if (!remote.empty() && !remoteDtlsProto) {
            chosen = Keying::Sdes;
            theirs = remote.front();
        }
    } else {
        if (dtlsPossible) chosen = Keying::Dtls;
        for (const CryptoAttr &answer : remote) {
            if (chosen != Keying::None) break;
            for (const CryptoAttr &mine : localCryptos_) {
                // Tag and suite must both match a line we offered. An answer with tag 2 and the
                // 32-bit suite selects our second key; tag 2 with the 80-bit suite selects
                // nothing.
                if (mine.tag == answer.tag && mine.suite == answer.suite) {
                    chosen = Keying::Sdes;
                    theirs = answer;
                    chosenCrypto_ = mine;
                }
            }
        }
    }
    if (chosen == Keying::None) {
        // Without a common method the call goes on unencrypted only if SRTP is optional here and
        // the peer's transport did not ask for it.
        if (settings_.srtpUse == PJMEDIA_SRTP_MANDATORY || remoteSavp) {
            why = "no media protection both sides take";
            return PJSIP_ESESSIONINSECURE;
        }
        keying_ = Keying::None;
        return PJ_SUCCESS;
    }
    keying_ = chosen;
    if (chosen == Keying::Sdes) {
        if (offer) {
            // Our key for the suite the offer's first usable line names.
            chosenCrypto_ = theirs;
            chosenCrypto_.keySalt.resize(theirs.keySalt.size());
            rand_bytes(chosenCrypto_.keySalt.data(), chosenCrypto_.keySalt.size());
        }
        remoteCrypto_ = theirs;  // keys are made when the stream starts
        return PJ_SUCCESS;
    }
    remoteFingerprint_ = digest;
    remoteFingerprintHash_ = hash;
    const char *setup = sdp_media_rattr(media_, "setup");
    // Without the attribute the other side is active (RFC 4145).
    std::string role = setup ? lowerCase(setup) : "active";
    // An offer of "actpass" makes us the client, and we answer "active". When we offered, the
    // answer "passive" makes us the client, while "active" leaves us waiting in onDtlsConnect().
    if (offer) dtlsClient_ = role != "active";  // actpass or passive: we connect
    else dtlsClient_ = role == "passive";
    return PJ_SUCCESS;
}

void AudioStream::releaseKeys(Component &comp) {
    // The helper goes first because srtpSend() and srtpRecv() use the two contexts released after
    // it.
    comp.srtpHelper = static_cast<udp_helper *>(mem_deref(comp.srtpHelper));
    comp.tx = static_cast<srtp *>(mem_deref(comp.tx));
    comp.rx = static_cast<srtp *>(mem_deref(comp.rx));
}

// Also true when no keying was agreed, so it means that nothing is left to wait for, not that the
// media is encrypted.
bool AudioStream::secured() const { return keying_ == Keying::None || keysReady_; }

// Each condition is skipped when its feature is unused: without checks iceRunning_ is false, and
// without the peer relay relayed_ is false. The audio and the DTMF events both go through this
// test in putFrame().
bool AudioStream::canSend() const {
    return started_ && secured() && (!iceRunning_ || iceOk_) && (!relayed_ || relayReady_) &&
           sa_isset(&comps_[0].remote, SA_ALL);
}

//------------------------------------------------------------------------------
// Start and stop.

void AudioStream::start() {
    // applyRemote() must have succeeded first, since it supplies the addresses, payload types and
    // keying used below.
    if (!negotiated_) return;
    if (started_) return;
    openCodec();
    if (keying_ != Keying::None) {
        for (Component &comp : comps_) {
            if (!comp.sock || (comp.id == 2 && mux_)) continue;
            // Registered even before keys exist: until then srtpSend() swallows outgoing media and
            // srtpRecv() drops what comes in.
            udp_register_helper(&comp.srtpHelper, comp.sock, kLayerSrtp, srtpSend, srtpRecv, &comp);
        }
    }
    if (keying_ == Keying::Sdes) {
        const CryptoAttr &rx = remoteCrypto_;
        for (Component &comp : comps_) {
            if (!comp.sock || (comp.id == 2 && mux_)) continue;
            // With SDES each side names the key it sends with, so tx takes ours and rx takes the
            // peer's. Both components use the same pair.
            int e1 = srtp_alloc(&comp.tx, suiteOf(chosenCrypto_.suite), chosenCrypto_.keySalt.data(),
                                chosenCrypto_.keySalt.size(), 0);
            int e2 = srtp_alloc(&comp.rx, suiteOf(rx.suite), rx.keySalt.data(), rx.keySalt.size(), 0);
            if (e1 || e2) logf(kLogError, kSender, "SRTP keys could not be set");
        }
        keysReady_ = true;
    }
    rtcp_enable_mux(rtp_, mux_);
    if (iceRemote_ && icem_) {
        // Permissions are requested before the checks start, because the relay discards what it
        // gets from peers without one.
        allowRemoteCandidates();
        // The side that made the first offer controls which pair is used, replacing the
        // provisional role from setUpIce().
        icem_set_role(icem_, offerer_ ? ICE_ROLE_CONTROLLING : ICE_ROLE_CONTROLLED);
        int err = icem_conncheck_start(icem_);
        if (err) {
            logf(kLogError, kSender, "ICE checks could not start: %s", strerror(err));
            // Runs the normal failure path, so the application gets the same event as when the
            // checks fail later.
            iceDone(err);
        } else {
            iceRunning_ = true;
        }
    } else {
        // A peer without ICE: no checks run, and ICE lets go of the
        // sockets. It talks to our default candidate: when that is the
        // relay, our media goes through it too.
        if (icem_) {
            icem_ = static_cast<icem *>(mem_deref(icem_));
            if (settings_.iceMaxHostCands == 0) relayToPeer();
        }
        // Without ICE the address from the description is final and the handshake can begin; with
        // ICE it waits for iceDone().
        if (keying_ == Keying::Dtls) startDtls();
        rtcp_start(rtp_, "pjsipx", &comps_[mux_ ? 0 : 1].remote);
    }
    // Joined after openCodec(), which sets the rates and frame time that the frame methods
    // calculate with.
    portId_ = endpoint_.media->bridge().add(this);
    started_ = true;
    startUs_ = nowUs();
    events_.onMediaTransportState(PJSUA_MED_TP_RUNNING, PJ_SUCCESS);
}

// Takes the stream off the bridge and forgets unsent digits. Sockets, keys and codec stay until
// the destructor.
void AudioStream::stop() {
    if (!started_) return;
    // Cleared first, so putFrame(), getFrame() and handleRtp() return at once from here on.
    started_ = false;
    if (portId_ >= 0) endpoint_.media->bridge().remove(portId_);
    portId_ = -1;
    if (icem_ && iceRunning_ && !iceDone_) icem_conncheck_stop(icem_, ECANCELED);
    dtmfQueue_.clear();
    dtmfCurrent_ = -1;
}

void AudioStream::iceDone(int err) {
    // The result counts once; a further report would start DTLS and RTCP again and repeat the
    // event.
    if (iceDone_) return;
    iceDone_ = true;
    iceOk_ = err == 0;
    if (iceOk_) {
        for (Component &comp : comps_) {
            if (!comp.sock || (comp.id == 2 && mux_)) continue;
            const ice_cand *rcand = icem_selected_rcand(icem_, comp.id);
            // The address that answered the checks replaces the one from the description, which
            // may not be reachable.
            if (rcand) comp.remote = *icem_lcand_addr(rcand);
            icem_add_chan(icem_, comp.id, &comp.remote);
        }
        // With multiplexing the loop skips component 2, so it takes over the address found for
        // RTP.
        if (mux_) comps_[1].remote = comps_[0].remote;
        const ice_cand *l = icem_selected_lcand(icem_, 1);
        const ice_cand *r = icem_selected_rcand(icem_, 1);
        logf(kLogInfo, kSender, "call %d ICE done: %s -> %s (%s/%s)", callId_,
             l ? addressText(*icem_lcand_addr(l)).c_str() : "?", addressText(comps_[0].remote).c_str(),
             pj_ice_get_cand_type_name(candType(l)), pj_ice_get_cand_type_name(candType(r)));
        // The handshake had to wait for this point, as the peer's working address was not known
        // earlier.
        if (keying_ == Keying::Dtls) startDtls();
        rtcp_start(rtp_, "pjsipx", &comps_[mux_ ? 0 : 1].remote);
    } else {
        logf(kLogError, kSender, "call %d ICE failed: %s", callId_, strerror(err));
        char *state = nullptr;
        if (re_sdprintf(&state, "%H", icem_debug, icem_) == 0 && state) {
            logWrite(kLogDebug, kSender, state);
            mem_deref(state);
        }
    }
    // A failure is the application's to act on (the call stays).
    events_.onMediaIceComplete(iceOk_, iceOk_ ? PJ_SUCCESS : PJNATH_EICEFAILED);
}

void AudioStream::onIceCheck(int err, bool update, void *arg) {
    auto *self = static_cast<AudioStream *>(arg);
    self->iceDone(err);
}

//------------------------------------------------------------------------------
// DTLS-SRTP.

void AudioStream::startDtls() {
    struct tls *tls = endpoint_.media->dtlsContext();
    if (!tls) return;
    for (Component &comp : comps_) {
        // A component that already has a connection is left alone, and under multiplexing only the
        // RTP component needs one.
        if (!comp.sock || !comp.dtlsSock || (comp.id == 2 && mux_) || comp.dtlsConn) continue;
        if (!dtlsClient_) continue;  // the remote side connects
        int err = dtls_connect(&comp.dtlsConn, tls, comp.dtlsSock, &comp.remote, onDtlsEstablished, onDtlsReceive,
                               onDtlsClose, &comp);
        if (err) logf(kLogError, kSender, "DTLS connect: %s", strerror(err));
    }
}

void AudioStream::onDtlsConnect(const struct sa *peer, void *arg) {
    auto *comp = static_cast<Component *>(arg);
    AudioStream *self = comp->stream;
    // Accepted only when DTLS was negotiated with us as the server and the component has no
    // connection yet.
    if (self->keying_ != Keying::Dtls || self->dtlsClient_ || comp->dtlsConn) return;
    int err = dtls_accept(&comp->dtlsConn, self->endpoint_.media->dtlsContext(), comp->dtlsSock, onDtlsEstablished,
                          onDtlsReceive, onDtlsClose, comp);
    if (err) logf(kLogError, kSender, "DTLS accept from %s: %s", addressText(*peer).c_str(), strerror(err));
}

void AudioStream::onDtlsEstablished(void *arg) {
    auto *comp = static_cast<Component *>(arg);
    comp->stream->dtlsEstablished(*comp);
}

// Checks the peer's certificate against the description and only then turns the handshake's
// secrets into SRTP contexts. It runs per component; keysReady_ waits for the last one in use.
void AudioStream::dtlsEstablished(Component &comp) {
    uint8_t md[64] = {0};
    enum tls_fingerprint kind = remoteFingerprintHash_ == "sha-1" ? TLS_FINGERPRINT_SHA1 : TLS_FINGERPRINT_SHA256;
    size_t size = kind == TLS_FINGERPRINT_SHA1 ? 20 : 32;
    // The certificate is known only through the fingerprint in the description, so the digest must
    // match in length, 20 bytes for SHA-1 or 32 for SHA-256, and in content. On a mismatch no keys
    // are made and srtpSend() keeps swallowing media.
    if (tls_peer_fingerprint(comp.dtlsConn, kind, md, size) != 0 || remoteFingerprint_.size() != size ||
        memcmp(md, remoteFingerprint_.data(), size) != 0) {
        logf(kLogError, kSender, "call %d DTLS peer certificate %s does not match its fingerprint %s", callId_,
             formatFingerprint(remoteFingerprintHash_, md, size).c_str(),
             formatFingerprint(remoteFingerprintHash_, remoteFingerprint_.data(), remoteFingerprint_.size()).c_str());
        events_.onMediaFailed(PJSIP_ESESSIONINSECURE, "DTLS fingerprint mismatch");
        return;
    }
    enum srtp_suite suite;
    uint8_t clientKey[46], serverKey[46];
    int err = tls_srtp_keyinfo(comp.dtlsConn, &suite, clientKey, sizeof clientKey, serverKey, sizeof serverKey);
    if (err) {
        logf(kLogError, kSender, "call %d DTLS gave no SRTP keys: %s", callId_, strerror(err));
        events_.onMediaFailed(PJSIP_ESESSIONINSECURE, "DTLS-SRTP keys");
        return;
    }
    // The AES-256 suites use 32 bytes of key and 14 of salt, 46 in all; the others use 16 and 14,
    // so 30. The buffers above are sized for the larger case.
    size_t keyBytes = (suite == SRTP_AES_256_CM_HMAC_SHA1_32 || suite == SRTP_AES_256_CM_HMAC_SHA1_80) ? 46 : 30;
    // Also removes the helper that start() registered, so that the one registered below is the
    // only one on the socket.
    releaseKeys(comp);
    // Each side encrypts with the key of its own handshake role: as the client we send with the
    // client key and receive with the server key.
    const uint8_t *txKey = dtlsClient_ ? clientKey : serverKey;
    const uint8_t *rxKey = dtlsClient_ ? serverKey : clientKey;
    srtp_alloc(&comp.tx, suite, txKey, keyBytes, 0);
    srtp_alloc(&comp.rx, suite, rxKey, keyBytes, 0);
    udp_register_helper(&comp.srtpHelper, comp.sock, kLayerSrtp, srtpSend, srtpRecv, &comp);
    comp.dtlsUp = true;
    logf(kLogInfo, kSender, "call %d DTLS-SRTP up on component %u (%s)", callId_, comp.id, srtp_suite_name(suite));
    for (const Component &other : comps_) {
        // With separate RTCP, media waits for both handshakes; under multiplexing the RTP
        // component alone is enough.
        if (other.sock && !(other.id == 2 && mux_) && !other.dtlsUp) return;
    }
    keysReady_ = true;
}

void AudioStream::onDtlsReceive(struct mbuf *mb, void *arg) {}

void AudioStream::onDtlsClose(int err, void *arg) {
    auto *comp = static_cast<Component *>(arg);
    logf(kLogWarn, kSender, "DTLS on component %u closed: %s", comp->id, strerror(err));
    // Clearing the pointer lets onDtlsConnect() accept a new connection. The SRTP contexts already
    // made are left in place.
    comp->dtlsConn = static_cast<tls_conn *>(mem_deref(comp->dtlsConn));
}

// Encrypts in place on the way out. False sends the packet on to the layers below; true ends its
// journey here, with *err as the result that the sender sees.
bool AudioStream::srtpSend(int *err, struct sa *dst, struct mbuf *mb, void *arg) {
    auto *comp = static_cast<Component *>(arg);
    if (mbuf_get_left(mb) < 2) return false;
    uint8_t first = mbuf_buf(mb)[0];
    // RTP and RTCP carry version 2 in the top two bits, which puts the first byte between 128 and
    // 191. STUN and DTLS start with lower values and pass untouched.
    if (first < 128 || first > 191) return false;  // STUN, DTLS: not ours
    if (!comp->tx) {
        // No keys yet: nothing goes out in the clear.
        *err = 0;
        return true;
    }
    size_t start = mb->pos;
    // Component 2 carries nothing but RTCP; on component 1 the packet type decides, since
    // multiplexed RTCP goes out there too.
    int e = (comp->id == 2 || isRtcpPacket(mb)) ? srtcp_encrypt(comp->tx, mb) : srtp_encrypt(comp->tx, mb);
    mb->pos = start;
    if (e) {
        *err = e;
        return true;
    }
    return false;
}

// The reverse of srtpSend(): true drops the packet, while false hands it on, decrypted in place if
// it was RTP or RTCP.
bool AudioStream::srtpRecv(struct sa *src, struct mbuf *mb, void *arg) {
    auto *comp = static_cast<Component *>(arg);
    if (mbuf_get_left(mb) < 2) return true;
    uint8_t first = mbuf_buf(mb)[0];
    if (first < 128 || first > 191) return false;
    if (!comp->rx) return true;  // dropped until the keys are there
    size_t start = mb->pos;
    int e = (comp->id == 2 || isRtcpPacket(mb)) ? srtcp_decrypt(comp->rx, mb) : srtp_decrypt(comp->rx, mb);
    // Back to the start of the packet, because the RTP layer above reads the header itself.
    mb->pos = start;
    return e != 0;  // a packet that does not authenticate is dropped
}

//------------------------------------------------------------------------------
// Codec.

void AudioStream::openCodec() {
    MediaEngine &engine = *endpoint_.media;
    const pjmedia_codec_opus_config &oc = engine.opusConfig;
    opusRate_ = oc.sample_rate;
    opusChannels_ = oc.channel_cnt ? oc.channel_cnt : 1;
    bridgeRate_ = engine.bridge().clockRate();
    ptimeMs_ = engine.bridge().ptimeMs();
    int err = OPUS_OK;
    encoder_ = opus_encoder_create(int(opusRate_), int(opusChannels_), OPUS_APPLICATION_VOIP, &err);
    if (err != OPUS_OK) encoder_ = nullptr;
    if (encoder_) {
        opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(int(oc.bit_rate ? oc.bit_rate : 48000)));
        opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(int(oc.complexity)));
        opus_encoder_ctl(encoder_, OPUS_SET_VBR(oc.cbr ? 0 : 1));
        // Silence suppression needs both switches: Opus's own setting on, and the engine's noVad
        // off.
        opus_encoder_ctl(encoder_, OPUS_SET_DTX(engine.opusVad && !engine.config().noVad ? 1 : 0));
        opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(int(oc.packet_loss)));
        // Redundant data for lost packets costs bitrate, so it is sent only when some loss is
        // expected.
        opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(oc.packet_loss ? 1 : 0));
    }
    decoder_ = opus_decoder_create(int(opusRate_), int(opusChannels_), &err);
    if (err != OPUS_OK) decoder_ = nullptr;
    resampleUp_ = opusRate_ != bridgeRate_;
    resampleDown_ = resampleUp_;
    if (resampleUp_) {
        // Both resamplers work in mono: sendAudio() doubles the samples to two channels after
        // resampling, and getFrame() mixes them down before it.
        resampleUp_ = auresamp_setup(&up_, bridgeRate_, 1, opusRate_, 1) == 0;
        resampleDown_ = auresamp_setup(&down_, opusRate_, 1, bridgeRate_, 1) == 0;
    }
    const pj::MediaConfig &mc = engine.config();
    unsigned maxMs = mc.jbMax > 0 ? unsigned(mc.jbMax) : 500;
    // Milliseconds become frames: at 20 ms a jbMinPre of 60 gives 3 frames, 10 is raised to 1, and
    // an unset value means 2.
    unsigned minFrames = mc.jbMinPre > 0 ? std::max(1u, unsigned(mc.jbMinPre) / ptimeMs_) : 2;
    // An unset jbMax means 500 ms, or 25 frames of 20 ms. The maximum is kept at least one frame
    // above the minimum.
    jbufMax_ = std::max(minFrames + 1, maxMs / ptimeMs_);
    if (jbuf_alloc(&jbuf_, minFrames, jbufMax_) != 0) jbuf_ = nullptr;
    if (telev_alloc(&telev_, ptimeMs_) != 0) telev_ = nullptr;
    if (telev_) telev_set_srate(telev_, teRate_);
    // Not fatal: sendAudio() returns without an encoder, and getFrame() gives nothing without a
    // decoder or jitter buffer.
    if (!encoder_ || !decoder_ || !jbuf_) logf(kLogError, kSender, "call %d codec could not be opened", callId_);
}

void AudioStream::closeCodec() {
    if (encoder_) opus_encoder_destroy(encoder_);
    if (decoder_) opus_decoder_destroy(decoder_);
    encoder_ = nullptr;
    decoder_ = nullptr;
    jbuf_ = static_cast<jbuf *>(mem_deref(jbuf_));
    telev_ = static_cast<telev *>(mem_deref(telev_));
}

void AudioStream::putFrame(const int16_t *frame, size_t samples) {
    if (!started_) return;
    // The RTP clock runs whether or not a packet goes out.
    uint32_t step = kOpusClock * ptimeMs_ / 1000;
    if (canSend()) {
        // Digits replace the audio for as long as any are queued or being sent, one sendEvents()
        // call per frame.
        if (dtmfCurrent_ >= 0 || !dtmfQueue_.empty()) sendEvents();
        else sendAudio(frame, samples);
    }
    // At 20 ms the step is 960 ticks. A frame that was held back thus shows up at the peer as a
    // gap in time, not as a shift of the audio that follows.
    timestamp_ += step;
}

void AudioStream::sendAudio(const int16_t *frame, size_t samples) {
    if (!encoder_) return;
    uint64_t began = nowUs();
    std::vector<int16_t> pcm;
    const int16_t *input = frame;
    size_t count = samples;
    if (resampleUp_) {
        // Integer division rounds down, so one is added to the ratio: 320 samples from 16000 to
        // 48000 Hz get room for 320 * 4 + 16 = 1296, and 960 are needed.
        pcm.resize(samples * (opusRate_ / bridgeRate_ + 1) + 16);
        size_t outCount = pcm.size();
        if (auresamp(&up_, pcm.data(), &outCount, frame, samples) == 0) {
            input = pcm.data();
            count = outCount;
        }
    }
    std::vector<int16_t> interleaved;
    if (opusChannels_ == 2) {
        interleaved.resize(count * 2);
        // The bridge's mono sample goes to both channels.
        for (size_t i = 0; i < count; ++i) interleaved[2 * i] = interleaved[2 * i + 1] = input[i];
        input = interleaved.data();
    }
    int frameSize = int(opusRate_ * ptimeMs_ / 1000);
    // opus_encode() reads exactly frameSize samples per channel, 960 for 20 ms at 48000 Hz, so a
    // shorter input would be read past its end.
    if (int(count) < frameSize) return;
    mbuf *mb = mbuf_alloc(kPacketHeadroom + kMaxOpusPacket);
    if (!mb) return;
    uint64_t encodeStart = nowUs();
    // Encoded straight behind the headroom, so the RTP header and the TURN framing can be put in
    // front without moving the payload.
    int bytes = opus_encode(encoder_, input, frameSize, mb->buf + kPacketHeadroom, kMaxOpusPacket);
    uint64_t encodeEnd = nowUs();
    if (bytes > 0) {
        mb->pos = kPacketHeadroom;
        mb->end = kPacketHeadroom + size_t(bytes);
        // The marker bit stays on until a packet has really been sent, so a failed first send does
        // not lose it.
        int err = rtp_send(rtp_, &comps_[0].remote, false, firstPacket_, uint8_t(remoteOpusPt_), timestamp_, mb);
        if (!err) {
            firstPacket_ = false;
            ++txPackets_;
            txBytes_ += unsigned(bytes);
            encodeDelay_.add(int64_t(encodeEnd - encodeStart));
            // The frame's first sample waited a frame time, then the work.
            packetizationDelay_.add(int64_t(ptimeMs_) * 1000 + int64_t(nowUs() - began));
        }
    }
    mem_deref(mb);
}

// Called once per frame while a digit is pending. A digit starts, is ended after kDtmfToneTicks
// further calls, and gives way to the next once telev_poll() has no more packets for it.
void AudioStream::sendEvents() {
    if (!telev_ || tePt_ < 0) {
        dtmfQueue_.clear();
        dtmfCurrent_ = -1;
        return;
    }
    if (dtmfCurrent_ < 0) {
        // The queue cannot be empty here: putFrame() calls this only with a digit in progress or
        // one waiting.
        char digit = dtmfQueue_.front();
        dtmfQueue_.pop_front();
        dtmfCurrent_ = telev_digit2code(digit);
        dtmfTicks_ = 0;
        dtmfEnding_ = false;
        // The whole digit keeps the timestamp of its start, converted to the event clock: 96000 at
        // 48000 Hz becomes 16000 at 8000 Hz. The product needs 64 bits, as 96000 * 8000 can grow
        // past 32 bits later in the call.
        dtmfStartTs_ = uint32_t(uint64_t(timestamp_) * teRate_ / kOpusClock);
        telev_send(telev_, dtmfCurrent_, false);
    } else if (++dtmfTicks_ == kDtmfToneTicks) {
        telev_send(telev_, dtmfCurrent_, true);
        dtmfEnding_ = true;
    }
    mbuf *mb = mbuf_alloc(kPacketHeadroom + 64);
    if (!mb) return;
    mb->pos = kPacketHeadroom;
    mb->end = kPacketHeadroom;
    bool marker = false;
    int err = telev_poll(telev_, &marker, mb);
    // An unchanged end means that no packet was due. Only after the end was requested does that
    // finish the digit.
    if (!err && mb->end > kPacketHeadroom) {
        mb->pos = kPacketHeadroom;
        if (rtp_send(rtp_, &comps_[0].remote, false, marker, uint8_t(tePt_), dtmfStartTs_, mb) == 0) {
            ++txPackets_;
            txBytes_ += unsigned(mb->end - kPacketHeadroom);
        }
    } else if (dtmfEnding_) {
        // The end packets have gone: the next digit, or audio again.
        dtmfCurrent_ = -1;
    }
    mem_deref(mb);
}

// Only queues the digits, with letters in upper case; putFrame() sends them as the bridge's frames
// come. Refused when the peer agreed to no telephone events.
pj_status_t AudioStream::dialDtmf(const std::string &digits) {
    if (tePt_ < 0) return PJMEDIA_RTP_EREMNORFC2833;
    for (char c : digits) dtmfQueue_.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return PJ_SUCCESS;
}

// Takes one packet from the jitter buffer, or lets Opus fill the gap, and converts it to the
// bridge's rate. False means that there is nothing to play.
bool AudioStream::getFrame(int16_t *frame, size_t samples) {
    if (!started_ || !decoder_ || !jbuf_) return false;
    int frameSize = int(opusRate_ * ptimeMs_ / 1000);
    std::vector<int16_t> pcm(size_t(frameSize) * opusChannels_);
    rtp_header hdr;
    void *mem = nullptr;
    int err = jbuf_get(jbuf_, &hdr, &mem);
    int decoded = 0;
    // EAGAIN can come along with a frame, so it counts as success as long as there is one.
    if ((err == 0 || err == EAGAIN) && mem) {
        auto *f = static_cast<JbFrame *>(mem);
        if (jbufDepth_) --jbufDepth_;
        // The delay is estimated from the frames waiting, this one included: 3 frames of 20 ms
        // count as 60 ms.
        jbufDelay_.add(int64_t(jbufDepth_ + 1) * ptimeMs_);
        depacketizationDelay_.add(int64_t(nowUs() - f->arrivedUs));
        uint64_t t0 = nowUs();
        decoded = opus_decode(decoder_, f->data, int(f->len), pcm.data(), frameSize, 0);
        decodeDelay_.add(int64_t(nowUs() - t0));
        mem_deref(mem);
        jbufStarted_ = true;
    } else if (jbufStarted_) {
        ++jbufEmpty_;
        // A null packet makes the decoder invent a continuation from what it played before. This
        // happens only after a first frame, so the initial filling of the buffer is not counted as
        // loss.
        if (endpoint_.media->opusPlc) {
            decoded = opus_decode(decoder_, nullptr, 0, pcm.data(), frameSize, 0);
            ++jbufLost_;
        }
    }
    if (decoded <= 0) return false;
    std::vector<int16_t> mono{};
    mono.resize(size_t(decoded));
    for (int i = 0; i < decoded; ++i) {
        // Added as int, because two loud samples such as 30000 and 20000 exceed 16 bits before
        // they are halved to 25000.
        mono[size_t(i)] = opusChannels_ == 2 ? int16_t((int(pcm[2 * size_t(i)]) + pcm[2 * size_t(i) + 1]) / 2)
                                             : pcm[size_t(i)];
    }
    if (resampleDown_) {
        std::vector<int16_t> out(samples + 64);
        size_t outCount = out.size();
        if (auresamp(&down_, out.data(), &outCount, mono.data(), mono.size()) != 0) return false;
        // The frame is zeroed first, so a short result ends in silence; samples beyond the
        // requested count are dropped.
        memset(frame, 0, samples * 2);
        memcpy(frame, out.data(), std::min(outCount, samples) * 2);
        return true;
    }
    memset(frame, 0, samples * 2);
    memcpy(frame, mono.data(), std::min(mono.size(), samples) * 2);
    return true;
}

//------------------------------------------------------------------------------
// Receiving.

void AudioStream::onRtp(const struct sa *src, const struct rtp_header *hdr, struct mbuf *mb, void *arg) {
    static_cast<AudioStream *>(arg)->handleRtp(*src, *hdr, mb);
}

void AudioStream::onRtcp(const struct sa *src, struct rtcp_msg *msg, void *arg) {
    static_cast<AudioStream *>(arg)->handleRtcp(*src, *msg);
}

void AudioStream::handleRtp(const sa &src, const rtp_header &hdr, mbuf *mb) {
    if (!started_) return;
    lastSource_ = src;
    size_t len = mbuf_get_left(mb);
    ++rxPackets_;
    rxBytes_ += unsigned(len);
    remoteSsrc_ = hdr.ssrc;
    if (!rxSeqKnown_) {
        rxSeqKnown_ = true;
        rxMaxSeq_ = hdr.seq;
    } else {
        // The signed 16-bit difference survives the wrap of the sequence number: after 65534,
        // number 1 gives 3, so two packets count as lost.
        int16_t delta = int16_t(hdr.seq - rxMaxSeq_);
        if (delta > 0) {
            rxLoss_ += unsigned(delta - 1);
            rxMaxSeq_ = hdr.seq;
        } else if (delta == 0) {
            ++rxDup_;
        } else {
            ++rxReorder_;
            // A late packet was counted as lost when a newer one overtook it, so that loss is
            // taken back.
            if (rxLoss_) --rxLoss_;
        }
    }
    if (int(hdr.pt) == tePt_) {
        if (!telev_) return;
        int event = -1;
        bool end = false;
        if (telev_recv(telev_, mb, &event, &end) == 0 && event >= 0) {
            // An event arrives as several packets; the digit is reported at the first, and
            // rxEvent_ holds back the repeats until the end is seen.
            if (event != rxEvent_) {
                rxEvent_ = event;
                int digit = telev_code2digit(event);
                if (digit > 0) events_.onMediaDtmf(char(digit), 0);
            }
            if (end) rxEvent_ = -1;
        }
        return;
    }
    // Besides the negotiated number, the one from our own description is accepted, as the peer may
    // address us by it.
    if (int(hdr.pt) != opusPt_ && int(hdr.pt) != remoteOpusPt_ && int(hdr.pt) != kOpusPt) {
        ++rxDiscard_;
        return;
    }
    // Interarrival jitter (RFC 3550 A.8), in RTP clock units.
    int64_t arrival = int64_t(nowUs() * kOpusClock / 1000000);
    // The two clocks share no origin, so the value means nothing by itself; only its change from
    // packet to packet is used.
    int64_t transit = arrival - int64_t(hdr.ts);
    if (transitKnown_) {
        double d = double(std::llabs(transit - lastTransit_));
        // Moves a sixteenth of the way to each new difference: from 0, a difference of 160 ticks
        // gives 10, which is about 208 microseconds.
        jitter_ += (d - jitter_) / 16.0;
        rxJitter_.add(int64_t(jitter_ * 1000000.0 / kOpusClock));
    }
    transitKnown_ = true;
    lastTransit_ = transit;
    // The length check has to stand before the copy into the fixed array of JbFrame.
    if (!jbuf_ || len == 0 || len > kMaxOpusPacket) return;
    auto *frame = static_cast<JbFrame *>(mem_zalloc(sizeof(JbFrame), nullptr));
    if (!frame) return;
    frame->arrivedUs = nowUs();
    frame->len = len;
    memcpy(frame->data, mbuf_buf(mb), len);
    int err = jbuf_put(jbuf_, &hdr, frame);
    // The jitter buffer holds its own reference, so this releases only ours; if the put failed, it
    // frees the frame.
    mem_deref(frame);
    if (err == 0) jbufDepth_ = std::min(jbufDepth_ + 1, jbufMax_);
    else ++rxDiscard_;
}

void AudioStream::handleRtcp(const sa &src, const rtcp_msg &msg) { ++rxRtcp_; }

//------------------------------------------------------------------------------
// Views.

pj::StreamStat AudioStream::stats() const {
    // Combines the stream's own counters with what the peer reported over RTCP. Loss, jitter and
    // round trip for the sending side can only come from those reports and stay at their defaults
    // without them.
    pj::StreamStat out;
    uint64_t startMs = startUs_ / 1000;
    out.rtcp.start.sec = long(startMs / 1000);
    out.rtcp.start.msec = long(startMs % 1000);
    pj::RtcpStreamStat &tx = out.rtcp.txStat;
    tx.pkt = txPackets_;
    tx.bytes = txBytes_;
    tx.encodeDelayUsec = encodeDelay_.stat();
    tx.packetizationDelayUsec = packetizationDelay_.stat();
    pj::RtcpStreamStat &rx = out.rtcp.rxStat;
    rx.pkt = rxPackets_;
    rx.bytes = rxBytes_;
    rx.loss = rxLoss_;
    rx.dup = rxDup_;
    rx.reorder = rxReorder_;
    rx.discard = rxDiscard_;
    rx.jitterUsec = rxJitter_.stat();
    rx.rtcpPkt = rxRtcp_;
    rx.depacketizationDelayUsec = depacketizationDelay_.stat();
    rx.decodeDelayUsec = decodeDelay_.stat();
    if (rtp_ && remoteSsrc_) {
        struct rtcp_stats st;
        memset(&st, 0, sizeof st);
        if (rtcp_stats(rtp_, remoteSsrc_, &st) == 0) {
            // RTCP's loss count is signed and can fall below zero when packets are duplicated;
            // such a value is shown as 0.
            tx.loss = unsigned(std::max(0, st.tx.lost));
            tx.jitterUsec.mean = tx.jitterUsec.last = int(st.tx.jit);
            tx.jitterUsec.n = st.tx.jit ? 1 : 0;
            out.rtcp.rttUsec.mean = out.rtcp.rttUsec.last = int(st.rtt);
            out.rtcp.rttUsec.n = st.rtt ? 1 : 0;
        }
    }
    pj::JbufState &jb = out.jbuf;
    // In bytes of 16-bit mono: 16000 Hz and 20 ms give 320 samples, so 640.
    jb.frameSize = unsigned(bridgeRate_ * ptimeMs_ / 1000 * 2);
    jb.minPrefetch = 1;
    jb.maxPrefetch = jbufMax_;
    jb.size = jbufDepth_;
    pj::MathStat delay = jbufDelay_.stat();
    jb.avgDelayMsec = unsigned(delay.mean);
    jb.minDelayMsec = unsigned(delay.min);
    jb.maxDelayMsec = unsigned(delay.max);
    jb.lost = jbufLost_;
    jb.empty = jbufEmpty_;
    jb.discard = rxDiscard_;
    return out;
}

void AudioStream::transportInfo(pjmedia_transport_info &info) const {
    copyText(info.rtp_addr, sizeof info.rtp_addr, addressText(local_));
    sa rtcp = local_;
    if (!mux_) sa_set_port(&rtcp, uint16_t(sa_port(&local_) + 1));
    copyText(info.rtcp_addr, sizeof info.rtcp_addr, addressText(rtcp));
    if (sa_isset(&lastSource_, SA_ALL)) copyText(info.src_rtp_name, sizeof info.src_rtp_name, addressText(lastSource_));
    unsigned n = 0;
    // start() releases ICE when the peer has none, so such a call shows no ICE entry here.
    if (icem_) {
        pjmedia_transport_specific_info &spc = info.spc_info[n++];
        spc.type = PJMEDIA_TRANSPORT_TYPE_ICE;
        spc.cbsize = int(sizeof(pjmedia_ice_transport_info));
        // Built inside the buffer of `info` itself, so there is nothing to free afterwards.
        auto *ice = new (spc.buffer) pjmedia_ice_transport_info();
        ice->active = iceRemote_;
        ice->role = offerer_ ? PJ_ICE_SESS_ROLE_CONTROLLING : PJ_ICE_SESS_ROLE_CONTROLLED;
        // The order of the tests matters: iceRunning_ stays true after the checks have ended, so
        // the finished states are asked for first.
        ice->sess_state = iceOk_ ? PJ_ICE_STRANS_STATE_RUNNING
                          : iceDone_ ? PJ_ICE_STRANS_STATE_FAILED
                          : iceRunning_ ? PJ_ICE_STRANS_STATE_NEGO
                                        : PJ_ICE_STRANS_STATE_SESS_READY;
        ice->comp_cnt = mux_ ? 1 : 2;
        for (unsigned c = 0; c < ice->comp_cnt && iceOk_; ++c) {
            const ice_cand *l = icem_selected_lcand(icem_, c + 1);
            const ice_cand *r = icem_selected_rcand(icem_, c + 1);
            ice->comp[c].valid = l && r;
            ice->comp[c].lcand_type = candType(l);
            ice->comp[c].rcand_type = candType(r);
            if (l) copyText(ice->comp[c].lcand_addr, sizeof ice->comp[c].lcand_addr, addressText(*icem_lcand_addr(l)));
            if (r) copyText(ice->comp[c].rcand_addr, sizeof ice->comp[c].rcand_addr, addressText(*icem_lcand_addr(r)));
        }
    }
    if (keying_ != Keying::None) {
        pjmedia_transport_specific_info &spc = info.spc_info[n++];
        spc.type = PJMEDIA_TRANSPORT_TYPE_SRTP;
        spc.cbsize = int(sizeof(pjmedia_srtp_info));
        auto *srtpInfo = new (spc.buffer) pjmedia_srtp_info();
        srtpInfo->active = keysReady_;
        srtpInfo->keying = keying_ == Keying::Dtls ? PJMEDIA_SRTP_KEYING_DTLS_SRTP : PJMEDIA_SRTP_KEYING_SDES;
        // For DTLS this is a fixed label; the suite that the handshake chose is not kept in the
        // stream.
        std::string suite = keying_ == Keying::Sdes ? chosenCrypto_.suite : "DTLS-SRTP";
        copyText(srtpInfo->tx_suite, sizeof srtpInfo->tx_suite, suite);
        copyText(srtpInfo->rx_suite, sizeof srtpInfo->rx_suite, suite);
    }
    info.specific_info_cnt = n;
}

// Formats the numbers of stats() as three lines, each starting with `indent`. The text is cut at
// 511 characters, which a very long indent could reach.
std::string AudioStream::dump(const std::string &indent) const {
    pj::StreamStat st = stats();
    char text[512];
    snprintf(text, sizeof text,
             "%s#0 audio opus @48kHz, sendrecv, peer=%s%s\n"
             "%s   RX pt=%d, pkt=%u, bytes=%u, loss=%u, dup=%u, reorder=%u, jitter=%dus, rtcp=%u\n"
             "%s   TX pt=%d, pkt=%u, bytes=%u, loss=%u, rtt=%dus\n",
             indent.c_str(), addressText(comps_[0].remote).c_str(),
             keying_ == Keying::Dtls ? " (DTLS-SRTP)" : keying_ == Keying::Sdes ? " (SRTP)" : "", indent.c_str(),
             opusPt_, st.rtcp.rxStat.pkt, st.rtcp.rxStat.bytes, st.rtcp.rxStat.loss, st.rtcp.rxStat.dup,
             st.rtcp.rxStat.reorder, st.rtcp.rxStat.jitterUsec.mean, st.rtcp.rxStat.rtcpPkt, indent.c_str(),
             remoteOpusPt_, st.rtcp.txStat.pkt, st.rtcp.txStat.bytes, st.rtcp.txStat.loss, st.rtcp.rttUsec.mean);
    return text;
}

}  // namespace pjsipx
