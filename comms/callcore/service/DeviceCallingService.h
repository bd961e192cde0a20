// The calling-service singleton: the facade of the interface, its
// registration with the registrar, call admission and the call map, and
// the reaction to network changes. Every change runs on its one executor.
#ifndef CALLCORE_DEVICE_CALLING_SERVICE_H
#define CALLCORE_DEVICE_CALLING_SERVICE_H

#include <condition_variable>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AuthTokenManager.h"
#include "Call.h"
#include "CallFinishedListenerInterface.h"
#include "callcore/DeviceCallingServiceInterface.h"
#include "callcore/MediaSessionInterface.h"
#include "callcore/SignalingInterface.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Executor.h"

namespace commsPackage {
namespace callCore {

enum class RegistrationStatus : int32_t { None = 0, Registering = 1, Registered = 2, Failed = 3 };

class DeviceCallingService : public DeviceCallingServiceInterface,
                             public SignalingListenerInterface,
                             public CallFinishedListenerInterface,
                             public AuthTokenManagerListenerInterface {
public:
    using SignalingFactory = std::function<SharedPtr<SignalingInterface>(SignalingListenerInterface &, Executor &)>;

    static DeviceCallingService *createInstance();
    static void destroyInstance();
    // Tests give the service a signalling engine of their own (an empty
    // factory restores the SIP engine).
    static void setSignalingFactoryForTesting(SignalingFactory factory);
    // No operation of the interface installs a media session manager; a
    // test gives the service one here (executor thread or before
    // initialize). Empty: calls use the SIP stack's media.
    void setMediaSessionManagerForTesting(SharedPtr<MediaSessionManagerInterface> manager);

    DeviceCallingServiceState getState() override;
    void registerListener(DeviceCallingServiceListenerInterface *listener) override;
    void unregisterListener(DeviceCallingServiceListenerInterface *listener) override;
    void initialize(const InitializationParams &params) override;
    void shutdown() override;
    void configureRegistrar(const RegistrarConfiguration &config) override;
    void updateRegistrar(const RegistrarUpdateParams &params) override;
    void warmup(WarmupParams &params) override;
    void beginCall(const BeginCallParams &params) override;
    SharedPtr<CallInterface> getCallByCallId(const std::string &callId) override;
    std::vector<SharedPtr<CallInterface>> getCalls() override;
    void updateConnectivityState(const NetworkConnectivityParams &params) override;
    void hangupAllCalls() override;
    void reconnectCall(const ReconnectParams &params) override;
    void setMediaFrameworkConfig(const MediaFrameworkConfig &config) override;
    void setVolume(double volume) override;

    void onRegistered() override;
    void onRegistrationFailure(int code, const std::string &reason, bool newCredentialsRequired) override;
    void onNewChannel(const std::string &callId, SharedPtr<SignalingChannelInterface> channel,
                      SignalingMessage &message, SharedPtr<spanTrace::SpanTrace> tracer) override;
    void onCallFinished(const std::string &callId) override;
    void onAuthTokenExpiry(long timeLeftInSecs) override;

    virtual ~DeviceCallingService();

    void reportError(const std::string &callId, ErrorCode errorCode, int internalErrorCode,
                     const std::string &message);
    void postCallPendingSignalingExit();
    bool isIpv6Used() const;

private:
    DeviceCallingService();

    void setState(DeviceCallingServiceState state);
    bool initSignalingInterface(const SignalingParams &params);
    void updateMediaParams();

    void executeInitialize(const InitializationParams &params);
    void executeShutdown();
    void executeConfigureRegistrar(const RegistrarConfiguration &config);
    void executeUpdateRegistrar(const RegistrarUpdateParams &params);
    void executeWarmup(const WarmupParams &params);
    void executeBeginCall(const BeginCallParams &params);
    void executeUpdateConnectivityState(const NetworkConnectivityParams &params);
    void executeReconnectCall(const ReconnectParams &params);
    void executeSetMediaFrameworkConfig(const MediaFrameworkConfig &config);
    void executeSetVolume(double volume);
    void executeOnAuthTokenExpiry(long timeLeftInSecs);
    void executePendingSignalingExit();

    bool registrarConfigHasChanged(const RegistrarConfiguration &config);
    void handleConfigureRegistrar(const RegistrarConfiguration &config);
    void handleUpdateRegistrar(const RegistrarUpdateParams &params);
    void registerWithBackend(const RegistrarConfiguration &config);
    void performSignalingExit();
    void reinitAndConfigureSignaling();
    void processNetworkDisconnected();
    void processNetworkConnected();
    void countConnectivityChange(bool isConnected);
    bool activeCallShouldReconnect();
    void markActiveCall(spanTrace::Event event);
    SharedPtr<Call> callInMap(const std::string &callId);

    bool shouldAllowIncomingCall(int &errorCode);
    void hangupIncomingCall(SharedPtr<SignalingChannelInterface> channel, HangupReason reason);
    size_t callCount();
    std::vector<SharedPtr<Call>> callsInMap();
    void addCallInternal(const std::string &callId, SharedPtr<Call> call, SharedPtr<Sdp> sdp);

    // Posts `function` with a copy of `args`, or logs "<name>: executor is
    // null"; false when nothing was queued.
    template <typename Function, typename... Args>
    bool post(const char *operation, Function function, Args &&...args) {
        if (m_executor == nullptr) {
            logExecutorIsNull(operation);
            return false;
        }
        return m_executor->submit(std::string("DeviceCallingService::") + operation, this, function,
                                  std::forward<Args>(args)...);
    }
    static void logExecutorIsNull(const char *operation);

    static DeviceCallingService *m_instance;
    static CommsMutex m_instanceMutex;

    SharedPtr<SignalingInterface> m_signalingInterface;
    bool m_isInitialized = false;
    DeviceCallingServiceState m_state = Uninitialized;
    CommsMutex m_stateLock;
    std::vector<DeviceCallingServiceListenerInterface *> m_listeners;
    CommsMutex m_listenerLock;
    std::map<std::string, SharedPtr<Call>> m_callMap;
    SharedPtr<Call> m_activeCall;
    CommsMutex m_callMapLock;
    RegistrarConfiguration m_registrarConfiguration;
    SharedPtr<AuthTokenManager> m_authTokenManager;
    SharedPtr<MediaSessionManagerInterface> m_mediaSessionManager;
    bool m_isNetworkConnected = true;
    bool m_isSignalingExitPending = false;
    bool m_isFirstCallReported = false;
    Executor *m_executor = nullptr;
    MediaParams m_mediaParams;
    SignalingParams m_signalingParams;
    RegistrationStatus m_registrationStatus = RegistrationStatus::None;
    std::condition_variable_any m_callMapCondition;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
