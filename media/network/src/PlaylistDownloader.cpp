#include "media/network/PlaylistDownloader.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "media/common/FileDateUtil.h"
#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/common/StringUtil.h"
#include "media/network/HttpHeaderUtil.h"

namespace Media {
namespace Network {

using Common::LogEntry;
using Sourcer::PlaylistParseResult;

namespace {
const char *const kTag = "PlaylistDownloader";
const char *const kFileTemplate = "/PL.XXXXXX";
constexpr AudioErrorType kPlaylistError = MEDIA_PLAYLIST_ERROR;

struct DownloadContext {
    PlaylistParseResult *result;
    FILE *file;
    uint32_t bytesWritten = 0;
};
}  // namespace

PlaylistDownloader::PlaylistDownloader(const Common::MediaConfig &config, PlaybackContextHeaderMap &headers,
                                       std::shared_ptr<CookieStorageInterface> cookies)
    : mConfig(config), mHeaders(headers), mCookies(std::move(cookies)) {}

std::string PlaylistDownloader::downloadPlaylist(const std::string &url, PlaylistParseResult &result,
                                                 std::string &finalUrl) {
    Sourcer::AudioDownloader downloader(mCookies);
    return downloadPlaylist(downloader, url, result, finalUrl);
}

std::string PlaylistDownloader::failBeforeDownload(PlaylistParseResult &result, const char *reason,
                                                   const char *message) {
    Common::log(Common::LOG_ERROR,
                LogEntry(kTag, "downloadPlaylist").add("name", mConfig.name).add("id", mConfig.id).add("reason", reason));
    Sourcer::PlaylistParser::fillPlaylistErrorParseResult(result, message, Sourcer::PARSER_EXIT_DOWNLOAD_FAILED,
                                                          kPlaylistError);
    return "";
}

void PlaylistDownloader::trace(const char *step) const {
    Common::counter(step, 1, {{"segment_id", mConfig.id}, {"actor", kTag}, {"entry_type", "INSTANCE"}, {"entry_name", step}});
}

std::string PlaylistDownloader::downloadPlaylist(Sourcer::AudioDownloader &downloader, const std::string &url,
                                                 PlaylistParseResult &result, std::string &finalUrl) {
    const std::string &dir = mConfig.tempDir;
    if (dir.empty()) return failBeforeDownload(result, "tmpPlaylistDirIsEmpty", "tmpPlaylistDir is empty");
    if (!Common::FileUtil::exists(dir) && !Common::FileUtil::makeDir(dir)) {
        return failBeforeDownload(result, "tmpPlaylistDirCreateFail", "tmpPlaylistDir create fail");
    }
    std::string path = dir + kFileTemplate;
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadPlaylist")
                                           .add("name", mConfig.name)
                                           .add("id", mConfig.id)
                                           .add("reason", "mkstempFailed")
                                           .add("fileName", dir + kFileTemplate)
                                           .add("error", errno));
        Sourcer::PlaylistParser::fillPlaylistErrorParseResult(result, "mkstemp failed during playlist download",
                                                              Sourcer::PARSER_EXIT_DOWNLOAD_FAILED, kPlaylistError);
        return "";
    }
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        close(fd);
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadPlaylist")
                                           .add("name", mConfig.name)
                                           .add("id", mConfig.id)
                                           .add("reason", "fdopenFailed")
                                           .add("errno", error)
                                           .add("error", std::strerror(error)));
        std::remove(path.c_str());
        Sourcer::PlaylistParser::fillPlaylistErrorParseResult(result, "fdopen failed during playlist download",
                                                              Sourcer::PARSER_EXIT_DOWNLOAD_FAILED, kPlaylistError);
        return "";
    }
    DownloadContext context{&result, file};
    std::map<std::string, std::string> responseHeaders;
    Sourcer::AudioDownloader::DownloadParams params(&downloadCallback, &headerCallback, &context, kMaxRandomWaitMs,
                                                    kMaxRetryCount, mConfig.maxPlaylistBytes,
                                                    Sourcer::AudioDownloader::DEFAULT_OVERALL_CONNECT_TIMEOUT_MS,
                                                    mHeaders[MANIFEST], &responseHeaders);
    downloader.setURL(url);
    trace("downloadPlaylistStart");
    Sourcer::AudioDownloaderError error;
    const auto start = std::chrono::steady_clock::now();
    const auto code = downloader.download(params, &error, finalUrl, nullptr);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    trace("downloadPlaylistFinish");
    Common::log(Common::LOG_INFO, LogEntry(kTag, "downloadPlaylist")
                                      .add("name", mConfig.name)
                                      .add("id", mConfig.id)
                                      .add("playlist download duration in ms", elapsed));
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, "downloadPlaylist")
                                        .add("reason", "downloadComplete")
                                        .add("manifestSize", context.bytesWritten));
    Common::counter(Common::suffixedMetricName(Common::MetricNames::kManifestSize, mConfig.name),
                    static_cast<int>(context.bytesWritten));
    std::fclose(file);
    if (!fillParseResult(code, error, result)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadPlaylist")
                                           .add("name", mConfig.name)
                                           .add("id", mConfig.id)
                                           .add("reason", "downloadPlaylistFailed")
                                           .add("fileName", path)
                                           .add("errorType", Sourcer::AudioDownloader::resultToCStr(code))
                                           .add("errorMessage", result.errorMessage)
                                           .add("responseCode", result.responseCode)
                                           .add("exitReason", Sourcer::parserExitReasonToString(result.exitReason)));
        std::remove(path.c_str());
        return "";
    }
    if (Common::StringUtil::startswith(Common::StringUtil::toLowerCase(url), "https")) {
        updateKeyHeaders(responseHeaders);
    } else {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadPlaylist")
                                           .add("name", mConfig.name)
                                           .add("id", mConfig.id)
                                           .add("reason", "keyHeaderNotReplaced"));
    }
    return path;
}

