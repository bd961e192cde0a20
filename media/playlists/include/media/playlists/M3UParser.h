// Reads an M3U or HLS playlist (master or media) line by line. Variants of
// a master playlist go into the playlist's variant manager; every other URI
// goes back to the playlist parser, which adds it or descends into it.
// Attributes are found by substring search, one line held at a time.
#ifndef MEDIA_PLAYLISTS_M3U_PARSER_H
#define MEDIA_PLAYLISTS_M3U_PARSER_H

#include <memory>
#include <set>
#include <string>

#include "lyrant_media_export.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT M3UParser {
public:
    static bool parse(Playlist &playlist, const char *path, const std::string &baseUrl, std::set<std::string> &visited,
                      unsigned depth, PlaylistParseResult &result, const std::string &queryString,
                      PlaylistParser &parser);

    template <typename T>
    static bool parseHLSTagIntegerValue(const std::string &line, T &value, const T &fallback);
    static void parseHLSTagStringValue(const std::string &line, std::string &value);
    static VariantInfo parseStreamInf(const std::string &line, unsigned index);
    static std::shared_ptr<EncryptionInfo> parseHLSEncryptionLine(const std::string &line, const std::string &baseUrl,
                                                                  bool &deriveIv);
    // Milliseconds since the epoch, 0.0 on failure.
    static double parseProgramDateTime(const std::string &line);
    static std::string parseHLSByteRange(const std::string &line);
    static std::string parseByteRangeHelper(const std::string &range);
    static bool parseHLSMapLine(const std::string &line, const std::string &baseUrl, PlaylistEntry &entry);
    static bool parseMediaTag(const std::string &line, const std::string &baseUrl, std::string &type,
                              std::string &uri);
    static std::string parseUriAttribute(const std::string &line, const std::string &baseUrl);
};

}  // namespace Sourcer
}  // namespace Media

#endif
