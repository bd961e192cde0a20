#include "lyrantdevice/LyrantFactory.h"

#include "lyrant/MediaFramePool.h"
#include "lyrant/SpeechmarkDemuxer.h"
#include "lyrantplayer/QvxClientConfigDelegate.h"
#include "vantorutil/System.h"

namespace lyrant {

namespace {

const char *const kGaplessPlayer = "AudioMediaPlayer";
const char *const kDemuxProperty = "persist.lyrant.demux_fetcher";

struct FactoryState {
    std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> logger =
        std::make_shared<orlinClientSDK::mediaPlayer::QvxLoggingDelegate>(LogLevel::DEBUG_3);
    std::shared_ptr<PlaybackDelegateManager> manager;
    std::shared_ptr<MediaFramePoolInterface> framePool;
    std::string tempDir = corvane::util::System::tempFolder() + "/tmp";
    TrackConfig trackConfig;
};

FactoryState &state() {
    static FactoryState s;
    return s;
}

}  // namespace

std::shared_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> LyrantFactory::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::string playerName, std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fadingInterface,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager) {
    auto &s = state();
    LogEntry::setLogger(s.logger);
    auto tagStrip = std::make_shared<SpeechmarkDemuxer>(s.logger);
    if (!s.manager) s.manager = std::make_shared<PlaybackDelegateManager>(s.logger);
    if (!s.framePool) s.framePool = std::make_shared<MediaFramePool>();
    const bool gapless = playerName == kGaplessPlayer;
    auto chain = s.manager->getPlaybackDelegate(playerName, gapless);
    auto config = std::make_shared<orlinClientSDK::mediaPlayer::QvxClientConfigDelegate>(
        s.tempDir, nullptr, s.trackConfig, isDemuxFetcherEnabled());
    std::shared_ptr<orlinClientSDK::mediaPlayer::AudioNormalizerInterface> normalizer;
    if (gapless) normalizer = s.manager->getNormalizer();
    auto player = orlinClientSDK::mediaPlayer::MediaPlayer::create(s.logger, chain, std::move(metricRecorder),
                                                                   playerName, std::move(fadingInterface), tagStrip,
                                                                   std::move(powerResourceManager), config,
                                                                   normalizer, s.framePool);
    if (gapless) s.manager->registerMediaPlayerForGaplessAdjustments(player);
    return player;
}

void LyrantFactory::shutdown() {
    auto &s = state();
    s.manager.reset();
    s.framePool.reset();
}

bool LyrantFactory::isDemuxFetcherEnabled() { return corvane::util::System::getPropertyBool(kDemuxProperty, true); }

std::shared_ptr<PlaybackDelegateManager> LyrantFactory::delegateManager() { return state().manager; }

}  // namespace lyrant
