#include "media/playlists/HLSKeyRetriever.h"

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "HLSKeyRetriever";

bool isKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }
}  // namespace

HLSKeyRetriever::HLSKeyRetriever(std::string url, std::shared_ptr<AudioDownloader> downloader)
    : mUrl(std::move(url)), mDownloader(std::move(downloader)) {
    if (mDownloader) mDownloader->setURL(mUrl);
}

const std::vector<uint8_t> &HLSKeyRetriever::retrieveKey() {
    const char *const event = "retrieveKey";
    if (!mKey.empty()) return mKey;
    if (mUrl.empty() || !mDownloader) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "emptyURL"));
        return mKey;
    }
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, event).add("reason", "downloadEncryptionKey"));
    AudioDownloader::DownloadParams params(&HLSKeyRetriever::downloadCallback, nullptr, this, kMaxRandomWaitMs,
                                           kMaxRetryCount, 0, AudioDownloader::DEFAULT_OVERALL_CONNECT_TIMEOUT_MS, {},
                                           nullptr);
    std::string effectiveUrl;
    mReceived.clear();
    mTooLong = false;
    const auto result = mDownloader->download(params, &mError, effectiveUrl, nullptr);
    if (result != AudioDownloaderResult::SUCCESS) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event)
                                           .add("reason", "failedToDownload")
                                           .add("error", AudioDownloader::resultToCStr(result)));
        return mKey;
    }
    // The key is judged on the whole body, however the server split it.
    if (mTooLong || !isKeySize(mReceived.size())) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadCallback")
                                           .add("reason", "invalidKeySize")
                                           .add("size", mTooLong ? kMaxKeySize + 1 : mReceived.size()));
        return mKey;
    }
    Common::log(Common::LOG_DETAIL,
                LogEntry(kTag, "downloadCallback").add("reason", "GotEncryptionKey").add("size", mReceived.size()));
    mKey.swap(mReceived);
    return mKey;
}

size_t HLSKeyRetriever::downloadCallback(char *data, size_t size, size_t count, void *userData) {
    const size_t n = size * count;
    auto *self = static_cast<HLSKeyRetriever *>(userData);
    if (n == 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadCallback").add("reason", "chunksizeIs0"));
        return n;
    }
    if (self == nullptr || data == nullptr) return n;
    if (self->mReceived.size() + n > kMaxKeySize) {
        self->mTooLong = true;
        return n;
    }
    self->mReceived.insert(self->mReceived.end(), data, data + n);
    return n;
}

}  // namespace Sourcer
}  // namespace Media
