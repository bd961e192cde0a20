// The adaptive-bitrate step of the HLS and DASH sources: picks the first
// variant for the measured bandwidth, fetches variant playlists as needed
// and decides, entry by entry, whether to switch. Which variant fits a
// bandwidth is the variant manager's decision; this class decides when.
// Used on its source's thread only.
#ifndef MEDIA_PLAYLISTS_BITRATE_SELECTOR_H
#define MEDIA_PLAYLISTS_BITRATE_SELECTOR_H

#include <memory>

#include "lyrant_media_export.h"
#include "media/network/DownloadManager.h"
#include "media/playlists/PlaylistParser.h"
#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT BitrateSelector {
public:
    BitrateSelector(const Common::MediaConfig &config, std::shared_ptr<PlaylistParser> parser,
                    MediaFetcherDelegateInternal &delegate);

    bool selectFirstVariant(const std::shared_ptr<Playlist> &playlist, long bitrate);
    // `byteOffset`: where in the reader's byte stream the next variant's
    // bytes would begin.
    bool switchVariant(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry,
                       const std::shared_ptr<Network::DownloadManager> &downloadManager, unsigned byteOffset);
    bool downloadVariantIfRequired(const std::shared_ptr<Playlist> &playlist, const PlaylistVariant &variant);
    std::shared_ptr<Playlist> downloadVariant(const PlaylistVariant &variant);
    void onSeek(const std::shared_ptr<Playlist> &playlist, double seconds);

private:
    Common::LogEntry entry(const char *event) const;
    bool switchMidStream(Playlist &playlist, const VariantInfo &current, long estimate,
                         const std::shared_ptr<Network::DownloadManager> &downloadManager,
                         const std::shared_ptr<Playlist> &shared, unsigned byteOffset);
    void reportLimit(Playlist &playlist, const VariantInfo &current, long estimate);

    const Common::MediaConfig &mConfig;
    std::shared_ptr<PlaylistParser> mPlaylistParser;
    MediaFetcherDelegateInternal &mDelegate;
    bool mABRLimitReported = false;
};

}  // namespace Sourcer
}  // namespace Media

#endif
