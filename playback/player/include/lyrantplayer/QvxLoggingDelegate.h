// The engine's log lines written to the SDK logger.
#ifndef LYRANTPLAYER_QVX_LOGGING_DELEGATE_H
#define LYRANTPLAYER_QVX_LOGGING_DELEGATE_H

#include "lyrant/Log.h"
#include "lyrantplayer_export.h"

namespace orlinClientSDK {
namespace mediaPlayer {

// Lines below the threshold are dropped; NOTICE and INFO go out at the SDK's
// INFO, WARNING at WARN, ERROR and CRITICAL at theirs, the debug levels
// nowhere. A CRITICAL line that passed the threshold aborts the process,
// except FFmpeg's own (about outside media).
class LYRANTPLAYER_EXPORT QvxLoggingDelegate : public lyrant::LoggingDelegate {
public:
    explicit QvxLoggingDelegate(lyrant::LogLevel threshold);
    void log(lyrant::LogLevel level, const char *tag, const char *message) override;

private:
    lyrant::LogLevel mThreshold;
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
