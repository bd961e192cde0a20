// Turns a playlist URL into a filled Playlist: follows nested playlists
// depth-first, classifies each URL, downloads each playlist text into a
// temporary file and hands it to the reader of its format, which calls
// back for every entry it finds. Guards against loops and deep nesting.
// Keeps no state between calls; one parser serves all sources of a fetcher.
#ifndef MEDIA_PLAYLISTS_PLAYLIST_PARSER_H
#define MEDIA_PLAYLISTS_PLAYLIST_PARSER_H

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/Logger.h"
#include "media/common/MediaConfig.h"
#include "media/network/BandwidthMonitor.h"
#include "media/playlists/Playlist.h"
#include "media/playlists/PlaylistParseResult.h"

namespace Media {
namespace Network {
class PlaylistDownloader;
}
namespace Sourcer {

class MediaFetcherDelegateInternal;

class LYRANT_MEDIA_EXPORT PlaylistParser {
public:
    static constexpr unsigned kMaxDepth = 20;

    // A live DASH manifest is read at `clock`'s calendar time.
    PlaylistParser(const Common::MediaConfig &config, std::shared_ptr<Network::PlaylistDownloader> downloader,
                   MediaFetcherDelegateInternal &delegate,
                   std::shared_ptr<Network::ClockInterface> clock = Network::ClockInterface::defaultClock());
    virtual ~PlaylistParser();

    virtual bool parsePlaylist(Playlist &playlist, const std::string &url, Playlist::PlaylistParseType parseType,
                               PlaylistType playlistType, const std::string &queryString,
                               std::function<bool()> stopCheck);
    virtual bool recursiveParsePlaylist(Playlist &playlist, const PlaylistEntry &entry, std::set<std::string> &visited,
                                        unsigned depth, Playlist::PlaylistParseType parseType,
                                        PlaylistParseResult &result, PlaylistType type,
                                        const std::string &queryString, std::function<bool()> stopCheck);
    PlaylistType checkPlaylistContent(const std::string &url, std::string &path, PlaylistParseResult &result);
    bool shouldContinueParsing(const std::string &key, unsigned depth, std::set<std::string> &visited);

    // Stores message, reason and type; the response code stays.
    static void fillPlaylistErrorParseResult(PlaylistParseResult &result, const std::string &message,
                                             ParserExitReason reason, AudioErrorType type);
    static void cleanOrSave(std::string path);

private:
    Common::LogEntry entry(const char *event) const;
    bool readPlaylistFile(Playlist &playlist, PlaylistType type, const std::string &path, const std::string &baseUrl,
                          std::set<std::string> &visited, unsigned depth, PlaylistParseResult &result,
                          const std::string &queryString);

    const Common::MediaConfig &mConfig;
    std::shared_ptr<Network::PlaylistDownloader> mDownloader;
    MediaFetcherDelegateInternal &mDelegate;
    std::shared_ptr<Network::ClockInterface> mClock;
};

}  // namespace Sourcer
}  // namespace Media

#endif
