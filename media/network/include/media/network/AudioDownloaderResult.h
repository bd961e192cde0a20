// The outcome vocabulary of the audio downloader, shared with the error
// classification.
#ifndef MEDIA_NETWORK_AUDIO_DOWNLOADER_RESULT_H
#define MEDIA_NETWORK_AUDIO_DOWNLOADER_RESULT_H

#include <cstdint>
#include <string>

namespace Media {
namespace Sourcer {

enum AudioDownloaderResult : int {
    SUCCESS = 0,
    SEEK_FAILED = 1,
    SIZE_LIMIT_REACHED = 2,
    OVERALL_CONNECT_TIMEOUT_EXPIRED = 3,
    TRANSFER_TIMEOUT_EXPIRED = 4,
    DOWNLOAD_CANCELLED = 5,
    DOWNLOAD_INCOMPLETE = 6,
    CURL_ERROR = 7,
    LOGIC_ERROR = 8,
    FATAL_ERROR = 9,
    SELECT_ERROR = 10,
};

// One failed download: what ended it, libcurl's code, the HTTP status and
// the downloader's message.
struct AudioDownloaderError {
    AudioDownloaderResult result = SUCCESS;
    int curlCode = 0;
    int32_t reserved = 0;
    long httpResponseCode = 0;
    std::string message;
};

}  // namespace Sourcer
}  // namespace Media

#endif
