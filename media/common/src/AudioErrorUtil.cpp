#include "media/common/AudioErrorUtil.h"

#include <map>

namespace Media {
namespace PlayerUtil {

namespace {
enum ErrorClass { kHttpClass = 0, kOtherClass = 2 };

struct ErrorInfo {
    const char *name;
    const char *description;
    ErrorClass errorClass;
};

const ErrorInfo kErrors[] = {
    {"NONE", "", kHttpClass},
    {"MEDIA_ERROR_HTTP_BAD_REQUEST", "Bad Request", kHttpClass},
    {"MEDIA_ERROR_HTTP_UNAUTHORIZED", "Unauthorized", kHttpClass},
    {"MEDIA_ERROR_HTTP_FORBIDDEN", "Forbidden", kHttpClass},
    {"MEDIA_ERROR_HTTP_NOT_FOUND", "Not Found", kHttpClass},
    {"MEDIA_ERROR_HTTP_CONFLICT", "Conflict", kHttpClass},
    {"MEDIA_ERROR_HTTP_INVALID_RANGE", "Invalid Range", kHttpClass},
    {"MEDIA_ERROR_HTTP_IM_A_TEAPOT", "Teapot", kHttpClass},
    {"MEDIA_ERROR_HTTP_TOO_MANY_REQUESTS", "Many Requests", kHttpClass},
    {"MEDIA_ERROR_HTTP_INTERNAL_SERVER_ERROR", "Internal Service Error", kHttpClass},
    {"MEDIA_ERROR_HTTP_BAD_GATEWAY", "Bad Gateway", kHttpClass},
    {"MEDIA_ERROR_HTTP_SERVICE_UNAVAILABLE", "Service Unavailable", kHttpClass},
    {"MEDIA_ERROR_HTTP_GATEWAY_TIMEOUT", "Gateway Time-out", kHttpClass},
    {"MEDIA_ERROR_TIMED_OUT", "Request timed out", kOtherClass},
    {"MEDIA_ERROR_URL_MALFORMED", "", kOtherClass},
    {"MEDIA_ERROR_COULD_NOT_RESOLVE_HOST", "", kOtherClass},
    {"MEDIA_ERROR_COULD_NOT_CONNECT", "", kOtherClass},
    {"MEDIA_ERROR_NOT_SEEKABLE", "Seek call failed!", kHttpClass},
    {"MEDIA_ERROR_UNSUPPORTED", "", kOtherClass},
    {"MEDIA_ERROR_POSSIBLY_TEXT_FILE", "", kOtherClass},
    {"MEDIA_ERROR_DEVICE_INTERNAL_ERROR", "", kOtherClass},
    {"MEDIA_ERROR_IO", "", kOtherClass},
    {"MEDIA_ERROR_INVALID_COMMAND", "", kOtherClass},
    {"MEDIA_PLAYLIST_ERROR", "", kOtherClass},
    {"MEDIA_ERROR_UNKNOWN", "", kOtherClass},
};
constexpr int kErrorCount = static_cast<int>(sizeof kErrors / sizeof kErrors[0]);

const ErrorInfo *find(AudioErrorType type) {
    const int index = static_cast<int>(type);
    return index >= 0 && index < kErrorCount ? &kErrors[index] : nullptr;
}

const std::map<long, AudioErrorType> &statusTable() {
    static const std::map<long, AudioErrorType> kTable{
        {400, MEDIA_ERROR_HTTP_BAD_REQUEST},     {401, MEDIA_ERROR_HTTP_UNAUTHORIZED},
        {403, MEDIA_ERROR_HTTP_FORBIDDEN},       {404, MEDIA_ERROR_HTTP_NOT_FOUND},
        {410, MEDIA_ERROR_HTTP_NOT_FOUND},       {409, MEDIA_ERROR_HTTP_CONFLICT},
        {416, MEDIA_ERROR_HTTP_INVALID_RANGE},   {457, MEDIA_ERROR_HTTP_INVALID_RANGE},
        {418, MEDIA_ERROR_HTTP_IM_A_TEAPOT},     {429, MEDIA_ERROR_HTTP_TOO_MANY_REQUESTS},
        {500, MEDIA_ERROR_HTTP_INTERNAL_SERVER_ERROR}, {502, MEDIA_ERROR_HTTP_BAD_GATEWAY},
        {503, MEDIA_ERROR_HTTP_SERVICE_UNAVAILABLE},   {504, MEDIA_ERROR_HTTP_GATEWAY_TIMEOUT},
    };
    return kTable;
}

const std::map<int, AudioErrorType> &curlTable() {
    static const std::map<int, AudioErrorType> kTable{
        {3, MEDIA_ERROR_URL_MALFORMED},
        {6, MEDIA_ERROR_COULD_NOT_RESOLVE_HOST},
        {7, MEDIA_ERROR_COULD_NOT_CONNECT},
        {28, MEDIA_ERROR_TIMED_OUT},
    };
    return kTable;
}
}  // namespace

const char *AudioErrorUtil::audioErrorTypeToString(AudioErrorType type) {
    const ErrorInfo *info = find(type);
    return info ? info->name : "MEDIA_ERROR_UNKNOWN";
}

bool AudioErrorUtil::audioErrorIsHttpError(AudioErrorType type) {
    const ErrorInfo *info = find(type);
    return info && info->errorClass == kHttpClass;
}

AudioErrorType AudioErrorUtil::audioErrorTypeFromDownloaderError(const Sourcer::AudioDownloaderError &error) {
    if (error.result == Sourcer::OVERALL_CONNECT_TIMEOUT_EXPIRED || error.result == Sourcer::TRANSFER_TIMEOUT_EXPIRED)
        return MEDIA_ERROR_TIMED_OUT;
    if (error.result == Sourcer::SEEK_FAILED) return MEDIA_ERROR_NOT_SEEKABLE;
    const auto status = statusTable().find(error.httpResponseCode);
    if (status != statusTable().end()) return status->second;
    const auto curl = curlTable().find(error.curlCode);
    if (curl != curlTable().end()) return curl->second;
    return MEDIA_ERROR_UNKNOWN;
}

void AudioErrorUtil::getCloudErrorInfo(const Sourcer::AudioDownloaderError &error, AudioErrorType &type,
                                       std::string &message) {
    type = audioErrorTypeFromDownloaderError(error);
    const ErrorInfo *info = find(type);
    if (audioErrorIsHttpError(type)) {
        message = std::string(info->description) + ", Response Code:" + std::to_string(error.httpResponseCode);
        return;
    }
    if (!error.message.empty()) {
        message = error.message;
        return;
    }
    message = info ? info->description : "";
}

}  // namespace PlayerUtil
}  // namespace Media
