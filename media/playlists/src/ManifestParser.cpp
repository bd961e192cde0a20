#include "media/playlists/ManifestParser.h"

#include "media/common/Logger.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

// The DASH manifest reader is not part of this library yet: a manifest is
// reported as a playlist that cannot be read, never as an empty success.
bool ManifestParser::parse(Playlist & /*playlist*/, const char * /*path*/, const std::string & /*baseUrl*/,
                           std::set<std::string> /*nonAllowedCodecs*/, std::set<long> /*allowedSamplingRates*/,
                           PlaylistParseResult &result) {
    Common::log(Common::LOG_ERROR, Common::LogEntry("ManifestParser", "parse").add("reason", "dashNotSupported"));
    PlaylistParser::fillPlaylistErrorParseResult(result, "DASH Manifest Not Supported", PARSER_EXIT_INVALID_FORMAT,
                                                 MEDIA_PLAYLIST_ERROR);
    return false;
}

}  // namespace Sourcer
}  // namespace Media
