/*
 * Reads a PLS file as key=value pairs and hands the URL of each FILE key to the general playlist
 * parser, which may descend into nested playlists. The playlist, visited and result are passed
 * through that recursion, with depth raised by one per level. The return value tells whether at
 * least one URL was accepted.
 */
#include "media/playlists/PLSParser.h"

#include <fstream>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "PLSParser";
const char *const kFileKey = "FILE";
constexpr size_t kMinKeyLength = 4;
constexpr unsigned kNestedDiscontinuityDepth = 2;
}  // namespace

bool PLSParser::parse(Playlist &playlist, const char *path, const std::string &baseUrl,
                      std::set<std::string> &visited, unsigned depth, PlaylistParseResult &result,
                      const std::string &queryString, PlaylistParser &parser) {
    std::ifstream in(path == nullptr ? "" : path);
    bool discontinuity = false;
    // A nested list that follows entries already collected begins a new stream, so its first URL
    // is marked too; otherwise marking begins with the second URL.
    if (depth >= kNestedDiscontinuityDepth && playlist.playlistEntriesCount() > 0) {
        Common::log(Common::LOG_INFO, LogEntry(kTag, "parse").add("reason", "addDummyDiscontinuity"));
        discontinuity = true;
    }
    bool found = false;
    bool accepted = false;
    std::string key;
    std::string value;
    // Reading up to '=' crosses line ends, so the first key may be "[playlist]" and "File1"
    // together. That is why FILE is searched for inside the key and not expected at its start.
    while (std::getline(in, key, '=')) {
        // The value is read before the key is judged, so that the next key starts after it even
        // when this pair is skipped.
        if (!PlaylistParseUtil::getALine(in, value)) value.clear();
        Common::StringUtil::toUpperCase(key);
        if (key.size() < kMinKeyLength || key.find(kFileKey) == std::string::npos) continue;
        Common::StringUtil::stripWhiteSpaceCharacters(value);
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "parse").add("reason", "urlFound"));
        std::string url;
        if (!Common::URIUtil::getAbsoluteUrl(baseUrl, value, url)) url = value;
        url = Common::URIUtil::appendQueryString(url, queryString);
        const PlaylistEntry item(url, 0.0, false, {}, discontinuity);
        // The call stands to the left of ||, so an earlier success does not keep later URLs from
        // being parsed.
        accepted = parser.recursiveParsePlaylist(playlist, item, visited, depth + 1, Playlist::PARSE_BY_EXTENSION,
                                                 result, UNRESOLVED, queryString, {}) ||
                   accepted;
        found = true;
        discontinuity = true;
    }
    if (!found) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "parse").add("reason", "invalidFormat").add("error", "novalidURLInPlaylist"));
        PlaylistParser::fillPlaylistErrorParseResult(result, "Invalid PLS Playlist Format", PARSER_EXIT_INVALID_FORMAT,
                                                     MEDIA_PLAYLIST_ERROR);
    }
    return accepted;
}

}  // namespace Sourcer
}  // namespace Media
