// The player's lines in the SDK log, all under the source "LyrantMediaPlayer".
#ifndef LYRANTPLAYER_PLAYER_LOG_H
#define LYRANTPLAYER_PLAYER_LOG_H

#include "clientsdk/Logger.h"
#include "lyrant/TracedTimedMutex.h"

namespace orlinClientSDK {
namespace mediaPlayer {
namespace playerlog {

namespace sdklog = qvxCommon::utils::logger;

constexpr const char *kComponent = "LyrantMediaPlayer";

inline sdklog::LogEntry entry(const char *event) { return sdklog::LogEntry(kComponent, event); }
inline void info(const sdklog::LogEntry &line) { sdklog::Logger::log(sdklog::Level::INFO, line); }
inline void warn(const sdklog::LogEntry &line) { sdklog::Logger::log(sdklog::Level::WARN, line); }
inline void error(const sdklog::LogEntry &line) { sdklog::Logger::log(sdklog::Level::ERROR, line); }

// The player's traced locks; `function` names the waiting operation.
inline lyrant::TracedLock lock(lyrant::TracedTimedMutex &mutex, const char *mutexName, const char *function) {
    return lyrant::lockTraced(mutex, mutexName, kComponent, function);
}

}  // namespace playerlog
}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
