#include "media/network/IcyMetadataFilterSink.h"

#include <algorithm>

#include "media/common/Logger.h"

namespace Media {
namespace Network {

using Common::LogEntry;

namespace {
const char *const kTag = "IcyMetadataFilterSink";
constexpr uint32_t kMetadataUnit = 16;
}  // namespace

IcyMetadataFilterSink::IcyMetadataFilterSink(const Common::MediaConfig &config, int metaInterval,
                                             DownloadManager::Sink *sink, DownloadManager::MetadataCallback callback)
    : mConfig(config), mMetaInterval(metaInterval), mSink(sink), mCallback(std::move(callback)) {}

bool IcyMetadataFilterSink::onContentTypeHeader(const HttpHeaderUtil::ContentTypeHeader &header) {
    return mSink ? mSink->onContentTypeHeader(header) : true;
}

bool IcyMetadataFilterSink::shouldUnpauseDownload() { return mSink ? mSink->shouldUnpauseDownload() : true; }

bool IcyMetadataFilterSink::isReadyToWrite(bool paused) { return mSink ? mSink->isReadyToWrite(paused) : true; }

bool IcyMetadataFilterSink::writeToSink(const std::vector<char> &bytes, size_t offset, size_t length) {
    if (!mSink) return true;
    std::vector<char> part(bytes.begin() + offset, bytes.begin() + offset + length);
    return mSink->writeChunk(part);
}

uint32_t IcyMetadataFilterSink::parseMetadataSize(char lengthByte) {
    return static_cast<uint32_t>(static_cast<unsigned char>(lengthByte)) * kMetadataUnit;
}

bool IcyMetadataFilterSink::isReadingMetadata() const {
    return mExpectedMetadataSize != 0 && mMetadata.size() < mExpectedMetadataSize;
}

bool IcyMetadataFilterSink::isMetadataFull() const {
    return mExpectedMetadataSize != 0 && mMetadata.size() == mExpectedMetadataSize;
}

void IcyMetadataFilterSink::clearMetadata() {
    mExpectedMetadataSize = 0;
    std::vector<char>().swap(mMetadata);
}

size_t IcyMetadataFilterSink::fillMetadata(const std::vector<char> &bytes, size_t offset) {
    const size_t n = std::min(bytes.size() - offset, static_cast<size_t>(mExpectedMetadataSize) - mMetadata.size());
    mMetadata.insert(mMetadata.end(), bytes.begin() + offset, bytes.begin() + offset + n);
    return n;
}

void IcyMetadataFilterSink::reset() {
    mAudioBytes = 0;
    clearMetadata();
}

bool IcyMetadataFilterSink::writeChunk(const std::vector<char> &chunk) {
    if (mMetaInterval <= 0) return writeToSink(chunk, 0, chunk.size());
    const uint32_t interval = static_cast<uint32_t>(mMetaInterval);
    size_t p = 0;
    while (p < chunk.size()) {
        if (isReadingMetadata()) {
            p += fillMetadata(chunk, p);
            if (isMetadataFull()) {
                const auto metadata = HttpHeaderUtil::parseIcyMetadata(std::string(mMetadata.begin(), mMetadata.end()));
                if (!metadata.empty() && mCallback) mCallback(metadata);
                clearMetadata();
            }
        }
        if (p >= chunk.size()) break;
        if (mAudioBytes < interval) {
            const size_t n = std::min(chunk.size() - p, static_cast<size_t>(interval - mAudioBytes));
            if (!writeToSink(chunk, p, n)) {
                Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeChunk")
                                                   .add("name", mConfig.name)
                                                   .add("id", mConfig.id)
                                                   .add("reason", "failedToWriteChunk")
                                                   .add("bytesToWrite", static_cast<unsigned long>(n))
                                                   .add("bytesSize", static_cast<unsigned long>(chunk.size())));
            }
            mAudioBytes += static_cast<uint32_t>(n);
            p += n;
        }
        if (mAudioBytes == interval && p < chunk.size()) {
            mExpectedMetadataSize = parseMetadataSize(chunk[p]);
            ++p;
            Common::log(Common::LOG_STATS, LogEntry(kTag, "writeChunk")
                                               .add("name", mConfig.name)
                                               .add("id", mConfig.id)
                                               .add("reason", "foundMetadataSize")
                                               .add("bytesWritten", static_cast<unsigned long>(p))
                                               .add("bytesSize", static_cast<unsigned long>(chunk.size()))
                                               .add("metadataSize", mExpectedMetadataSize));
            mAudioBytes = 0;
        }
    }
    return true;
}

}  // namespace Network
}  // namespace Media
