// Reads a PLS (INI-style internet radio) playlist and hands every FILE
// entry to the playlist parser, which adds it or descends into it.
#ifndef MEDIA_PLAYLISTS_PLS_PARSER_H
#define MEDIA_PLAYLISTS_PLS_PARSER_H

#include <set>
#include <string>

#include "lyrant_media_export.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT PLSParser {
public:
    // True when at least one entry passed on was accepted by the parser.
    static bool parse(Playlist &playlist, const char *path, const std::string &baseUrl, std::set<std::string> &visited,
                      unsigned depth, PlaylistParseResult &result, const std::string &queryString,
                      PlaylistParser &parser);
};

}  // namespace Sourcer
}  // namespace Media

#endif
