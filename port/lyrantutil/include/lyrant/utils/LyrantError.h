// Media error numbers of the playback engine's utility library, and the
// naming of threads for system tools. Only the numbers callers rely on are
// given; each keeps its meaning wherever it is reported.
#ifndef LYRANT_UTILS_LYRANT_ERROR_H
#define LYRANT_UTILS_LYRANT_ERROR_H

#include <string>
#include <thread>

namespace lyrant {
namespace utils {

class LyrantError {
public:
    enum MediaError : int {
        MEDIA_ERROR_NONE = 0,
        MEDIA_ERROR_SEEK_FAILED = 2,
        MEDIA_ERROR_CANNOT_DEMUX = 3,  // also: a stream's segments could not be downloaded
        MEDIA_ERROR_PLAYBACK_FAILED = 5,
        MEDIA_ERROR_PLAYLIST_TIMED_OUT = 16,
        MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED = 19,
        MEDIA_ERROR_PLAYLIST_UNUSABLE = 25,
        MEDIA_ERROR_HTTP_CLIENT = 40,  // a 4xx answer
        MEDIA_ERROR_HTTP_SERVER = 50,  // a 5xx answer
        MEDIA_ERROR_UNKNOWN = 99,
    };

    // A constant text naming the error; "MEDIA_ERROR_UNKNOWN" for numbers
    // outside the enumeration.
    static const char *toString(MediaError error);
    // The error for a failed download's HTTP status.
    static MediaError mediaErrorFromDownloaderError(long httpStatus);
};

class ThreadUtil {
public:
    // Names the running thread for system tools; names are cut to the
    // 15 characters the kernel keeps. Failures are ignored.
    static void setThreadName(std::thread &thread, const std::string &name);
};

}  // namespace utils
}  // namespace lyrant

#endif
