#include <ctime>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"
#include "media/playlists/PlaylistTypes.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::StringUtil;

namespace {
const char *const kTag = "PlaylistParseUtil";

struct ContentTypeRow {
    const char *type;
    const char *subtype;
    PlaylistType kind;
};
const ContentTypeRow kContentTypes[] = {
    {"text", "", UNKNOWN},
    {"application", "vnd.apple.mpegurl", HLS},
    {"application", "vnd.apple.mpegurl.audio", HLS},
    {"application", "x-mpegurl", HLS},
    {"application", "mpegurl", HLS},
    {"audio", "x-mpegurl", HLS},
    {"audio", "mpegurl", HLS},
    {"application", "pls+xml", PLS},
    {"audio", "x-scpls", PLS},
    {"audio", "scpls", PLS},
    {"application", "dash+xml", DASH},
};

struct ExtensionRow {
    const char *suffix;
    PlaylistType kind;
};
const ExtensionRow kExtensions[] = {
    {".m3u", HLS}, {".m3u8", HLS}, {"Tune.ashx", HLS}, {".pls", PLS}, {".mpd", DASH},
};
}  // namespace

const std::string &PlaylistParseUtil::playlistTypeToString(PlaylistType type) {
    static const std::string kTexts[] = {"HLS", "PLS", "DASH", "UNKNOWN", "INVALID"};
    const int index = static_cast<int>(type);
    return index >= 0 && index <= UNKNOWN ? kTexts[index] : kTexts[INVALID];
}

bool PlaylistParseUtil::isValidPlaylistType(PlaylistType type) { return type >= HLS && type <= UNKNOWN; }

PlaylistType PlaylistParseUtil::getTypeFromContentType(const Network::HttpHeaderUtil::ContentTypeHeader &header) {
    if (!header.type.empty() || !header.subtype.empty()) {
        for (const auto &row : kContentTypes) {
            const bool typeMatches = header.type.empty() || StringUtil::ignoreCaseCompare(header.type, row.type);
            const bool subtypeMatches = row.subtype[0] == '\0' || StringUtil::ignoreCaseCompare(header.subtype, row.subtype);
            if (typeMatches && subtypeMatches) return row.kind;
        }
    }
    for (const auto &parameter : header.parameters) {
        if (parameter.find("charset") != std::string::npos && parameter.find("utf-8") != std::string::npos)
            return UNKNOWN;
    }
    return INVALID;
}

PlaylistType PlaylistParseUtil::checkPlaylistExtension(const std::string &url) {
    if (Common::logging()) Common::log(Common::LOG_TRACE, LogEntry(kTag, "checkPlaylistExtension"));
    const int end = Common::URIUtil::findEndLocation(url);
    PlaylistType result = INVALID;
    if (end < 0) {
        result = INVALID_URL;
    } else {
        for (const auto &row : kExtensions) {
            const size_t length = std::string(row.suffix).size();
            if (static_cast<size_t>(end) + 1 >= length && url.compare(end + 1 - length, length, row.suffix) == 0) {
                result = row.kind;
                break;
            }
        }
    }
    if (Common::logging()) Common::log(Common::LOG_TRACE, LogEntry(kTag, "checkPlaylistExtension").add("type", static_cast<int>(result)));
    return result;
}

bool PlaylistParseUtil::getALine(std::istream &in, std::string &line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

int32_t PlaylistParseUtil::toEpochTime(const std::string &text) {
    struct tm parts = {};
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return -1;
    return static_cast<int32_t>(mktime(&parts));
}

}  // namespace Sourcer
}  // namespace Media
