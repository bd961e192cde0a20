/* A stand-in for the device's media-session manager: sessions that make
 * valid SDP offers and answers, and report on a thread of their own what
 * the media would: ICE states, candidates, statistics, DTMF results and the
 * media's stop. There is no media engine behind it; a test says when ICE
 * connects, a candidate is found or the media stops. */
#ifndef PORT_MEDIASESSION_MEDIA_SESSION_H
#define PORT_MEDIASESSION_MEDIA_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port {
namespace mediasession {

enum class IceState { Checking, Connected, Disconnected, Failed };

struct Stats {
    uint64_t packetsSent = 0;
    uint64_t packetsReceived = 0;
    uint32_t jitterMs = 0;
    uint32_t roundTripMs = 0;
};

/* What a session reports, always on the session's own thread, one report at
 * a time and in order. A listener may destroy its session from a report. */
class SessionListener {
public:
    virtual void onLocalDescription(const std::string &sdp, bool isOffer) = 0;
    virtual void onIceState(IceState state) = 0;
    /* The value of an SDP "candidate" attribute. */
    virtual void onCandidate(const std::string &candidate) = 0;
    virtual void onStats(const Stats &stats) = 0;
    virtual void onDtmfResult(bool inserted, const std::string &tones) = 0;
    /* Once per session, after stop() or a media stop the test reported. */
    virtual void onStopped() = 0;
    virtual ~SessionListener() = default;
};

/* The parts of an SDP a session reads: its audio port and payload types;
 * nothing when the text is not a session description with an audio
 * stream. */
struct AudioDescription {
    std::string address;
    int port = 0;
    std::vector<int> payloadTypes;
    int telephoneEventPayload = -1;  // -1: no RFC 4733 events offered
};
bool parseAudioDescription(const std::string &sdp, AudioDescription &out);

class Session {
public:
    virtual ~Session() = default;
    /* An empty remote offer makes the local offer; else the answer to it.
     * False, reporting nothing, for an offer this session cannot answer. */
    virtual bool start(const std::string &remoteOffer) = 0;
    /* A new remote offer is answered with a new local description; an
     * answer to this session's offer is taken. False when not applied. */
    virtual bool setRemoteDescription(const std::string &sdp, bool isOffer) = 0;
    /* A new negotiation after the network changed: like start(), ICE not
     * connected until the test says so again. */
    virtual bool restart(const std::string &remoteOffer) = 0;
    virtual bool addRemoteCandidate(const std::string &candidate) = 0;
    /* True when the remote side takes RFC 4733 events. */
    virtual bool supportsDtmf() const = 0;
    /* Reported by onDtmfResult: not inserted for other than 0-9 * # A-D or
     * without an agreed telephone-event. */
    virtual void insertDtmf(const std::string &tones) = 0;
    /* Reported by onStats. */
    virtual void requestStats() = 0;
    /* Reported by onStopped; nothing is reported after it. */
    virtual void stop() = 0;
    virtual bool iceConnected() const = 0;
    /* The DTMF tones inserted so far, in order. */
    virtual std::string insertedDtmf() const = 0;

    /* What the test says happens on the media. */
    virtual void reportIceState(IceState state) = 0;
    virtual void reportCandidate(const std::string &candidate) = 0;
    virtual void reportMediaStopped() = 0;
    /* What the next statistics report holds. */
    virtual void setStats(const Stats &stats) = 0;
};

struct SessionOptions {
    std::string address = "127.0.0.1";
};

/* Makes sessions, each with its own SDP origin and audio port. */
class Manager {
public:
    explicit Manager(SessionOptions options = SessionOptions());
    ~Manager();
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;
    std::unique_ptr<Session> createSession(SessionListener *listener);
    /* The sessions made so far. */
    int created() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mediasession
}  // namespace port

#endif
