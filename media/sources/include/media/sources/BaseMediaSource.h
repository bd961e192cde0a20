// The media source of a progressive stream (one HTTP resource whose body is
// the audio) and the base of the playlist sources: the download manager's
// sink, writing into the media sink and reporting to the fetcher.
#ifndef MEDIA_SOURCES_BASE_MEDIA_SOURCE_H
#define MEDIA_SOURCES_BASE_MEDIA_SOURCE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "lyrant_media_export.h"
#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT BaseMediaSource : public Network::DownloadManager::Sink {
public:
    static constexpr unsigned kMaxRetries = 5;

    BaseMediaSource(const Common::MediaConfig &config, const std::string &url,
                    std::shared_ptr<Network::DownloadManager> downloadManager,
                    std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                    std::chrono::milliseconds secondDuration, std::shared_ptr<MediaSinkInterface> sink,
                    MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                    std::shared_ptr<Network::ClockInterface> clock, PlaylistType type);
    ~BaseMediaSource() override;

    bool onContentTypeHeader(const Network::HttpHeaderUtil::ContentTypeHeader &header) override;
    bool shouldUnpauseDownload() override { return mSink->shouldUnpauseWrite(); }
    bool isReadyToWrite(bool downloadPaused) override { return mSink->isReadyToWrite(downloadPaused); }
    bool writeChunk(const std::vector<char> &chunk) override;
    virtual std::pair<long, long> getPlayableBitrateRange() { return {0, 0}; }
    virtual std::chrono::milliseconds getStartOffset() { return mStartOffset; }
    // True when the content is a playlist of another kind and the fetcher
    // must restart the stream; false when the fetch has ended and was reported.
    virtual bool start();
    virtual void stop() { mStopRequested = true; }
    virtual bool isLive() { return false; }
    virtual std::shared_ptr<Playlist> getPlaylist() { return nullptr; }

    PlaylistType getPlaylistType() const { return mPlaylistType; }
    void onFetchStart() { mDelegate.onFetchStart(mPlaylistType); }
    void onFetchEnd(MediaFetchResult result, MediaError error);
    void onProtectionInfo(const std::string &scheme, bool enabled) { mDelegate.onProtectionInfo(scheme, enabled); }
    static MediaError toMediaError(const ParserExitReason &reason);
    // A new playlist filled by the playlist parser from `url` (by suffix, as
    // this source's kind); empty when the parse yielded nothing.
    std::shared_ptr<Playlist> parsePlaylist(const std::string &url);
    // Bytes the media sink took from this source: where in the reader's
    // byte stream the next byte will be (downloaded bytes may differ: ICY
    // metadata and AES padding never reach the sink).
    uint32_t bytesWrittenToSink() const { return mBytesWrittenToSink; }

protected:
    const Common::MediaConfig &mConfig;
    std::string mUrl;
    std::chrono::milliseconds mStartOffset;
    std::chrono::milliseconds mSecondDuration;
    PlaybackContextHeaders &mHeaders;
    std::shared_ptr<Network::ClockInterface> mClock;
    PlaylistType mPlaylistType;
    bool mPlaylistDetected = false;
    std::shared_ptr<Network::DownloadManager> mDownloadManager;
    std::shared_ptr<PlaylistParser> mPlaylistParser;
    std::shared_ptr<MediaSinkInterface> mSink;
    MediaFetcherDelegateInternal &mDelegate;
    std::atomic<bool> mStopRequested{false};
    std::atomic<uint32_t> mBytesWrittenToSink{0};
};

}  // namespace Sourcer
}  // namespace Media

#endif
