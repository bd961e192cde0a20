/*
 * Maps each stack log entry to one logger call by its numeric level: 0 becomes an error, 1 a
 * warning, 2 an info line.
 */
#include "PjsipLogWriter.h"

#include "callcore/CallingConstants.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {

namespace {
constexpr int kFatal = 0;
constexpr int kError = 1;
constexpr int kWarning = 2;
}  // namespace

void PjsipLogWriter::write(const pj::LogEntry &entry) {
    switch (entry.level) {
        case kFatal:
            Logger::logError(entry.msg, PJSIP_LOG_WRITER_TAG);
            return;
        case kError:
            Logger::logWarn(entry.msg, PJSIP_LOG_WRITER_TAG);
            return;
        case kWarning:
            Logger::logInfo(entry.msg, PJSIP_LOG_WRITER_TAG);
            return;
        // Levels 3 to 6, which the endpoint's log level also lets through, end here.
        default:
            Logger::logDebug(entry.msg, PJSIP_LOG_WRITER_TAG);
            return;
    }
}

}  // namespace callCore
}  // namespace commsPackage
