/*
 * Downloads one URL through the download manager and passes the body to the media sink, counting
 * the bytes the sink accepted. The constructor registers the source as the manager's sink, so
 * while start() blocks in the download, the manager calls back into onContentTypeHeader() and
 * writeChunk(). When the header reveals a playlist that this source cannot handle, the callback
 * refuses the response and sets mPlaylistDetected, and start() returns true so that the fetcher
 * can install another source. Otherwise start() reports one result through onFetchEnd(), which
 * completes the sink before telling the delegate.
 */
#include "media/sources/BaseMediaSource.h"

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "BaseMediaSource";
// Reported for each failure start() finds, including a download that succeeded but brought no
// bytes.
const char *const kRetriesExhausted = "curlRequestAbortedAfterMultipleRetries";
}  // namespace

// The config, the headers and the delegate are kept as references, so they must outlive the
// source; MediaFetcherImpl passes its own members and itself.
BaseMediaSource::BaseMediaSource(const Common::MediaConfig &config, const std::string &url,
                                 std::shared_ptr<Network::DownloadManager> downloadManager,
                                 std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                                 std::chrono::milliseconds secondDuration, std::shared_ptr<MediaSinkInterface> sink,
                                 MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                                 std::shared_ptr<Network::ClockInterface> clock, PlaylistType type)
    : mConfig(config),
      mUrl(url),
      mStartOffset(startOffset),
      mSecondDuration(secondDuration),
      mHeaders(headers),
      mClock(std::move(clock)),
      mPlaylistType(type),
      mDownloadManager(std::move(downloadManager)),
      mPlaylistParser(std::move(playlistParser)),
      mSink(std::move(sink)),
      mDelegate(delegate) {
    // Done last, once the members a callback uses are set. It also takes the manager over from an
    // earlier source.
    mDownloadManager->setSink(this);
}

// The fetcher builds a replacement source before it lets the old one go, so the manager may
// already point at the replacement. Only a registration that is still this source's own is
// cleared.
BaseMediaSource::~BaseMediaSource() {
    mStopRequested = true;
    // The download manager must not call a source that is gone.
    if (mDownloadManager && mDownloadManager->getSink() == this) mDownloadManager->setSink(nullptr);
}

// Without a parser the result is still a playlist, just an empty one, so callers need no null
// check.
std::shared_ptr<Playlist> BaseMediaSource::parsePlaylist(const std::string &url) {
    auto playlist = std::make_shared<Playlist>(mConfig);
    if (mPlaylistParser) {
        mPlaylistParser->parsePlaylist(*playlist, url, Playlist::PARSE_BY_EXTENSION, mPlaylistType, "", {});
    }
    return playlist;
}

bool BaseMediaSource::writeChunk(const std::vector<char> &chunk) {
    if (!mSink->writeChunk(chunk)) return false;
    mBytesWrittenToSink += static_cast<uint32_t>(chunk.size());
    return true;
}

bool BaseMediaSource::start() {
    Common::log(Common::LOG_INFO, LogEntry(kTag, "start")
                                      .add("name", mConfig.name)
                                      .add("id", mConfig.id)
                                      .add("reason", "fetchStart")
                                      .add("offset", mStartOffset));
    onFetchStart();
    const auto lines = Network::HttpHeaderUtil::getHeadersFromConfig(mHeaders[MANIFEST]);
    const auto fetchStart = mClock->now();
    const auto result = mDownloadManager->download(mUrl, lines, kMaxRetries);
    // A write error alone does not prove a change of kind, so mPlaylistDetected must be set too. A
    // detected playlist skips onFetchEnd(), which leaves the sink open for the source that
    // replaces this one.
    if (result == Network::HttpHandlerInterface::DOWNLOAD_WRITE_ERROR && mPlaylistDetected) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "start")
                                          .add("name", mConfig.name)
                                          .add("id", mConfig.id)
                                          .add("reason", "playlistDetected")
                                          .add("type", PlaylistParseUtil::playlistTypeToString(mPlaylistType)));
        return true;
    }
    const auto fetchEnd = mClock->now();
    MediaFetchResult fetchResult;
    // A requested stop cuts the transfer short on purpose, so status stays 0 whatever the download
    // returned. Without a stop, an error or a total of zero bytes gives status 2.
    if (!mStopRequested && (result != Network::HttpHandlerInterface::DOWNLOAD_SUCCESS ||
                            mDownloadManager->getTotalBytesDownloaded() == 0)) {
        fetchResult.status = 2;
        fetchResult.reason = kRetriesExhausted;
    }
    fetchResult.throughput = mDownloadManager->getThroughput(fetchStart, fetchEnd);
    onFetchEnd(fetchResult, lyrant::utils::LyrantError::MEDIA_ERROR_NONE);
    return false;
}

bool BaseMediaSource::onContentTypeHeader(const Network::HttpHeaderUtil::ContentTypeHeader &header) {
    const PlaylistType detected = PlaylistParseUtil::getTypeFromContentType(header);
    if (detected == INVALID_URL || detected == UNKNOWN) {
        Common::log(Common::LOG_INFO, LogEntry(kTag, "onContentTypeHeader")
                                          .add("name", mConfig.name)
                                          .add("id", mConfig.id)
                                          .add("reason", "unableToDeterminePlaylistType")
                                          .add("contentType", header.type));
        return true;
    }
    if (detected == INVALID) return true;
    if (detected != mPlaylistType) {
        Common::counter(Common::suffixedMetricName(Common::MetricNames::kContentTypeMismatch, mConfig.name), 1,
                        {{"extensionType", PlaylistParseUtil::playlistTypeToString(mPlaylistType)},
                         {"contentType", PlaylistParseUtil::playlistTypeToString(detected)}});
        // Only a source that expected plain audio gives up on any playlist type; a playlist source
        // counts the mismatch and carries on with its own kind, the PLS case below excepted.
        if (mPlaylistType == INVALID) {
            mDelegate.onPlaylistTypeUpdated(detected, "");
            Common::log(Common::LOG_WARN, LogEntry(kTag, "onContentTypeHeader")
                                              .add("name", mConfig.name)
                                              .add("id", mConfig.id)
                                              .addText("expected raw audio; but received playlist")
                                              .add("type", PlaylistParseUtil::playlistTypeToString(detected)));
            mPlaylistDetected = true;
            return false;
        }
    }
    if (detected == PLS && mPlaylistType == HLS) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "onContentTypeHeader")
                                          .add("name", mConfig.name)
                                          .add("id", mConfig.id)
                                          .addText("HLS playlist contains PLS"));
        mDelegate.onPlaylistTypeUpdated(PLS, mDownloadManager->getEffectiveURL());
        mPlaylistDetected = true;
        return false;
    }
    return true;
}

// The sink learns that no more bytes will come before the client hears of the end.
void BaseMediaSource::onFetchEnd(MediaFetchResult result, MediaError error) {
    mSink->onWriteComplete();
    mDelegate.onFetchEnd(mPlaylistType, std::move(result), error);
}

MediaError BaseMediaSource::toMediaError(const ParserExitReason &reason) {
    switch (reason) {
    case PARSER_EXIT_SUCCESS: return lyrant::utils::LyrantError::MEDIA_ERROR_NONE;
    case PARSER_EXIT_DOWNLOAD_FAILED: return lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED;
    case PARSER_EXIT_TIMEOUT: return lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_TIMED_OUT;
    default: return lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE;
    }
}

}  // namespace Sourcer
}  // namespace Media
