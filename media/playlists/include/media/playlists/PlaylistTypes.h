// What the media sourcing engine uses of the streaming-playlist subsystem:
// the playlist kinds with their detection from content types and URLs, the
// parse exit reasons, and the playlist and parser types it holds. The
// playlist model and the parsers themselves live beside these.
#ifndef MEDIA_PLAYLISTS_PLAYLIST_TYPES_H
#define MEDIA_PLAYLISTS_PLAYLIST_TYPES_H

#include <cstdint>
#include <istream>
#include <string>

#include "lyrant_media_export.h"
#include "media/network/HttpHeaderUtil.h"

namespace Media {

// Kinds of request that a set of extra HTTP headers applies to.
enum PlaybackContextHeaderType : int { MANIFEST = 0, AUDIO_SEGMENT = 1, KEY = 2 };

namespace Sourcer {

enum PlaylistType : int { HLS = 0, PLS = 1, DASH = 2, UNKNOWN = 3, INVALID = 4, UNRESOLVED = 5, INVALID_URL = 6 };

enum ParserExitReason : int {
    PARSER_EXIT_SUCCESS = 0,
    PARSER_EXIT_INVALID_CONTENT_TYPE = 1,
    PARSER_EXIT_PLAYLIST_TOO_LARGE = 2,
    PARSER_EXIT_DOWNLOAD_FAILED = 3,
    PARSER_EXIT_INVALID_FORMAT = 4,
    PARSER_EXIT_TIMEOUT = 5,
};

// The parsed playlist and its parser (the playlist subsystem's classes).
class Playlist;
class PlaylistParser;

class LYRANT_MEDIA_EXPORT PlaylistParseUtil {
public:
    static const std::string &playlistTypeToString(PlaylistType type);
    static bool isValidPlaylistType(PlaylistType type);
    static PlaylistType getTypeFromContentType(const Network::HttpHeaderUtil::ContentTypeHeader &header);
    static PlaylistType checkPlaylistExtension(const std::string &url);
    // One line up to "\n", without one trailing carriage return; false at the end.
    static bool getALine(std::istream &in, std::string &line);
    // A playlist date-time ("%Y-%m-%dT%H:%M:%S", the rest ignored) as local
    // time in seconds since the epoch, or -1.
    static int32_t toEpochTime(const std::string &text);
};

}  // namespace Sourcer
}  // namespace Media

#endif
