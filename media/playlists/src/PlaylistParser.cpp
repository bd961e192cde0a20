#include "media/playlists/PlaylistParser.h"

#include <unistd.h>

#include <fstream>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"
#include "media/network/PlaylistDownloader.h"
#include "media/playlists/M3UParser.h"
#include "media/playlists/ManifestParser.h"
#include "media/playlists/PLSParser.h"
#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::StringUtil;

namespace {
const char *const kTag = "PlaylistParser";
const char *const kFailureMetric = "PlaylistParsingFailure";
const char *const kFailureMessage = "Playlist Parsing Failed";

bool isPlaylistKind(PlaylistType type) { return type == HLS || type == PLS || type == DASH; }

// Deletes a downloaded playlist file when the step that fetched it ends.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string &path) : mPath(path) {}
    ~TemporaryFile() { PlaylistParser::cleanOrSave(mPath); }

private:
    std::string &mPath;
};
}  // namespace

PlaylistParser::PlaylistParser(const Common::MediaConfig &config,
                               std::shared_ptr<Network::PlaylistDownloader> downloader,
                               MediaFetcherDelegateInternal &delegate, std::shared_ptr<Network::ClockInterface> clock)
    : mConfig(config), mDownloader(std::move(downloader)), mDelegate(delegate), mClock(std::move(clock)) {}

PlaylistParser::~PlaylistParser() { mDownloader.reset(); }

LogEntry PlaylistParser::entry(const char *event) const {
    LogEntry log(kTag, event);
    log.add("name", mConfig.name).add("id", mConfig.id);
    return log;
}

void PlaylistParser::fillPlaylistErrorParseResult(PlaylistParseResult &result, const std::string &message,
                                                  ParserExitReason reason, AudioErrorType type) {
    result.errorMessage = message;
    result.exitReason = reason;
    result.errorType = type;
}

void PlaylistParser::cleanOrSave(std::string path) {
    if (!path.empty()) ::unlink(path.c_str());
}

bool PlaylistParser::parsePlaylist(Playlist &playlist, const std::string &url, Playlist::PlaylistParseType parseType,
                                   PlaylistType playlistType, const std::string &queryString,
                                   std::function<bool()> stopCheck) {
    std::set<std::string> visited;
    PlaylistParseResult result;
    const PlaylistEntry root(url, 0.0, false, {}, false);
    Common::log(Common::LOG_INFO, entry("parsePlaylist")
                                      .add("reason", "parseBegin")
                                      .add("playlistType", PlaylistParseUtil::playlistTypeToString(playlistType)));
    if (playlistType == PLS || playlistType == DASH) {
        playlist.setStrategy(Playlist::SEQUENTIAL);
        playlist.setIsLive(false);
    }
    const bool ok = recursiveParsePlaylist(playlist, root, visited, 0, parseType, result, playlistType, queryString,
                                           std::move(stopCheck));
    Common::log(Common::LOG_INFO, entry("parsePlaylist").add("reason", "parseComplete").add("parseResult", ok ? 1 : 0));
    if (ok && !playlist.isEmpty()) {
        if (playlist.strategy() == Playlist::UNDECIDED) {
            Common::log(Common::LOG_INFO, entry("parsePlaylist").add("reason", "choosingDefaultStrategy"));
            playlist.setResult(result);
            playlist.setStrategy(Playlist::SEQUENTIAL);
            playlist.setIsLive(false);
        }
        return ok;
    }
    if (result.exitReason == PARSER_EXIT_SUCCESS) {
        fillPlaylistErrorParseResult(result, kFailureMessage, PARSER_EXIT_INVALID_FORMAT, MEDIA_PLAYLIST_ERROR);
    }
    playlist.setResult(result);
    playlist.setStrategy(Playlist::UNDECIDED);
    playlist.setIsLive(false);
    Common::counter(kFailureMetric, 1,
                    {{"errorMessage", result.errorMessage},
                     {"exitReason", parserExitReasonToString(result.exitReason)},
                     {"errorType", PlayerUtil::AudioErrorUtil::audioErrorTypeToString(result.errorType)}});
    return ok;
}

