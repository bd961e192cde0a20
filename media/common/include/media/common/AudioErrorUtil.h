// Why fetching media failed, as reported upwards, and its derivation from a
// failed download.
#ifndef MEDIA_COMMON_AUDIO_ERROR_UTIL_H
#define MEDIA_COMMON_AUDIO_ERROR_UTIL_H

#include <string>

#include "lyrant_media_export.h"
#include "media/network/AudioDownloaderResult.h"

namespace Media {

// Values are fixed one by one, so a new entry must not shift the existing ones. 1 to 12 stand for
// HTTP statuses in rising order but are not the status codes: 400 is 1, 416 is 6 and 504 is 12.
enum AudioErrorType : int {
    NONE = 0,
    MEDIA_ERROR_HTTP_BAD_REQUEST = 1,
    MEDIA_ERROR_HTTP_UNAUTHORIZED = 2,
    MEDIA_ERROR_HTTP_FORBIDDEN = 3,
    MEDIA_ERROR_HTTP_NOT_FOUND = 4,
    MEDIA_ERROR_HTTP_CONFLICT = 5,
    MEDIA_ERROR_HTTP_INVALID_RANGE = 6,
    MEDIA_ERROR_HTTP_IM_A_TEAPOT = 7,
    MEDIA_ERROR_HTTP_TOO_MANY_REQUESTS = 8,
    MEDIA_ERROR_HTTP_INTERNAL_SERVER_ERROR = 9,
    MEDIA_ERROR_HTTP_BAD_GATEWAY = 10,
    MEDIA_ERROR_HTTP_SERVICE_UNAVAILABLE = 11,
    MEDIA_ERROR_HTTP_GATEWAY_TIMEOUT = 12,
    // A separate value from 12, which is a timeout that a gateway reported in an HTTP answer.
    MEDIA_ERROR_TIMED_OUT = 13,
    MEDIA_ERROR_URL_MALFORMED = 14,
    MEDIA_ERROR_COULD_NOT_RESOLVE_HOST = 15,
    MEDIA_ERROR_COULD_NOT_CONNECT = 16,
    MEDIA_ERROR_NOT_SEEKABLE = 17,
    MEDIA_ERROR_UNSUPPORTED = 18,
    MEDIA_ERROR_POSSIBLY_TEXT_FILE = 19,
    MEDIA_ERROR_DEVICE_INTERNAL_ERROR = 20,
    MEDIA_ERROR_IO = 21,
    MEDIA_ERROR_INVALID_COMMAND = 22,
    MEDIA_PLAYLIST_ERROR = 23,
    MEDIA_ERROR_UNKNOWN = 24,
};

namespace PlayerUtil {

class LYRANT_MEDIA_EXPORT AudioErrorUtil {
public:
    static const char *audioErrorTypeToString(AudioErrorType type);
    static AudioErrorType audioErrorTypeFromDownloaderError(const Sourcer::AudioDownloaderError &error);
    static bool audioErrorIsHttpError(AudioErrorType type);
    // Hands back both results through its reference parameters and returns nothing, so a caller
    // gets no separate sign of success.
    static void getCloudErrorInfo(const Sourcer::AudioDownloaderError &error, AudioErrorType &type,
                                  std::string &message);
};

}  // namespace PlayerUtil
}  // namespace Media

#endif
