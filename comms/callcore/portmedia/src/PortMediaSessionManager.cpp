#include "callcore/PortMediaSessionManager.h"

#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {

namespace {

const std::string kTag = "PortMediaSession";
const std::string kCandidateLine = "a=candidate:";
constexpr int32_t kOfferType = 0;
constexpr int32_t kAnswerType = 1;

// A null SDP becomes empty text, which is how start and restart are told that there is no remote
// description.
std::string textOf(const SharedPtr<Sdp> &sdp) { return sdp ? sdp->getSdpStr() : std::string(); }

// The candidates of a trickled SDP as the stand-in takes them.
std::vector<std::string> candidatesOf(const SharedPtr<Sdp> &sdp) {
    std::vector<std::string> out;
    if (!sdp) return out;
    for (const auto &candidate : sdp->getIceCandidates()) {
        const std::string &line = candidate->candidate;
        // A line shorter than the prefix simply compares unequal, so empty or foreign lines are
        // skipped without an error.
        if (line.compare(0, kCandidateLine.size(), kCandidateLine) == 0) {
            out.push_back(line.substr(kCandidateLine.size()));
        }
    }
    return out;
}

// The pseudo SDP a trickled candidate travels in.
SharedPtr<Sdp> trickled(const std::vector<std::string> &candidates) {
    // One audio section carries all the candidates, each on its own CRLF-ended line, so a batch of
    // three still makes a single Sdp.
    std::string text = "m=audio 9 RTP/AVP 0\r\na=mid:audio\r\n";
    for (const std::string &candidate : candidates) text += kCandidateLine + candidate + "\r\n";
    return SharedPtr<Sdp>(new Sdp(text));
}

}  // namespace

PortMediaSession::PortMediaSession(port::mediasession::Manager &manager, CallInterface::Origin origin)
    : m_manager(manager), m_origin(origin) {}

PortMediaSession::~PortMediaSession() {
    std::unique_ptr<port::mediasession::Session> media;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Moved out under the lock but destroyed after it is released, so a callback arriving
        // during the teardown can still take m_lock.
        media = std::move(m_media);
    }
}

// The lock covers reading the pointer, not using the session. The pointer stays good until this
// object is destroyed, because initialize sets m_media once and nothing replaces it.
port::mediasession::Session *PortMediaSession::media() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_media.get();
}

std::string PortMediaSession::callId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_callId;
}

PortMediaSession::Requests PortMediaSession::requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

void PortMediaSession::initialize(const std::string &callId, const std::string &, bool isIncoming,
                                  MediaSessionListenerInterface *listener,
                                  const MediaSessionConfig &, bool, SharedPtr<spanTrace::SpanTrace>) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_media) {
        // Reads m_callId directly: callId() would lock m_lock a second time and hang.
        Logger::logWarn("initialize: already initialised, callId: " + m_callId, kTag);
        return;
    }
    m_callId = callId;
    m_incoming = isIncoming;
    m_listener = listener;
    // Created last, so that the first callback already finds the listener, the call id and the
    // direction in place.
    m_media = m_manager.createSession(this);
}

MediaSessionListenerInterface *PortMediaSession::listener() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_listener;
}

// Takes m_lock twice, through callId() and listener(), so the caller must not hold it. The
// listener hears the error on the caller's thread, before the refused operation returns.
void PortMediaSession::refused(const std::string &what) {
    Logger::logError(what + ", callId: " + callId(), kTag);
    if (MediaSessionListenerInterface *heard = listener()) heard->onError(SIP_CLIENT_ERROR, what);
}

bool PortMediaSession::supportsDtmf() {
    port::mediasession::Session *session = media();
    return session && session->supportsDtmf();
}

// Duration and gap are not passed on. Before initialize the tones are dropped and no
// onDtmfInserted follows.
void PortMediaSession::insertDtmf(const std::string &tones, int, int) {
    if (port::mediasession::Session *session = media()) session->insertDtmf(tones);
}

void PortMediaSession::setMediaRelayInfo(const TurnServerInfo &relay) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.relayServer = relay.server;
}

void PortMediaSession::prepareReconnect() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Sends the next local description to onFirstSdpAvailable instead of onSdpUpdate.
    m_firstDescription = true;
}

void PortMediaSession::start(SharedPtr<Sdp> remoteOffer) {
    port::mediasession::Session *session = media();
    if (!session) {
        refused("start: the session was not initialised");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set before the session starts, since the description may arrive on another thread before
        // start returns.
        m_answering = m_incoming;
    }
    if (!session->start(textOf(remoteOffer))) refused("start: the media session could not take the offer");
}

void PortMediaSession::stop() {
    if (port::mediasession::Session *session = media()) {
        // Here the report is left to onStopped, when the session says that it has stopped.
        session->stop();
        return;
    }
    // Nothing was started: the media has stopped already.
    if (MediaSessionListenerInterface *heard = listener()) heard->onMediaStopped();
}