size_t PlaylistDownloader::downloadCallback(char *data, size_t size, size_t count, void *contextPtr) {
    auto &context = *static_cast<DownloadContext *>(contextPtr);
    if (size * count == 0) {
        context.result->exitReason = Sourcer::PARSER_EXIT_DOWNLOAD_FAILED;
        context.result->errorMessage = "Invalid chunk size";
        return 0;
    }
    const size_t written = std::fwrite(data, size, count, context.file);
    context.bytesWritten += static_cast<uint32_t>(written * size);
    return written * size;
}

size_t PlaylistDownloader::headerCallback(char *data, size_t size, size_t count, void *contextPtr) {
    auto &context = *static_cast<DownloadContext *>(contextPtr);
    const size_t n = size * count;
    if (n == 0) return 0;
    const std::string line(data, n);
    HttpHeaderUtil::GenericHeader header;
    HttpHeaderUtil::parseHeader(line, header);
    if (header.type != HttpHeaderUtil::HEADER_CONTENT_TYPE) return n;
    Common::log(Common::LOG_INFO,
                LogEntry(kTag, "headerCallback").add("reason", "receivedContentType").add("contentType", line));
    HttpHeaderUtil::ContentTypeHeader contentType;
    if (!HttpHeaderUtil::parseContentType(header, contentType)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "headerCallback").add("reason", "failedToParseContenttype").addText(line));
        context.result->exitReason = Sourcer::PARSER_EXIT_INVALID_CONTENT_TYPE;
        return 0;
    }
    if (!Sourcer::PlaylistParseUtil::isValidPlaylistType(Sourcer::PlaylistParseUtil::getTypeFromContentType(contentType))) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "headerCallback").add("reason", "invalidContentType").addText(line));
        Common::counter(Common::MetricNames::kContentTypeInvalid, 1);
    }
    return n;
}

bool PlaylistDownloader::fillParseResult(const Sourcer::AudioDownloaderResult &code,
                                         const Sourcer::AudioDownloaderError &error, PlaylistParseResult &result) {
    result.responseCode = static_cast<int32_t>(error.httpResponseCode);
    if (code == Sourcer::SUCCESS && result.exitReason == Sourcer::PARSER_EXIT_SUCCESS) return true;
    if (code != Sourcer::SUCCESS && result.exitReason == Sourcer::PARSER_EXIT_SUCCESS) {
        if (code == Sourcer::SIZE_LIMIT_REACHED) {
            result.exitReason = Sourcer::PARSER_EXIT_PLAYLIST_TOO_LARGE;
        } else if (code == Sourcer::OVERALL_CONNECT_TIMEOUT_EXPIRED) {
            result.exitReason = Sourcer::PARSER_EXIT_TIMEOUT;
        } else {
            result.exitReason = Sourcer::PARSER_EXIT_DOWNLOAD_FAILED;
            PlayerUtil::AudioErrorUtil::getCloudErrorInfo(error, result.errorType, result.errorMessage);
        }
    }
    if (result.errorMessage.empty()) {
        result.errorType = kPlaylistError;
        result.errorMessage = std::string("Playlist Parsing Failed: ") + Sourcer::parserExitReasonToString(result.exitReason);
    }
    return false;
}

void PlaylistDownloader::updateKeyHeaders(const std::map<std::string, std::string> &responseHeaders) {
    auto &keys = mHeaders[KEY];
    const size_t before = keys.size();
    bool replaced = false;
    for (const auto &header : responseHeaders) {
        if (keys.count(header.first)) {
            Common::log(Common::LOG_STATS, LogEntry(kTag, "updateKeyHeaders").add("name", mConfig.name).add("id", mConfig.id));
            replaced = true;
        }
        keys.erase(header.first);
        if (!header.second.empty()) keys[header.first] = header.second;
    }
    if (replaced) {
        Common::log(Common::LOG_INFO,
                    LogEntry(kTag, "updateKeyHeaders").add("name", mConfig.name).add("id", mConfig.id).addText("replaced key"));
        Common::counter(Common::MetricNames::kKeyHeadersReplaced, 1);
    }
    Common::log(Common::LOG_STATS, LogEntry(kTag, "updateKeyHeaders")
                                       .add("name", mConfig.name)
                                       .add("id", mConfig.id)
                                       .add("responseHeaders size", static_cast<unsigned long>(responseHeaders.size()))
                                       .add("keyHeaders size before", static_cast<unsigned long>(before))
                                       .add("keyHeaders size after", static_cast<unsigned long>(keys.size())));
}

}  // namespace Network
}  // namespace Media
