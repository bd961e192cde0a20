/* The arbitrator's log lines: tag "UXEventArbitrator", the operation as the
 * event, then an optional message and key-value pairs. */
#ifndef VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_LOG_H
#define VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_LOG_H

#include <utility>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {
namespace uxlog {

constexpr const char* kTag = "UXEventArbitrator";
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;

inline LogEntry& pairs(LogEntry& entry) { return entry; }
template <typename K, typename V, typename... Rest>
LogEntry& pairs(LogEntry& entry, const K& key, const V& value, const Rest&... rest) {
    entry.d(key, value);
    return pairs(entry, rest...);
}

// (event, message, key, value, ...) or (event, key, value, ...).
template <typename... Args>
LogEntry entry(const char* event, const Args&... args) {
    LogEntry line(kTag, event);
    if constexpr (sizeof...(Args) % 2 == 1) {
        auto withMessage = [&line](const auto& message, const auto&... rest) {
            line.m(message);
            pairs(line, rest...);
        };
        withMessage(args...);
    } else {
        pairs(line, args...);
    }
    return line;
}

template <typename... Args>
void error(const char* event, const Args&... args) {
    orlinClientSDK::qvxCommon::utils::logger::ocsdkError(entry(event, args...));
}
template <typename... Args>
void warn(const char* event, const Args&... args) {
    orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn(entry(event, args...));
}
template <typename... Args>
void info(const char* event, const Args&... args) {
    orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo(entry(event, args...));
}
inline void createFailed(const char* key, const char* value) { error("create", key, value); }

}  // namespace uxlog
}  // namespace vantorApp
}  // namespace corvane

#endif
