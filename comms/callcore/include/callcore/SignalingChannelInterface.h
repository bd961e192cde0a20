// A call's signalling channel: the call sends signalling messages through
// it and hears, on the service executor, what the SIP call received.
#ifndef CALLCORE_SIGNALING_CHANNEL_INTERFACE_H
#define CALLCORE_SIGNALING_CHANNEL_INTERFACE_H

#include <string>
#include <vector>

#include "callcommon/CallQualityMetrics.h"
#include "callcore/CallCoreTypes.h"
#include "callcore/SignalingMessages.h"
#include "callcore_export.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

// Called on the service executor (metrics also on the SIP stack's thread).
class CALLCORE_EXPORT SignalingChannelListenerInterface {
public:
    // The message is valid during the call only.
    virtual void onMessageReceived(SignalingMessage &message) = 0;
    virtual void onMessageError(const SignalingMessageError &error) = 0;
    virtual void onNetworkDisconnected() = 0;
    virtual void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) = 0;
    virtual ~SignalingChannelListenerInterface();
};

class CALLCORE_EXPORT SignalingChannelInterface : public RefCountedThreadSafe<SignalingChannelInterface> {
public:
    enum State : int32_t { IDLE = 0, ACTIVE = 1, CLOSED = 2 };

    ~SignalingChannelInterface() override;
    // True when sent; false on a closed channel or a failure (which closes it).
    virtual bool sendMessage(SignalingMessage &message) = 0;
    virtual bool supportsDtmfOverMediaChannel() = 0;
    virtual bool sendDtmfOverMediaChannel(const std::string &digits) = 0;
    virtual void setRemoteAudioState(bool enabled) = 0;
    virtual void updateCallQualityMetrics() = 0;
    virtual void configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) = 0;
    // One listener, not owned; a later one replaces it.
    virtual void registerListener(SignalingChannelListenerInterface *listener) = 0;
    virtual void unregisterListener() = 0;
    virtual State getState() = 0;
    virtual void activate() = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
