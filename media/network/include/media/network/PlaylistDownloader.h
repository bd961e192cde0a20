// Fetches one playlist into a temporary "PL.XXXXXX" file with fixed limits,
// the playback context's manifest headers and a content-type check, and
// passes the valid response headers of an HTTPS playlist on to key requests.
#ifndef MEDIA_NETWORK_PLAYLIST_DOWNLOADER_H
#define MEDIA_NETWORK_PLAYLIST_DOWNLOADER_H

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/network/AudioDownloader.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Network {

using PlaybackContextHeaderMap = std::map<PlaybackContextHeaderType, std::map<std::string, std::string>>;

class LYRANT_MEDIA_EXPORT PlaylistDownloader {
public:
    static constexpr int kMaxRandomWaitMs = 10000;
    static constexpr int kMaxRetryCount = 3;

    PlaylistDownloader(const Common::MediaConfig &config, PlaybackContextHeaderMap &headers,
                       std::shared_ptr<CookieStorageInterface> cookies);
    virtual ~PlaylistDownloader() = default;

    // The path of a temporary file holding the playlist (the caller deletes
    // it), or "" with `result` filled.
    virtual std::string downloadPlaylist(const std::string &url, Sourcer::PlaylistParseResult &result,
                                         std::string &finalUrl);
    virtual std::string downloadPlaylist(Sourcer::AudioDownloader &downloader, const std::string &url,
                                         Sourcer::PlaylistParseResult &result, std::string &finalUrl);

    static size_t downloadCallback(char *data, size_t size, size_t count, void *context);
    static size_t headerCallback(char *data, size_t size, size_t count, void *context);
    static bool fillParseResult(const Sourcer::AudioDownloaderResult &code, const Sourcer::AudioDownloaderError &error,
                                Sourcer::PlaylistParseResult &result);
    void updateKeyHeaders(const std::map<std::string, std::string> &responseHeaders);

private:
    std::string failBeforeDownload(Sourcer::PlaylistParseResult &result, const char *reason, const char *message);
    void trace(const char *step) const;

    const Common::MediaConfig &mConfig;
    PlaybackContextHeaderMap &mHeaders;
    std::shared_ptr<CookieStorageInterface> mCookies;
};

}  // namespace Network
}  // namespace Media

#endif
