// Why a playlist parse failed: one record shared down a whole nested parse.
#ifndef MEDIA_PLAYLISTS_PLAYLIST_PARSE_RESULT_H
#define MEDIA_PLAYLISTS_PLAYLIST_PARSE_RESULT_H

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

}  // namespace Sourcer
}  // namespace Media

#endif