void PortMediaSession::accept(bool) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.accepted = true;
}

void PortMediaSession::notifyCallActive() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.active = true;
}

void PortMediaSession::setVolume(double volume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.volume = volume;
}

MediaStatus PortMediaSession::getMediaStatus() {
    std::lock_guard<std::mutex> lock(m_lock);
    MediaStatus status;
    status.flags = m_status;
    return status;
}

void PortMediaSession::resetRemoteSignaling(bool) {}

bool PortMediaSession::setRemoteSdp(SharedPtr<Sdp> sdp, int32_t sdpType) {
    port::mediasession::Session *session = media();
    // Only type 0 counts as an offer; any other value is taken as an answer. A missing session, a
    // null SDP and a refusal all give false without an onError, so the caller must check the
    // result.
    return session && sdp && session->setRemoteDescription(sdp->getSdpStr(), sdpType == kOfferType);
}

void PortMediaSession::notifyAnswerSent() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.answerSent = true;
}

// Changes one flag and reports the whole status, but only when it really changed. From the initial
// 5 (local and remote audio), switching local video on gives 7, and then local audio off gives 6;
// repeating either request reports nothing. Before initialize the change is kept, though nobody is
// told.
void PortMediaSession::statusChanged(uint16_t flag, bool on, MediaStateChangeTrigger trigger) {
    MediaStatus status;
    MediaSessionListenerInterface *heard = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint16_t before = m_status;
        m_status = on ? (m_status | flag) : (m_status & ~flag);
        if (m_status == before) return;
        status.flags = m_status;
        heard = m_listener;
    }
    // The status is a copy made under the lock, so the listener may call getMediaStatus from
    // inside this report.
    if (heard) heard->onMediaStatusUpdated(m_origin, status, trigger);
}

void PortMediaSession::setRemoteAudioState(bool enabled, MediaStateChangeTrigger trigger) {
    statusChanged(REMOTE_AUDIO_ON, enabled, trigger);
}

void PortMediaSession::setLocalAudioState(bool enabled, MediaStateChangeTrigger trigger) {
    statusChanged(LOCAL_AUDIO_ON, enabled, trigger);
}

void PortMediaSession::setLocalVideoState(bool enabled, MediaStateChangeTrigger trigger) {
    statusChanged(LOCAL_VIDEO_ON, enabled, trigger);
}

void PortMediaSession::setLocalVideoCapability(bool) {}

void PortMediaSession::reconnect(SharedPtr<Sdp> remoteSdp, bool) {
    port::mediasession::Session *session = media();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counts attempts, including those that are refused below.
        ++m_requests.reconnects;
        m_firstDescription = true;
        // Even on an incoming call, the description after a reconnection keeps the type the
        // session gives it: an offer goes out as 0, not as 1.
        m_answering = false;
    }
    if (!session || !session->restart(textOf(remoteSdp))) {
        refused("reconnect: the media session could not negotiate again");
    }
}

void PortMediaSession::switchCamera() {
    if (MediaSessionListenerInterface *heard = listener()) heard->onCameraSwitchError("no camera");
}

void PortMediaSession::requestMediaStats() {
    if (port::mediasession::Session *session = media()) session->requestStats();
}

// Stays true after ICE drops, unlike isIceConnected, which asks the session for its present state.
bool PortMediaSession::wasIceEverConnected() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iceEverConnected;
}

bool PortMediaSession::isIceConnected() {
    port::mediasession::Session *session = media();
    return session && session->iceConnected();
}

void PortMediaSession::startIceTrickling() {
    std::vector<std::string> held;
    MediaSessionListenerInterface *heard = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.trickling = true;
        // Taken in the same locked step that turns trickling on, so a candidate found meanwhile is
        // either in this batch or reported by onCandidate, not lost or sent twice. Without a
        // listener the batch is dropped.
        held.swap(m_heldCandidates);
        heard = m_listener;
    }
    if (heard && !held.empty()) heard->onIceCandidatesGenerated(trickled(held));
}

void PortMediaSession::stopIceTrickling() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Candidates found from now on are held again until the next startIceTrickling.
    m_requests.trickling = false;
}

void PortMediaSession::addRemoteIceCandidates(SharedPtr<Sdp> candidates) {
    port::mediasession::Session *session = media();
    if (!session) return;
    for (const std::string &candidate : candidatesOf(candidates)) {
        // One refused candidate does not stop the rest from being tried.
        if (!session->addRemoteCandidate(candidate)) Logger::logWarn("remote candidate not taken: " + candidate, kTag);
    }
}

void PortMediaSession::enableVideoEffects() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_videoEffects = true;
}

void PortMediaSession::applyVideoEffect(const std::string &command) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_videoEffects) {
        Logger::logWarn("applyVideoEffect: effects are off", kTag);
        return;
    }
    // Recorded in order of arrival; disabling the effects later does not clear the list.
    m_requests.videoEffects.push_back(command);
}

