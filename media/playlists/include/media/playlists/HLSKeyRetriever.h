// Downloads one HLS key once and keeps it. A key is accepted only when the
// whole response is 16, 24 or 32 bytes long.
#ifndef MEDIA_PLAYLISTS_HLS_KEY_RETRIEVER_H
#define MEDIA_PLAYLISTS_HLS_KEY_RETRIEVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/network/AudioDownloader.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT KeyRetrieverInterface {
public:
    virtual ~KeyRetrieverInterface() = default;
    virtual const std::vector<uint8_t> &retrieveKey() = 0;
    virtual AudioDownloader::AudioDownloaderError error() = 0;
};

class LYRANT_MEDIA_EXPORT HLSKeyRetriever : public KeyRetrieverInterface {
public:
    static constexpr int kMaxRandomWaitMs = 2000;
    static constexpr int kMaxRetryCount = 3;
    // Longer responses are not keys; collecting stops past this size.
    static constexpr size_t kMaxKeySize = 32;

    HLSKeyRetriever(std::string url, std::shared_ptr<AudioDownloader> downloader);

    // Empty when no key could be had; blocks while the key is downloaded.
    const std::vector<uint8_t> &retrieveKey() override;
    AudioDownloader::AudioDownloaderError error() override { return mError; }

    static size_t downloadCallback(char *data, size_t size, size_t count, void *userData);

private:
    std::string mUrl;
    std::vector<uint8_t> mKey;
    std::vector<uint8_t> mReceived;
    bool mTooLong = false;
    std::shared_ptr<AudioDownloader> mDownloader;
    AudioDownloader::AudioDownloaderError mError;
};

}  // namespace Sourcer
}  // namespace Media

#endif
