// The voice client's media player: what the player library makes for each
// named player, shut down before it goes.
#ifndef LYRANTPLAYER_MEDIA_PLAYER_H
#define LYRANTPLAYER_MEDIA_PLAYER_H

#include <memory>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/Power.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Media.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/Log.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/PlaybackDelegate.h"
#include "lyrant/TagStripDelegate.h"
#include "lyrantplayer_export.h"

namespace orlinClientSDK {
namespace mediaPlayer {

class LYRANTPLAYER_EXPORT MediaPlayer : public qvxCommon::utils::RequiresShutdown,
                                        public qvxCommon::utils::mediaPlayer::MediaPlayerInterface {
public:
    // A player over the engine. The logging and playback delegates, the
    // fading interface and the client configuration are needed (none
    // without one); the others may be empty.
    static std::shared_ptr<MediaPlayer> create(
        std::shared_ptr<lyrant::LoggingDelegate> loggingDelegate,
        std::shared_ptr<lyrant::PlaybackDelegate> playbackDelegate,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder, const std::string &name,
        std::shared_ptr<FadingInterface> fadingInterface, std::shared_ptr<lyrant::TagStripDelegate> tagStripDelegate,
        std::shared_ptr<qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager,
        std::shared_ptr<lyrant::ClientConfigDelegate> clientConfig,
        std::shared_ptr<AudioNormalizerInterface> normalizer,
        std::shared_ptr<lyrant::MediaFramePoolInterface> framePool);

    ~MediaPlayer() override;
    // The URL of the current source ("" for other sources).
    virtual const std::string &getUri() = 0;
    // Bytes per second for the current download; 0: no limit.
    virtual void setMaxDownloadSpeed(long speed) = 0;

protected:
    explicit MediaPlayer(const std::string &name);
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
