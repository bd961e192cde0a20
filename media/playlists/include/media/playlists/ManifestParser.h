// Reads a DASH manifest (MPD) into the playlist model.
#ifndef MEDIA_PLAYLISTS_MANIFEST_PARSER_H
#define MEDIA_PLAYLISTS_MANIFEST_PARSER_H

#include <set>
#include <string>

#include "lyrant_media_export.h"
#include "media/playlists/Playlist.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT ManifestParser {
public:
    static bool parse(Playlist &playlist, const char *path, const std::string &baseUrl,
                      std::set<std::string> nonAllowedCodecs, std::set<long> allowedSamplingRates,
                      PlaylistParseResult &result);
};

}  // namespace Sourcer
}  // namespace Media

#endif
