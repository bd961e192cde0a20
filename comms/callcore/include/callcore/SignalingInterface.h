// The calling service's SIP signalling engine: endpoint and TLS transport,
// registration, incoming calls as new channels, channels of outgoing calls.
#ifndef CALLCORE_SIGNALING_INTERFACE_H
#define CALLCORE_SIGNALING_INTERFACE_H

#include <string>

#include "callcore/DeviceCallingServiceInterface.h"
#include "callcore/SignalingChannelInterface.h"
#include "callcore/SignalingMessages.h"
#include "callcore_export.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/Executor.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

// The service's side; every call comes on the service executor, in the
// order the SIP stack reported.
class CALLCORE_EXPORT SignalingListenerInterface {
public:
    virtual void onRegistered() = 0;
    // `newCredentialsRequired` exactly when `code` is 403.
    virtual void onRegistrationFailure(int code, const std::string &reason, bool newCredentialsRequired) = 0;
    // An incoming call's channel (already active); `message` is its
    // CallMessage, valid during the call only.
    virtual void onNewChannel(const std::string &callId, SharedPtr<SignalingChannelInterface> channel,
                              SignalingMessage &message, SharedPtr<spanTrace::SpanTrace> tracer) = 0;
    virtual ~SignalingListenerInterface();
};

// Every operation runs on the service executor.
class CALLCORE_EXPORT SignalingInterface : public RefCountedThreadSafe<SignalingInterface> {
public:
    // The engine, holding the only reference; neither argument is owned.
    static SharedPtr<SignalingInterface> create(SignalingListenerInterface &listener, Executor &executor);
    ~SignalingInterface() override;

    // Opens the endpoint and the TLS transport; false leaves the engine as
    // new (it may be initialised again).
    virtual bool init(const DeviceCallingServiceInterface::SignalingParams &params) = 0;
    // Closes calls, transport, account (unregistering) and endpoint.
    virtual void exit() = 0;
    virtual bool connect(const DeviceCallingServiceInterface::RegistrarConfiguration &config) = 0;
    // The channel of a new outgoing call (idle until its CallMessage).
    virtual SharedPtr<SignalingChannelInterface> createChannel(const std::string &callId,
                                                               SharedPtr<spanTrace::SpanTrace> tracer) = 0;
    virtual bool updateRegistrar(const DeviceCallingServiceInterface::RegistrarUpdateParams &params) = 0;
    // True once connect created the SIP account.
    virtual bool isConfigured() = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
