#include "lyrantplayer/MediaPlayerHelper.h"

#include <utility>

namespace orlinClientSDK {
namespace mediaPlayer {

void MediaPlayerHelper::mergePlaybackContextHeaders(const qvxCommon::utils::mediaPlayer::PlaybackContext &context,
                                                    Media::Sourcer::PlaybackContextHeaders &headers) {
    // The context's maps by the media library's header types, which are
    // numbered apart from the context's own order.
    const std::pair<Media::PlaybackContextHeaderType, const qvxCommon::utils::mediaPlayer::HeaderConfig *> kinds[] = {
        {Media::KEY, &context.keyConfig},
        {Media::MANIFEST, &context.manifestConfig},
        {Media::AUDIO_SEGMENT, &context.audioSegmentConfig},
    };
    for (const auto &kind : kinds) {
        auto &entry = headers[kind.first];
        entry.insert(kind.second->begin(), kind.second->end());
        entry.insert(context.allConfig.begin(), context.allConfig.end());
    }
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
