#include "lyrantplayer/QvxLoggingDelegate.h"

#include <cstdlib>
#include <cstring>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace mediaPlayer {

namespace sdklog = qvxCommon::utils::logger;
using lyrant::LogLevel;

namespace {
// FFmpeg's own lines, passed on by the engine: a fatal one is about the
// media the device was given, which must not end the process.
const char *const kFfmpegTag = "Lyrant:Libav";
bool fromFfmpeg(const char *tag) { return tag && std::strcmp(tag, kFfmpegTag) == 0; }
}  // namespace

QvxLoggingDelegate::QvxLoggingDelegate(LogLevel threshold) : mThreshold(threshold) {}

void QvxLoggingDelegate::log(LogLevel level, const char *tag, const char *message) {
    if (static_cast<int>(level) < static_cast<int>(mThreshold)) return;
    const sdklog::LogEntry entry(tag ? tag : "", message ? message : "");
    switch (level) {
        case LogLevel::NOTICE:
        case LogLevel::INFO:
            sdklog::Logger::log(sdklog::Level::INFO, entry);
            return;
        case LogLevel::WARNING:
            sdklog::Logger::log(sdklog::Level::WARN, entry);
            return;
        case LogLevel::ERROR:
            sdklog::Logger::log(sdklog::Level::ERROR, entry);
            return;
        case LogLevel::CRITICAL:
            sdklog::Logger::log(sdklog::Level::CRITICAL, entry);
            if (!fromFfmpeg(tag)) std::abort();
            return;
        default:
            return;
    }
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