bool PlaylistParser::recursiveParsePlaylist(Playlist &playlist, const PlaylistEntry &item,
                                            std::set<std::string> &visited, unsigned depth,
                                            Playlist::PlaylistParseType parseType, PlaylistParseResult &result,
                                            PlaylistType type, const std::string &queryString,
                                            std::function<bool()> /*stopCheck*/) {
    if (!shouldContinueParsing(PlaylistEntry::serialize(item), depth, visited)) return false;
    std::string path;
    TemporaryFile cleanup(path);
    if (type == UNKNOWN || type == UNRESOLVED) {
        if (parseType == Playlist::PARSE_BY_EXTENSION) {
            type = PlaylistParseUtil::checkPlaylistExtension(item.url);
            if (Common::logging()) Common::log(Common::LOG_STATS, entry("recursiveParsePlaylist")
                                               .add("reason", "gotPlaylistType")
                                               .add("type", PlaylistParseUtil::playlistTypeToString(type)));
        } else {
            type = checkPlaylistContent(item.url, path, result);
        }
    }
    std::string finalUrl = item.url;
    if (type == INVALID_URL) {
        Common::log(Common::LOG_ERROR, entry("recursiveParsePlaylist").add("reason", "invalidURL"));
        return false;
    }
    if (!isPlaylistKind(type)) return playlist.addPlaylistEntry(item);
    if (path.empty() && mDownloader) path = mDownloader->downloadPlaylist(item.url, result, finalUrl);
    if (path.empty()) return false;
    return readPlaylistFile(playlist, type, path, finalUrl, visited, depth, result, queryString);
}

bool PlaylistParser::readPlaylistFile(Playlist &playlist, PlaylistType type, const std::string &path,
                                      const std::string &baseUrl, std::set<std::string> &visited, unsigned depth,
                                      PlaylistParseResult &result, const std::string &queryString) {
    switch (type) {
    case PLS: return PLSParser::parse(playlist, path.c_str(), baseUrl, visited, depth, result, queryString, *this);
    case HLS: return M3UParser::parse(playlist, path.c_str(), baseUrl, visited, depth, result, queryString, *this);
    case DASH: {
        const std::time_t now = std::chrono::system_clock::to_time_t(mClock->wallNow());
        return ManifestParser::parse(playlist, path.c_str(), baseUrl, mDelegate.getNonAllowedCodecs(),
                                     mDelegate.getAllowedSamplingRates(), result, Common::DateUtil::getSecondsOf(now));
    }
    default: return false;
    }
}

PlaylistType PlaylistParser::checkPlaylistContent(const std::string &url, std::string &path,
                                                  PlaylistParseResult &result) {
    std::string scratch = url;
    if (mDownloader) path = mDownloader->downloadPlaylist(url, result, scratch);
    if (path.empty()) return INVALID_URL;
    std::ifstream in(path);
    std::string line;
    PlaylistType type = HLS;
    while (std::getline(in, line)) {
        if (!StringUtil::isPrintableText(line)) {
            Common::log(Common::LOG_ERROR, entry("checkPlaylistContentFailed").add("reason", "notPrintableTextFile"));
            cleanOrSave(path);
            return INVALID_URL;
        }
        if (line.find("xml") != std::string::npos) {
            type = DASH;
            break;
        }
        std::string key = line.substr(0, line.find('='));
        StringUtil::toUpperCase(key);
        if (key.find("FILE") != std::string::npos) {
            type = PLS;
            break;
        }
    }
    Common::log(Common::LOG_INFO,
                entry("checkPlaylistContent").add("reason", "playlistTypeFound").add("type", static_cast<int>(type)));
    return type;
}

bool PlaylistParser::shouldContinueParsing(const std::string &key, unsigned depth, std::set<std::string> &visited) {
    if (key.empty()) {
        Common::log(Common::LOG_ERROR, entry("shouldContinueParsing").add("reason", "emptyURL"));
        return false;
    }
    if (depth >= kMaxDepth) {
        Common::log(Common::LOG_WARN,
                    entry("shouldContinueParsing").add("reason", "maxAllowedDepthReached").add("depth", depth));
        return false;
    }
    if (visited.insert(key).second) return true;
    Common::log(Common::LOG_WARN, entry("shouldContinueParsing").add("reason", "urlAlreadyAddedOrParsed"));
    return false;
}

}  // namespace Sourcer
}  // namespace Media
