// Where programs get their media players: a role name ("AudioMediaPlayer",
// "SpeakMediaPlayer", ...) becomes a player whose output chain ends in the
// role's mixer stream.
#ifndef LYRANTDEVICE_LYRANT_FACTORY_H
#define LYRANTDEVICE_LYRANT_FACTORY_H

#include <memory>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/Power.h"
#include "clientsdk/core/Media.h"
#include "lyrantdevice/PlaybackDelegateManager.h"
#include "lyrantdevice_export.h"
#include "lyrantplayer/MediaPlayer.h"

namespace lyrant {

class LYRANTDEVICE_EXPORT LyrantFactory {
public:
    // Empty when the player cannot be made.
    static std::shared_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::string playerName, std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fadingInterface,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager);
    // Lets go of the delegate manager and frame pool; players already made
    // keep theirs.
    static void shutdown();
    // "persist.lyrant.demux_fetcher", true unless set otherwise.
    static bool isDemuxFetcherEnabled();
    // The manager the next player is made with (none before the first).
    static std::shared_ptr<PlaybackDelegateManager> delegateManager();

    LyrantFactory() = delete;
};

}  // namespace lyrant

#endif
