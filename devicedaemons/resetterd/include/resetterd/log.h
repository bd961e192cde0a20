// Log lines of the daemon: the platform log (buffer 0) with the tag
// "factory-reset"; every line reads "<source>::<operation> - <message>".
#ifndef RESETTERD_LOG_H
#define RESETTERD_LOG_H

#include <ujo_log.h>

namespace resetterd {

constexpr const char *kLogTag = "factory-reset";
constexpr int kLogId = 0;

}  // namespace resetterd

#define FR_LOG(level, source, operation, format, ...) \
    ujo_log(::resetterd::kLogId, level, ::resetterd::kLogTag, "%s::%s - " format, source, operation, ##__VA_ARGS__)

#endif
