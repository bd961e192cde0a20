// The download listener an HTTP fetcher hands the media library's download
// manager: it adds request headers, reads the response's ICY and peer
// bitrate headers, passes the first HTTP status and the input MIME type to
// the fork (again to a new fork the fetcher moves to), decides on stalled
// downloads and on fetching a whole resource again from a server without
// range support, and reports failures.
#ifndef OXAD_HTTPDOWNLOADLISTENER_H
#define OXAD_HTTPDOWNLOADLISTENER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "media/network/DownloadListener.h"
#include "oxad/AudioPipeline.h"
#include "oxaengine_export.h"

namespace Oxad {

class HttpAudioFetcher;

class OXA_EXPORT HttpDownloadListener : public Media::Network::DownloadListenerInterface {
public:
    // How much a one-device MC stream may fetch again without range support.
    static constexpr unsigned kSingletonRefetchBytes = 5242880;
    // The least receive speed a peer's bitrate header sets (bytes/s).
    static constexpr long kMinimumPeerSpeed = 262144;
    static constexpr int kStallCurlCode = 42;

    HttpDownloadListener(const Media::Common::MediaConfig &config, bool fetchingFromCloud,
                         std::shared_ptr<AudioPipeline::Fork> fork, const std::string &url, bool mcStream,
                         bool useDemuxedSource, HttpAudioFetcher *fetcher);

    // --- DownloadListenerInterface ---
    void onDownloadBegin(std::string &url, std::vector<std::string> &requestHeaders) override;
    bool onHeader(const std::string &name, const std::string &value) override;
    void onHttpStatus(long status) override;
    void onMimeType(const std::string &codec) override;
    bool shouldMonitorStalls() override;
    void onAbortStalledDownload(unsigned stallCount, unsigned retryCount, unsigned downloadedBytes,
                                unsigned expectedBytes) override;
    bool shouldAbortStalledDownload() override;
    bool shouldRefetchWithoutRangeRequest(unsigned bytesInBuffer, unsigned bytesToRefetch,
                                          long throughputBitsPerSec, unsigned retryCount) override;
    void onDownloadResult(long) override {}

    // --- the fetcher's ---
    void updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> fork);
    void updatePlaylistType(int type) { mPlaylistType = type; }
    std::string mimeType(const std::string &codec) const;
    void onXqrnBitrateHeader(const std::string &name, const std::string &value);
    void reportFailedDownloadTrackFromCloud(int curlCode);

    // The extension of a URL's last path segment: from its first "." up to
    // the query; empty without one.
    static std::string urlExtension(const std::string &url);

private:
    std::shared_ptr<AudioPipeline::Fork> fork() const;

    const Media::Common::MediaConfig &mConfig;
    const bool mFetchingFromCloud;
    mutable std::mutex mForkMutex;
    std::shared_ptr<AudioPipeline::Fork> mFork;
    const std::string mUrl;
    const bool mMcStream;
    HttpAudioFetcher *const mFetcher;
    std::atomic<int> mPlaylistType{4};
    std::atomic<long> mReportedStatus{0};
    std::atomic<bool> mMimeTypeReported{false};
    mutable std::mutex mCodecMutex;
    std::string mCodec;
    std::atomic<bool> mZombieStallSeen{false};
    const AudioPipeline::HttpHeadersPtr mResponseHeaders;
};

}  // namespace Oxad

#endif
