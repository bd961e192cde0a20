// Creation, sources, control, the power resource and shutdown.
#include "lyrantplayer/LyrantMediaPlayer.h"

#include <libxml/parser.h>

#include <chrono>

#include "EventHold.h"
#include "PlayerLog.h"
#include "lyrant/MetricNames.h"
#include "lyrant/Metrics.h"
#include "lyrant/audioFetchers/DemuxAudioFetcher.h"
#include "lyrant/audioFetchers/HttpAudioFetcher.h"
#include "lyrant/audioFetchers/IStreamAudioFetcher.h"
#include "lyrant/audioFetchers/QvxAttachmentAudioFetcher.h"
#include "lyrantplayer/ConfigurationReader.h"
#include "lyrantplayer/MediaPlayerHelper.h"

namespace orlinClientSDK {
namespace mediaPlayer {

using namespace playerlog;
using lyrant::AudioTrack;
using std::chrono::milliseconds;

namespace {

// Names passed to lock() along with the mutex and the calling method.
constexpr const char *kPlayback = "m_playbackMutex";
constexpr const char *kObservers = "m_observerMutex";

// Ids are unique across the players of the process; 0 names no source.
std::atomic<uint64_t> gNextSourceId{1};

// Players share libxml2 (the DASH parser's) with the process: its global
// state is cleaned up only when the last player that used it is shut down.
std::mutex gXmlMutex;
// Guarded by gXmlMutex. Each player adds one in its constructor and takes one off once, in
// doShutdown() or, if it was never shut down, in its destructor.
int gLivePlayers = 0;

// Serves the log line of the stream setSource() only; a type reported as UNKNOWN is still played.
const char *mediaTypeName(qvxCommon::utils::MediaType type) {
    switch (type) {
        case qvxCommon::utils::MediaType::MPEG:
            return "MPEG";
        case qvxCommon::utils::MediaType::WAV:
            return "WAV";
        default:
            return "UNKNOWN";
    }
}

}  // namespace

std::string LyrantMediaPlayer::SourceIdToken::toString() const { return std::to_string(mId); }

// A token of another class makes the cast null and counts as unequal. Tokens of this class compare
// by id, so a clone equals its original.
bool LyrantMediaPlayer::SourceIdToken::equals(const lyrant::Token &other) const {
    auto *token = dynamic_cast<const SourceIdToken *>(&other);
    return token && token->mId == mId;
}

// Allocates a separate token with the same id, which the caller then owns.
lyrant::Token *LyrantMediaPlayer::SourceIdToken::clone() const { return new SourceIdToken(mId); }

// Four delegates are required. The other pointers are not checked here: without a metric recorder
// the records are dropped, without a power manager each acquire logs an error and playback goes
// on, and without a normalizer play() skips that step.
std::shared_ptr<LyrantMediaPlayer> LyrantMediaPlayer::create(
    std::shared_ptr<lyrant::LoggingDelegate> loggingDelegate, std::shared_ptr<lyrant::PlaybackDelegate> playbackDelegate,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder, const std::string &name,
    std::shared_ptr<FadingInterface> fadingInterface, std::shared_ptr<lyrant::TagStripDelegate> tagStripDelegate,
    std::shared_ptr<PowerManager> powerResourceManager, std::shared_ptr<lyrant::ClientConfigDelegate> clientConfig,
    std::shared_ptr<AudioNormalizerInterface> normalizer, std::shared_ptr<lyrant::MediaFramePoolInterface> framePool) {
    // Names the first null argument in this order: if both playbackDelegate and clientConfig are
    // null, only the PlaybackDelegate message is logged.
    const char *missing = !loggingDelegate    ? "LoggingDelegate is null"
                          : !playbackDelegate ? "PlaybackDelegate is null"
                          : !fadingInterface  ? "FadingInterface is null"
                          : !clientConfig     ? "clientConfigDelegate is null"
                                              : nullptr;
    if (missing) {
        error(entry(missing));
        return nullptr;
    }
    lyrant::audioFetchers::HttpAudioFetcher::initializeLogging();
    return std::make_shared<LyrantMediaPlayer>(std::move(loggingDelegate), std::move(playbackDelegate),
                                               std::move(metricRecorder), name, std::move(fadingInterface),
                                               std::move(tagStripDelegate), std::move(powerResourceManager),
                                               std::move(clientConfig), std::move(normalizer), std::move(framePool));
}

// The pipeline is given *m_metricsDelegate and takes clientConfig by move, so m_metricsDelegate
// and m_clientConfig must be declared before m_pipeline in the class. Members are built in
// declaration order, whatever the order written here; declared later, the first would be
// dereferenced unbuilt and the second copied from a pointer already moved away.
LyrantMediaPlayer::LyrantMediaPlayer(std::shared_ptr<lyrant::LoggingDelegate> loggingDelegate,
                                     std::shared_ptr<lyrant::PlaybackDelegate> playbackDelegate,
                                     std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                                     const std::string &name, std::shared_ptr<FadingInterface> fadingInterface,
                                     std::shared_ptr<lyrant::TagStripDelegate> tagStripDelegate,
                                     std::shared_ptr<PowerManager> powerResourceManager,
                                     std::shared_ptr<lyrant::ClientConfigDelegate> clientConfig,
                                     std::shared_ptr<AudioNormalizerInterface> normalizer,
                                     std::shared_ptr<lyrant::MediaFramePoolInterface> framePool)
    : MediaPlayer(name),
      m_metricsDelegate(std::make_shared<QvxMetricsDelegate>(std::move(metricRecorder))),
      m_name(name),
      m_fadingInterface(std::move(fadingInterface)),
      m_normalizer(std::move(normalizer)),
      m_powerResourceManager(std::move(powerResourceManager)),
      m_clientConfig(clientConfig),
      m_eventHolds(std::make_shared<EventHolds>()),
      m_seekExecutor(name + "_seek"),
      m_pipeline(name, *m_metricsDelegate, std::move(playbackDelegate), m_timeDelegate, std::move(tagStripDelegate),
                 *this, std::move(clientConfig), nullptr, nullptr, std::move(framePool)) {
    m_stateBeforeSeek.duration = milliseconds(-1);
    m_pipeline.setLogger(std::move(loggingDelegate));
    lyrant::MetricsRecorder::setMetricsDelegate(m_metricsDelegate.get());
    if (m_powerResourceManager) {
        m_powerResource = m_powerResourceManager->create(name, false, PowerManager::PowerResourceLevel::STANDBY_MED);
        // A failed creation does not stop the player: m_powerResource stays null, and later
        // acquire and release calls log an error and return.
        if (!m_powerResource) {
            error(entry("LyrantMediaPlayer").d("reason", "createRawPowerResourceFailed").d("name", name));
        }
    }
    {
        std::lock_guard<std::mutex> guard(gXmlMutex);
        ++gLivePlayers;
    }
    info(entry("Lyrant MediaPlayer created").d("name", name));
    lyrant::ConfigurationReader::parseConfiguration();
}

// The seek executor is stopped first, because its tasks work on members that are about to go. The
// holds are then closed without waiting: a hold carries a shared reference to the player, so none
// can still have one once the destructor runs.
LyrantMediaPlayer::~LyrantMediaPlayer() {
    m_seekExecutor.waitAndStop();
    m_eventHolds->close();
    lyrant::MetricsRecorder::setMetricsDelegate(nullptr);
    releasePowerResource("~LyrantMediaPlayer");
    if (m_powerResourceManager) m_powerResourceManager->close(m_powerResource);
    if (!isShutdown()) {
        // A player never shut down still counts among those using libxml2.
        std::lock_guard<std::mutex> guard(gXmlMutex);
        --gLivePlayers;
    }
}

// The atomic load pairs with the atomic stores in initialize() and newToken(), so the token can be
// read without m_playbackMutex. The returned pointer keeps that token alive even if the source
// changes meanwhile.
std::shared_ptr<LyrantMediaPlayer::SourceIdToken> LyrantMediaPlayer::token() const { return std::atomic_load(&m_token); }

// Gives 0 before the first source and between initialize() and newToken(). Ids are handed out from
// 1 up, so 0 is not mistaken for a source.
LyrantMediaPlayer::SourceId LyrantMediaPlayer::currentId() const {
    auto current = token();
    return current ? current->id() : 0;
}

// Wipes what belonged to the previous source. The setSource() paths call it with m_playbackMutex
// held and after checking their arguments, so an empty URL, null reader or bad stream leaves the
// old source usable. Settings of the new source must be assigned after this call, or they are
// reset.
void LyrantMediaPlayer::initialize() {
    const AudioTrack::State last = m_lastReportedState;
    // Any other state means the last track was not reported as ended. That is counted and warned
    // about, but the reset goes on.
    if (last != AudioTrack::STATE_FINISHED && last != AudioTrack::STATE_STOPPED) {
        m_metricsDelegate->recordCount(lyrant::composeMetricName(m_name, lyrant::UNEXPECTED_PRIOR_TRACK_STATE), 1, {});
        auto line = entry("initialize").m("Unexpected player state encountered.");
        if (auto current = token()) line.d("lastId", current->id());
        warn(line.d("lastReportedState", static_cast<int>(last)));
    }
    m_lastOffset = 0;
    m_endOffset = 0;
    m_lastReportedState = AudioTrack::STATE_STOPPED;
    m_normalizationEnabled = false;
    m_attachmentOffset = 0;
    m_playbackContextHeaders.clear();
    m_repeat = false;
    {
        // The seek cache has its own mutex, taken here while m_playbackMutex is held; code that
        // needs both must take them in this order to avoid a deadlock.
        auto cache = lock(m_cacheMutex, "m_cacheMutex", "setSource");
        m_queuedSeeks = 0;
        m_cachedSeekPosition = -1;
        m_cachedSeekFromStart = false;
    }
    setStateBeforeSeek(State{milliseconds(0), milliseconds(-1), {}});
    m_seekState = SEEK_IDLE;
    // From here until newToken() the player has no source: currentId() gives 0 and
    // isValidSourceId() refuses every id.
    std::atomic_store(&m_token, std::shared_ptr<SourceIdToken>());
    m_uri.clear();
}

// fetch_add returns the value before the addition, so the first source in the process gets 1 and
// the next one, on whichever player, gets 2. Once the new token is stored, ids of earlier sources
// are refused, even if the rest of setSource() fails.
std::shared_ptr<LyrantMediaPlayer::SourceIdToken> LyrantMediaPlayer::newToken() {
    auto fresh = std::make_shared<SourceIdToken>(gNextSourceId.fetch_add(1));
    std::atomic_store(&m_token, fresh);
    return fresh;
}

// Guards play, pause, resume and stop against the id of a replaced source. If a player had source
// 5 and a later setSource() returned 7, play(5) warns and returns false. The token is loaded once,
// so all the checks look at the same source.
bool LyrantMediaPlayer::isValidSourceId(SourceId id) {
    auto current = token();
    if (!current) {
        warn(entry("token is null").d("id", id));
        return false;
    }
    if (current->id() == 0) {
        warn(entry("token ID is invalid").d("id", id));
        return false;
    }
    if (current->id() != id) {
        warn(entry("token ID is not equal to SourceId").d("id", id).d("tokenId", current->id()));
        return false;
    }
    return true;
}

// Needs newToken() to have run, because the token is dereferenced unchecked. m_repeat, m_endOffset
// and m_playbackContextHeaders must hold the new source's values by now, since the fetcher is
// built from them.
std::shared_ptr<lyrant::AudioFetcher> LyrantMediaPlayer::createFetcher(const std::string &url, milliseconds startOffset) {
    const std::string id = token()->toString();
    if (m_clientConfig->useDemuxAudioFetcher()) {
        return std::make_shared<lyrant::audioFetchers::DemuxAudioFetcher>(
            url, m_repeat, id, m_name, m_pipeline.getExecutedAudioFetcherObserver(), m_playbackContextHeaders,
            m_clientConfig, startOffset.count(), m_endOffset);
    }
    return std::make_shared<lyrant::audioFetchers::HttpAudioFetcher>(
        url, m_repeat, id, m_name, m_pipeline.getExecutedAudioFetcherObserver(), m_playbackContextHeaders,
        m_clientConfig, startOffset.count(), m_endOffset);
}

// The fade-in goes out at once, while the normalization flag is only stored until play() passes it
// to the normalizer. The callers come here after the pipeline has accepted the fetcher, so the
// fade-in of a refused source is not applied.
void LyrantMediaPlayer::applySourceConfig(const SourceConfig &config) {
    m_fadingInterface->applyFadeIn(config.fadeInConfig);
    m_normalizationEnabled = config.normalizationEnabled;
}

// Returns ERROR_SOURCE_ID for an empty URL or when the pipeline refuses the fetcher. In the first
// case the previous source is untouched; in the second it is already lost, because initialize()
// and newToken() have made its id invalid.
LyrantMediaPlayer::SourceId LyrantMediaPlayer::setSource(const std::string &url, milliseconds offset,
                                                         const SourceConfig &config, bool repeat,
                                                         const qvxCommon::utils::mediaPlayer::PlaybackContext &context) {
    auto guard = lock(m_playbackMutex, kPlayback, "setSource");
    info(entry("setSourceUrlCalled").d("MediaPlayer", m_name).d("offset", offset.count()));
    if (url.empty()) {
        error(entry("setSourceFailed").d("MediaPlayer", m_name).m("reason=UrlIsEmpty"));
        return ERROR_SOURCE_ID;
    }
    initialize();
    auto sourceToken = newToken();
    const std::string id = sourceToken->toString();
    m_metricsDelegate->recordCount("SetSource", 1,
                                   {{lyrant::ENTRY_KEY_SEGMENT_ID, id},
                                    {lyrant::ENTRY_KEY_ACTOR, "LyrantMediaPlayer"},
                                    {lyrant::ENTRY_KEY_ENTRY_TYPE, lyrant::ENTRY_VALUE_TYPE_INSTANCE},
                                    {lyrant::ENTRY_KEY_ENTRY_NAME, "SetSource"}});
    // Set between initialize(), which resets these values, and createFetcher(), which reads them.
    m_endOffset = config.endOffset.count();
    m_repeat = repeat;
    // The merge only adds, and a key already present wins, so it has to start from an empty set or
    // an older header would beat the one in this context.
    m_playbackContextHeaders.clear();
    MediaPlayerHelper::mergePlaybackContextHeaders(context, m_playbackContextHeaders);
    auto fetcher = createFetcher(url, offset);
    if (!m_pipeline.setAudioFetcher(fetcher, sourceToken)) {
        error(entry("setSource AttachmentReader failed").d("reason", "pipelineSetAudioFetcher failed"));
        return ERROR_SOURCE_ID;
    }
    // The fetcher already got the offset when it was built. With the demux fetcher that is all;
    // with the HTTP one the pipeline is also sent to the offset, provided the fetcher can seek
    // during playback.
    if (offset.count() > 0 && !m_clientConfig->useDemuxAudioFetcher() && fetcher->isSeekableMidPlayback()) {
        info(entry("setSourceUrl").m("SettingSeek").d("offset", offset.count()));
        m_pipeline.seek(offset);
    }
    // The pipeline takes a length, not an end position: a start at 10000 and an end at 25000 give
    // 15000. An end offset of 0 sets no limit.
    if (m_endOffset > 0) m_pipeline.setDurationToPlay(static_cast<unsigned int>(m_endOffset - offset.count()));
    // Acquired only after the pipeline has accepted the source, so the failure returns above have
    // nothing to release.
    acquirePowerResource("setSource");
    applySourceConfig(config);
    // Stored last: after a refused fetcher getUri() gives the empty string left by initialize().
    m_uri = url;
    return sourceToken->id();
}

// This overload and the next differ only in the start offset, 0 here. Both take m_playbackMutex
// and leave the work to the shared method.
LyrantMediaPlayer::SourceId LyrantMediaPlayer::setSource(
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader> reader, const qvxCommon::utils::AudioFormat *format,
    const SourceConfig &config) {
    auto guard = lock(m_playbackMutex, kPlayback, "setSource");
    return setAttachmentSourceLocked(std::move(reader), milliseconds(0), format, config);
}

LyrantMediaPlayer::SourceId LyrantMediaPlayer::setSource(
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader> reader, milliseconds startOffset,
    const qvxCommon::utils::AudioFormat *format, const SourceConfig &config) {
    auto guard = lock(m_playbackMutex, kPlayback, "setSource");
    return setAttachmentSourceLocked(std::move(reader), startOffset, format, config);
}

// The caller must hold m_playbackMutex, as this method does not take it. An attachment is not
// repeated, and it leaves m_uri empty.
LyrantMediaPlayer::SourceId LyrantMediaPlayer::setAttachmentSourceLocked(
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader> reader, milliseconds startOffset,
    const qvxCommon::utils::AudioFormat *format, const SourceConfig &config) {
    info(entry("setSource AttachmentReader called").d("MediaPlayer", m_name));
    if (!reader) {
        error(entry("setSource AttachmentReader failed").d("reason", "readerIsNullPtr"));
        return ERROR_SOURCE_ID;
    }
    initialize();
    // Offsets of this source count from its start offset (which neither the
    // fetcher nor the pipeline is told).
    m_attachmentOffset = startOffset.count();
    m_endOffset = config.endOffset.count();
    m_repeat = false;
    auto sourceToken = newToken();
    // Without a format the fetcher is given -1, which cannot be a real rate.
    const int32_t rate = format ? static_cast<int32_t>(format->sampleRateHz) : -1;
    auto fetcher = std::make_shared<lyrant::audioFetchers::QvxAttachmentAudioFetcher>(
        std::move(reader), rate, sourceToken->toString(), m_name, m_pipeline.getExecutedAudioFetcherObserver());
    if (!m_pipeline.setAudioFetcher(fetcher, sourceToken)) {
        error(entry("setSource AttachmentReader failed").d("reason", "pipelineSetAudioFetcher failed"));
        return ERROR_SOURCE_ID;
    }
    // The steady clock keeps changes of the system time out of the measurement, which covers the
    // acquire call alone.
    const auto started = std::chrono::steady_clock::now();
    acquirePowerResource("setSource");
    m_metricsDelegate->recordTime(
        "SET_SOURCE_ACQUIRE_POWER_RESOURCE",
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count(), {});
    applySourceConfig(config);
    m_uri.clear();
    return sourceToken->id();
}

LyrantMediaPlayer::SourceId LyrantMediaPlayer::setSource(std::shared_ptr<std::istream> stream, bool repeat,
                                                         const SourceConfig &config,
                                                         qvxCommon::utils::MediaType mediaType) {
    auto guard = lock(m_playbackMutex, kPlayback, "setSource");
    info(entry("setSourceCalled").d("sourceType", "istream").d("format", mediaTypeName(mediaType)));
    if (!stream) {
        error(entry("setSource IStreamReader failed").d("reason", "streamIsNullPtr"));
        return ERROR_SOURCE_ID;
    }
    // good() is false once any of the end, fail or bad flags is set, so a stream already read to
    // its end is refused too. This comes before initialize(), so the previous source stays.
    if (!stream->good()) {
        error(entry("setSource IStreamReader failed").d("reason", "streamIsInvalid"));
        return ERROR_SOURCE_ID;
    }
    initialize();
    m_endOffset = config.endOffset.count();
    m_repeat = repeat;
    auto sourceToken = newToken();
    auto fetcher = std::make_shared<lyrant::audioFetchers::IStreamAudioFetcher>(
        std::move(stream), repeat, sourceToken->toString(), m_name, m_pipeline.getExecutedAudioFetcherObserver(),
        m_metricsDelegate);
    if (!m_pipeline.setAudioFetcher(fetcher, sourceToken)) {
        error(entry("SetIStreamFetcherFailed").d("reason", "pipelineSetAudioFetcher failed"));
        return ERROR_SOURCE_ID;
    }
    acquirePowerResource("setSource");
    applySourceConfig(config);
    m_uri.clear();
    return sourceToken->id();
}

bool LyrantMediaPlayer::play(SourceId id) {
    auto guard = lock(m_playbackMutex, kPlayback, "play");
    info(entry("play").d("MediaPlayer", m_name));
    if (!isValidSourceId(id)) return false;
    acquirePowerResource("play");
    // Done before the pipeline starts, so that the setting is in place from the first audio. It is
    // also passed on when false, which switches off what an earlier source may have switched on.
    if (m_normalizer) m_normalizer->enableNormalization(m_normalizationEnabled);
    return m_pipeline.play();
}

// Does not release the power resource, and neither does stop().
bool LyrantMediaPlayer::pause(SourceId id) {
    auto guard = lock(m_playbackMutex, kPlayback, "pause");
    info(entry("pause").d("MediaPlayer", m_name).d("id", id));
    if (!isValidSourceId(id)) return false;
    return m_pipeline.pause();
}

// Uses the same pipeline call as play(), but leaves the normalizer with the setting that play()
// gave it.
bool LyrantMediaPlayer::resume(SourceId id) {
    auto guard = lock(m_playbackMutex, kPlayback, "resume");
    info(entry("resume").d("MediaPlayer", m_name).d("id", id));
    if (!isValidSourceId(id)) return false;
    acquirePowerResource("resume");
    return m_pipeline.play();
}

// Takes no lock itself; the overload it calls does.
bool LyrantMediaPlayer::stop(SourceId id) { return stop(id, std::chrono::seconds(0)); }

bool LyrantMediaPlayer::stop(SourceId id, std::chrono::seconds timeToPipelineShutdown) {
    auto guard = lock(m_playbackMutex, kPlayback, "stop");
    info(entry("stop").d("MediaPlayer", m_name).d("id", id));
    if (!isValidSourceId(id)) return false;
    if (m_pipeline.stop(timeToPipelineShutdown)) return true;
    error(entry("stop").d("reason", "pipelinestopfailed"));
    return false;
}

// Takes no source id: the limit goes to the pipeline whatever source is set, or none.
void LyrantMediaPlayer::setMaxDownloadSpeed(long speed) {
    auto guard = lock(m_playbackMutex, kPlayback, "setMaxDownloadSpeed");
    m_pipeline.setMaxDownloadSpeed(speed);
}

// A reference to the member, not a snapshot: the next setSource() changes what it shows.
// Attachment and stream sources leave it empty.
const std::string &LyrantMediaPlayer::getUri() { return m_uri; }

// The fingerprint belongs to the process, so all its players report the same one.
qvxCommon::utils::mediaPlayer::Fingerprint LyrantMediaPlayer::getFingerprint() {
    return lyrant::ConfigurationReader::getFingerprint().value();
}

// The unnamed argument is the calling method's name and is not used. A missing manager or resource
// is logged and otherwise ignored, so callers need no check and get no result.
void LyrantMediaPlayer::acquirePowerResource(const char *) {
    if (!m_powerResourceManager) {
        error(entry("acquirePowerResource").m("powerResourceManager is null"));
        return;
    }
    if (!m_powerResource) {
        error(entry("acquirePowerResource").m("powerResourceId is null"));
        return;
    }
    m_powerResourceManager->acquire(m_powerResource, milliseconds(0));
}

// The destructor calls this unconditionally, so a player without a power manager logs this error
// when it is destroyed.
void LyrantMediaPlayer::releasePowerResource(const char *) {
    if (!m_powerResourceManager) {
        error(entry("releasePowerResource").m("powerResourceManager is null"));
        return;
    }
    if (!m_powerResource) {
        error(entry("releasePowerResource").m("powerResourceId is null"));
        return;
    }
    m_powerResourceManager->release(m_powerResource);
}

// Each mutex is released before the next step. closeAndWait() waits for callbacks still being
// handled on other threads, and if one of them needed a mutex held here, neither side could go on.
void LyrantMediaPlayer::doShutdown() {
    {
        auto guard = lock(m_playbackMutex, kPlayback, "doShutdown");
        info(entry("doShutdownCalled").d("MediaPlayer", m_name));
        // A failed stop is only logged; the observers are still dropped and the holds still
        // closed.
        if (!m_pipeline.stop(std::chrono::seconds(0))) error(entry("doShutdown").d("reason", "pipelinestopfailed"));
    }
    {
        auto guard = lock(m_observerMutex, kObservers, "doShutdown");
        m_observers.clear();
    }
    // Shut down, the player goes with its owner's last reference.
    m_eventHolds->closeAndWait();
    std::lock_guard<std::mutex> guard(gXmlMutex);
    // With two players, the first shutdown takes the count from 2 to 1 and leaves libxml2 alone;
    // the second takes it to 0 and cleans up. The cleanup runs under gXmlMutex, so a player being
    // made at that moment waits there before it is counted.
    if (--gLivePlayers == 0) xmlCleanupParser();
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
