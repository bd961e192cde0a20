#include "lyrantplayer/MediaPlayer.h"

#include "lyrantplayer/LyrantMediaPlayer.h"

namespace orlinClientSDK {
namespace mediaPlayer {

MediaPlayer::MediaPlayer(const std::string &name) : RequiresShutdown(name) {}
MediaPlayer::~MediaPlayer() = default;

std::shared_ptr<MediaPlayer> MediaPlayer::create(
    std::shared_ptr<lyrant::LoggingDelegate> loggingDelegate, std::shared_ptr<lyrant::PlaybackDelegate> playbackDelegate,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder, const std::string &name,
    std::shared_ptr<FadingInterface> fadingInterface, std::shared_ptr<lyrant::TagStripDelegate> tagStripDelegate,
    std::shared_ptr<qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager,
    std::shared_ptr<lyrant::ClientConfigDelegate> clientConfig, std::shared_ptr<AudioNormalizerInterface> normalizer,
    std::shared_ptr<lyrant::MediaFramePoolInterface> framePool) {
    return LyrantMediaPlayer::create(std::move(loggingDelegate), std::move(playbackDelegate),
                                     std::move(metricRecorder), name, std::move(fadingInterface),
                                     std::move(tagStripDelegate), std::move(powerResourceManager),
                                     std::move(clientConfig), std::move(normalizer), std::move(framePool));
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