void PortMediaSession::disableVideoEffects() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_videoEffects = false;
}

void PortMediaSession::onLocalDescription(const std::string &sdp, bool isOffer) {
    MediaSessionListenerInterface *heard = nullptr;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        heard = m_listener;
        first = m_firstDescription;
        // Used up by this description even when there is no listener, so later ones are updates
        // until prepareReconnect or reconnect sets it again.
        m_firstDescription = false;
        // On an incoming call started without an offer, the session may make an offer itself, yet
        // it travels in the answer to the INVITE. So isOffer true becomes false here and the type
        // goes out as 1; an outgoing call's first offer keeps 0.
        if (first && m_answering) isOffer = false;
        m_answering = false;
    }
    if (!heard) return;
    MediaSessionListenerInterface::SdpParams params;
    params.sdp = SharedPtr<Sdp>(new Sdp(sdp));
    params.sdpType = isOffer ? kOfferType : kAnswerType;
    if (first) {
        heard->onFirstSdpAvailable(params);
    } else {
        heard->onSdpUpdate(params);
    }
}

void PortMediaSession::onIceState(port::mediasession::IceState state) {
    MediaSessionListenerInterface *heard = listener();
    if (!heard) return;
    switch (state) {
    // The braces end the lock before the listener is called, and control then runs on to
    // onIceConnected. The flag is set first, so wasIceEverConnected is already true inside that
    // report.
    case port::mediasession::IceState::Connected: {
        std::lock_guard<std::mutex> lock(m_lock);
        m_iceEverConnected = true;
    }
        heard->onIceConnected();
        break;
    case port::mediasession::IceState::Disconnected:
        heard->onIceDisconnected();
        break;
    case port::mediasession::IceState::Failed:
        heard->onIceFailed();
        break;
    case port::mediasession::IceState::Checking:
        break;
    }
}

void PortMediaSession::onCandidate(const std::string &candidate) {
    MediaSessionListenerInterface *heard = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_requests.trickling) {
            // Kept without the prefix; trickled adds it when the batch is sent.
            m_heldCandidates.push_back(candidate);
            return;
        }
        heard = m_listener;
    }
    if (heard) heard->onIceCandidatesGenerated(trickled({candidate}));
}

void PortMediaSession::onStats(const port::mediasession::Stats &stats) {
    MediaSessionListenerInterface *heard = listener();
    if (!heard) return;
    SharedPtr<MediaStats> record(new MediaStats);
    SharedPtr<BaseQualityMetrics> audio(new BaseQualityMetrics);
    audio->txTotalPackets = static_cast<int32_t>(stats.packetsSent);
    audio->rxTotalPackets = static_cast<int32_t>(stats.packetsReceived);
    // Milliseconds become microseconds, so 20 ms is stored as 20000; the cast drops any remaining
    // fraction.
    audio->rxAvgJitterUsec = static_cast<int32_t>(stats.jitterMs * 1000);
    audio->roundTripDelayUsec = static_cast<int32_t>(stats.roundTripMs * 1000);
    record->callQualityMetrics.audioMetrics = audio;
    heard->onMediaStatsUpdated(record);
}

void PortMediaSession::onDtmfResult(bool inserted, const std::string &tones) {
    if (MediaSessionListenerInterface *heard = listener()) heard->onDtmfInserted(inserted, tones);
}

void PortMediaSession::onStopped() {
    if (MediaSessionListenerInterface *heard = listener()) heard->onMediaStopped();
}

PortMediaSessionManager::PortMediaSessionManager() = default;
// Members are destroyed in reverse order of declaration, so the list's references to the sessions
// go before m_manager, to which those sessions refer.
PortMediaSessionManager::~PortMediaSessionManager() = default;

SharedPtr<MediaSessionInterface> PortMediaSessionManager::createMediaSession(CallInterface::Origin origin,
                                                                            const MediaSessionConfig &) {
    SharedPtr<PortMediaSession> session(new PortMediaSession(m_manager, origin));
    std::lock_guard<std::mutex> lock(m_lock);
    // This extra reference keeps the session readable through sessions() after the call has let go
    // of its own.
    m_sessions.push_back(session);
    return session;
}

void PortMediaSessionManager::warmup(const WarmupParams &, uint32_t, const DeviceCallingServiceInterface::MediaParams &) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_warmups;
}

void PortMediaSessionManager::setMediaFrameworkConfig(const MediaFrameworkConfig &config) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Stored for getMediaFrameworkConfig alone; sessions do not read it.
    m_frameworkConfig = config;
}

MediaFrameworkConfig PortMediaSessionManager::getMediaFrameworkConfig() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frameworkConfig;
}

std::vector<SharedPtr<PortMediaSession>> PortMediaSessionManager::sessions() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy whose entries hold their own references, so the caller can walk it without
    // the lock while new sessions are added.
    return m_sessions;
}

int PortMediaSessionManager::warmups() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_warmups;
}

}  // namespace callCore
}  // namespace commsPackage
