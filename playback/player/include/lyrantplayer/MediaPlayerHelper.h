// The request headers of an SDK playback context, per header type of the
// media library.
#ifndef LYRANTPLAYER_MEDIA_PLAYER_HELPER_H
#define LYRANTPLAYER_MEDIA_PLAYER_HELPER_H

#include "clientsdk/core/Media.h"
#include "lyrantplayer_export.h"
#include "media/sources/MediaFetcher.h"

namespace orlinClientSDK {
namespace mediaPlayer {

class LYRANTPLAYER_EXPORT MediaPlayerHelper {
public:
    // Adds to `headers` (never clearing it), for the key, manifest and
    // audio-segment requests each, the context's headers of that kind and
    // then its headers for all requests; a key already present keeps its
    // value, so a kind's own header wins over an all-requests one.
    static void mergePlaybackContextHeaders(const qvxCommon::utils::mediaPlayer::PlaybackContext &context,
                                            Media::Sourcer::PlaybackContextHeaders &headers);
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
