// The playlist parser and its parse result. The engine needs the result
// record and the one function that fills a failure into it; the parser's
// reading of playlists belongs beside them.
#ifndef MEDIA_PLAYLISTS_PLAYLIST_PARSER_H
#define MEDIA_PLAYLISTS_PLAYLIST_PARSER_H

#include <cstdint>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/AudioErrorUtil.h"
#include "media/playlists/PlaylistTypes.h"

namespace Media {
namespace Sourcer {

struct PlaylistParseResult {
    ParserExitReason exitReason = PARSER_EXIT_SUCCESS;
    int32_t responseCode = 0;
    AudioErrorType errorType = NONE;
    std::string errorMessage;
};

LYRANT_MEDIA_EXPORT const char *parserExitReasonToString(ParserExitReason reason);

class LYRANT_MEDIA_EXPORT PlaylistParser {
public:
    // Stores message, reason and type; the response code stays.
    static void fillPlaylistErrorParseResult(PlaylistParseResult &result, const std::string &message,
                                             ParserExitReason reason, AudioErrorType type);
};

}  // namespace Sourcer
}  // namespace Media

#endif
