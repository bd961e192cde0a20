#include "media/playlists/PlaylistParseResult.h"

namespace Media {
namespace Sourcer {

const char *parserExitReasonToString(ParserExitReason reason) {
    switch (reason) {
    case PARSER_EXIT_SUCCESS: return "PARSER_EXIT_SUCCESS";
    case PARSER_EXIT_INVALID_CONTENT_TYPE: return "PARSER_EXIT_INVALID_CONTENT_TYPE";
    case PARSER_EXIT_PLAYLIST_TOO_LARGE: return "PARSER_EXIT_PLAYLIST_TOO_LARGE";
    case PARSER_EXIT_DOWNLOAD_FAILED: return "PARSER_EXIT_DOWNLOAD_FAILED";
    case PARSER_EXIT_INVALID_FORMAT: return "PARSER_EXIT_INVALID_FORMAT";
    case PARSER_EXIT_TIMEOUT: return "PARSER_EXIT_TIMEOUT";
    }
    return "UNKNOWN";
}

}  // namespace Sourcer
}  // namespace Media
