// The experiment client library's logging facade: four process-wide
// callbacks, set once before any client runs.
#ifndef OXADSPLITBENCH_LOGGER_H
#define OXADSPLITBENCH_LOGGER_H

#include <functional>

#include "oxaengine_export.h"

namespace OxadSplitbench {

class OXA_EXPORT Logger {
public:
    enum LogLevel { Info = 0, Debug = 1, Warn = 2, Error = 3 };
    using Callback = std::function<void(const char *)>;

    static void setCallbacks(Callback info, Callback warn, Callback error, Callback debug);
    static void resetCallbacks();
    static bool isCallbackSet();
    // Formats into 300 bytes (longer text is cut) and hands it to the
    // level's callback; other levels are dropped.
    static void log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

    static Callback sLogInfo;
    static Callback sLogWarn;
    static Callback sLogError;
    static Callback sLogDebug;
    static bool sCallbackSet;
};

}  // namespace OxadSplitbench

#define SPLITBENCH_LOG(level, ...)                                              \
    do {                                                                        \
        if (::OxadSplitbench::Logger::isCallbackSet()) {                        \
            ::OxadSplitbench::Logger::log(::OxadSplitbench::Logger::level, __VA_ARGS__); \
        }                                                                       \
    } while (0)

#endif
