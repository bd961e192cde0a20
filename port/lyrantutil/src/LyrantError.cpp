#include "lyrant/utils/LyrantError.h"

#include <pthread.h>

namespace lyrant {
namespace utils {

namespace {
constexpr size_t kMaxThreadNameLength = 15;
constexpr long kFirstClientError = 400;
constexpr long kFirstServerError = 500;
constexpr long kEndOfServerErrors = 600;
}  // namespace

const char *LyrantError::toString(MediaError error) {
    switch (error) {
    case MEDIA_ERROR_NONE: return "MEDIA_ERROR_NONE";
    case MEDIA_ERROR_SEEK_FAILED: return "MEDIA_ERROR_SEEK_FAILED";
    case MEDIA_ERROR_CANNOT_DEMUX: return "MEDIA_ERROR_CANNOT_DEMUX";
    case MEDIA_ERROR_PLAYBACK_FAILED: return "MEDIA_ERROR_PLAYBACK_FAILED";
    case MEDIA_ERROR_PLAYLIST_TIMED_OUT: return "MEDIA_ERROR_PLAYLIST_TIMED_OUT";
    case MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED: return "MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED";
    case MEDIA_ERROR_PLAYLIST_UNUSABLE: return "MEDIA_ERROR_PLAYLIST_UNUSABLE";
    case MEDIA_ERROR_HTTP_CLIENT: return "MEDIA_ERROR_HTTP_CLIENT";
    case MEDIA_ERROR_HTTP_SERVER: return "MEDIA_ERROR_HTTP_SERVER";
    case MEDIA_ERROR_UNKNOWN: break;
    }
    return "MEDIA_ERROR_UNKNOWN";
}

LyrantError::MediaError LyrantError::mediaErrorFromDownloaderError(long httpStatus) {
    if (httpStatus >= kFirstClientError && httpStatus < kFirstServerError) return MEDIA_ERROR_HTTP_CLIENT;
    if (httpStatus >= kFirstServerError && httpStatus < kEndOfServerErrors) return MEDIA_ERROR_HTTP_SERVER;
    return MEDIA_ERROR_UNKNOWN;
}

void ThreadUtil::setThreadName(std::thread &thread, const std::string &name) {
    if (!thread.joinable()) return;
    pthread_setname_np(thread.native_handle(), name.substr(0, kMaxThreadNameLength).c_str());
}

}  // namespace utils
}  // namespace lyrant
