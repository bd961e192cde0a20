// What a call tells the communications client. Every notification comes
// on the service's executor thread with the call's listener lock held: a
// listener must not register or unregister listeners of the same call
// from inside one.
#ifndef CALLCORE_CALL_LISTENER_INTERFACE_H
#define CALLCORE_CALL_LISTENER_INTERFACE_H

#include <string>

#include "callcore/CallCoreTypes.h"
#include "callcore/MediaSessionInterface.h"

namespace commsPackage {
namespace callCore {

class CallListenerInterface {
public:
    virtual void onRinging(SharedPtr<CallInterface> call) = 0;
    virtual void onEarlyMedia(SharedPtr<CallInterface> call) = 0;
    virtual void onAccepted(SharedPtr<CallInterface> call) = 0;
    virtual void onSignalingDtmfResponse(SharedPtr<CallInterface> call, int statusCode, std::string reason) = 0;
    virtual void onMediaDtmfSuccess(SharedPtr<CallInterface> call) = 0;
    virtual void onHangup(SharedPtr<CallInterface> call, HangupReason reason, int statusCode,
                          const std::string &reasonText) = 0;
    virtual void onError(SharedPtr<CallInterface> call, ErrorCode errorCode, int internalErrorCode,
                         const std::string &description) = 0;
    virtual void onNonFatalError(SharedPtr<CallInterface> call, ErrorCode errorCode, int internalErrorCode,
                                 const std::string &description) = 0;
    virtual void onRemoteParticipantUpdated(SharedPtr<CallInterface> call) = 0;
    virtual void onReconnectAttempted(SharedPtr<CallInterface> call, bool isInitiator, bool succeeded,
                                      const std::string &detail) = 0;
    virtual void onDtmfTonesSent(SharedPtr<CallInterface> call, const std::string &tones) = 0;
};

// The media session's status and statistics of a call, for the client.
// Called on the service's executor with the call's media listener lock
// held.
class MediaListenerInterface {
public:
    virtual void onMediaStatusUpdated(SharedPtr<CallInterface> call, const MediaStatus &status,
                                      MediaStateChangeTrigger trigger) = 0;
    virtual void onMediaStatsUpdated(SharedPtr<CallInterface> call, const CallQualityMetrics &metrics) = 0;
};

// Setup durations read from the call's span trace, in milliseconds.
class CallerSetupMetrics : public RefCountedThreadSafe<CallerSetupMetrics> {
public:
    int32_t userActionToRingingMsec = 0;
    int32_t dropInUserActionToMediaMsec = 0;
    int32_t dropInDirectiveToMediaMsec = 0;
};

class CalleeSetupMetrics : public RefCountedThreadSafe<CalleeSetupMetrics> {
public:
    int32_t acceptToMediaMsec = 0;
    int32_t dropInInviteToMediaMsec = 0;
};

struct CallSetupMetrics {
    SharedPtr<CallerSetupMetrics> callerSetupMetrics;
    SharedPtr<CalleeSetupMetrics> calleeSetupMetrics;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
