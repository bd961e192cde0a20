// Removes the interleaved metadata blocks of an ICY radio body: forwards the
// audio bytes to the wrapped sink and hands each parsed block to a callback.
#ifndef MEDIA_NETWORK_ICY_METADATA_FILTER_SINK_H
#define MEDIA_NETWORK_ICY_METADATA_FILTER_SINK_H

#include "media/network/DownloadManager.h"

namespace Media {
namespace Network {

class LYRANT_MEDIA_EXPORT IcyMetadataFilterSink : public DownloadManager::Sink {
public:
    IcyMetadataFilterSink(const Common::MediaConfig &config, int metaInterval, DownloadManager::Sink *sink,
                          DownloadManager::MetadataCallback callback);

    bool onContentTypeHeader(const HttpHeaderUtil::ContentTypeHeader &header) override;
    bool shouldUnpauseDownload() override;
    bool isReadyToWrite(bool paused) override;
    bool writeChunk(const std::vector<char> &chunk) override;

    void reset();
    DownloadManager::Sink *getSink() const { return mSink; }

private:
    bool writeToSink(const std::vector<char> &bytes, size_t offset, size_t length);
    size_t fillMetadata(const std::vector<char> &bytes, size_t offset);
    static uint32_t parseMetadataSize(char lengthByte);
    bool isMetadataFull() const;
    bool isReadingMetadata() const;
    void clearMetadata();

    const Common::MediaConfig &mConfig;
    int mMetaInterval;
    DownloadManager::Sink *mSink;
    DownloadManager::MetadataCallback mCallback;
    uint32_t mAudioBytes = 0;
    std::vector<char> mMetadata;
    uint32_t mExpectedMetadataSize = 0;
};

}  // namespace Network
}  // namespace Media

#endif
