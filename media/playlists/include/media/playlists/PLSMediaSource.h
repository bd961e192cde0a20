// The media source of a PLS playlist: reads the playlist, then downloads
// its entries one after the other through the fetcher's download manager.
// The bytes go through the base source to the media sink.
#ifndef MEDIA_PLAYLISTS_PLS_MEDIA_SOURCE_H
#define MEDIA_PLAYLISTS_PLS_MEDIA_SOURCE_H

#include <memory>
#include <mutex>
#include <string>

#include "lyrant_media_export.h"
#include "media/sources/BaseMediaSource.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT PLSMediaSource : public BaseMediaSource {
public:
    PLSMediaSource(const Common::MediaConfig &config, const std::string &url,
                   std::shared_ptr<Network::DownloadManager> downloadManager,
                   std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                   std::chrono::milliseconds secondDuration, std::shared_ptr<MediaSinkInterface> sink,
                   MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                   std::shared_ptr<Network::ClockInterface> clock, std::shared_ptr<Playlist> playlist);

    bool start() override;
    std::shared_ptr<Playlist> getPlaylist() override;

private:
    // Downloads the entries in order; false after a failed download.
    void downloadEntries(PlaylistEntry entry, int &lastError);

    std::mutex mPlaylistMutex;  // getPlaylist may be asked from another thread
    std::shared_ptr<Playlist> mPlaylist;
};

}  // namespace Sourcer
}  // namespace Media

#endif
