// The records every operation of the calling service takes: plain values
// that the service copies into the task it posts.
#ifndef CALLCORE_DEVICE_CALLING_SERVICE_INTERFACE_H
#define CALLCORE_DEVICE_CALLING_SERVICE_INTERFACE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "callcore/CallCoreTypes.h"
#include "callcore_export.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/CommsPowerResourceManagerObserverInterface.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

// An audio driver and one of its devices.
struct DriverAndDevice {
    std::string driverName;
    std::string deviceName;
};

// Authentication data of a call; the service reads only `authToken`.
struct AuthenticationInfo {
    std::string authText1;
    std::string authText2;
    std::string authText3;
    std::string authToken;
};

enum SystemPermission : int { Microphone = 0, Camera = 1, LocalAreaNetwork = 2 };

struct WarmupParams {
    std::string callId;
    uint32_t maxDurationMs = 0;
    std::set<SystemPermission> permissions;
};

struct CallParty {
    std::string name;
    std::string providerSpecifiedId;
    std::string uri;
};

struct DataChannelConfiguration {
    std::string label;
    int32_t channelSetting = 0;
    std::string protocol;
    int32_t channelNumber = 0;
};

struct OutgoingCallParams {
    std::string provider;
    std::string callId;
    AuthenticationInfo authenticationInfo;
    MediaRelayInfo mediaRelayInfo;
    CallParty callee;
    CallParty caller;
    bool isDropIn = false;
    bool videoRequested = false;
    std::vector<DataChannelConfiguration> dataChannelConfigurations;
    std::map<std::string, std::string> headers;
    std::string srtpKeying;
    std::map<CallInterface::State, StateTransitionTimeoutRule> stateTransitionTimeouts;
    std::vector<DynamicAcousticParam> dynamicAcousticParams;
    int32_t rttConfiguration = 0;
    bool reconnectCallEnabled = false;
    bool trickleIceEnabled = false;
    RtcpMuxPolicy rtcpMuxPolicy = RTCP_MUX_NEGOTIATE;
    BundlePolicy bundlePolicy = MAXCOMPAT;
};

// An outgoing call and the span trace that follows it.
struct BeginCallParams : OutgoingCallParams {
    SharedPtr<spanTrace::SpanTrace> tracer;
};

// Passed unchanged to the media session manager.
struct MediaFrameworkConfig {
    std::string frameworkSetting1;
    std::string frameworkSetting2;
    std::string frameworkSetting3;
};

enum DeviceCallingServiceState : int32_t { Uninitialized = 0, Unregistered = 1, Registered = 2 };

// The caller's side of the service; every notification comes on the
// service's executor thread, with the service's listener lock held: a
// listener must not register or unregister listeners from inside one.
class DeviceCallingServiceListenerInterface {
public:
    virtual void onStateChanged(const DeviceCallingServiceState &state) = 0;
    virtual void onCallAdded(SharedPtr<CallInterface> call) = 0;
    virtual void onCallRemoved(SharedPtr<CallInterface> call) = 0;
    virtual void onAuthTokenExpiring(long timeLeftInSecs) = 0;
    virtual void onError(const std::string &callId, ErrorCode errorCode, int internalErrorCode,
                         const std::string &message) = 0;
};

// The one calling service of the process. Operations return at once: each
// copies its argument and queues the work on the service's own executor
// thread (made by initialize, removed by shutdown).
class DeviceCallingServiceInterface {
public:
    struct NameServers {
        std::vector<std::string> ipv4NameServers;
        std::vector<std::string> ipv6NameServers;
    };

    struct SignalingParams {
        std::string rootCaCertFilePath;
        std::string userAgent;
        NameServers nameServers;
        DriverAndDevice playbackDevice;
        DriverAndDevice captureDevice;
    };

    struct MediaParams {
        bool videoEnabled = false;
        bool mediaFlag1 = false;
        bool mediaFlag2 = false;
        bool videoWithoutCamera = false;
        bool mediaFlag4 = false;
        int32_t videoFrameRate = 0;
        int32_t videoWidth = 0;
        int32_t videoHeight = 0;
        int32_t mediaValue5 = 0;
        int32_t mediaValue6 = 0;
        int32_t mediaValue7 = 0;
        int32_t mediaValue8 = 0;
        std::string mediaText;
    };

    struct InitializationParams {
        SignalingParams signalingParams;
        MediaParams mediaParams;
        CommsPowerResourceManagerObserverInterface *powerResourceObserver = nullptr;  // not owned
    };

    struct RegistrarConfiguration {
        std::string requestUri;
        std::string idUri;
        std::string proxyScheme;
        std::string contactScheme;
        std::string domain;
        std::string instanceId;
        int32_t expiresInSeconds = 0;
        std::string user;
        std::string proxyHost;  // empty: no outbound proxy
        int32_t proxyPort = 0;  // 0: no port
        std::string authToken;
        uint32_t authTokenIntervalInSecs = 0;
        std::map<std::string, std::string> headers;
    };

    struct RegistrarUpdateParams {
        std::string authToken;
        uint32_t authTokenIntervalInSecs = 0;
        std::map<std::string, std::string> headers;
        bool forceRegistration = false;
    };

    struct NetworkConnectivityParams {
        bool isConnected = false;
        NameServers nameServers;
    };

    struct ReconnectParams {
        AuthenticationInfo authenticationInfo;
        MediaRelayInfo mediaRelayInfo;
    };

    // The instance, created on first use; destroyed only by destroyInstance.
    CALLCORE_EXPORT static DeviceCallingServiceInterface *getInstance();
    CALLCORE_EXPORT static void destroyInstance();

    virtual DeviceCallingServiceState getState() = 0;
    // Listeners are not owned; null and duplicates are refused.
    virtual void registerListener(DeviceCallingServiceListenerInterface *listener) = 0;
    virtual void unregisterListener(DeviceCallingServiceListenerInterface *listener) = 0;
    virtual void initialize(const InitializationParams &params) = 0;
    // Hangs up every call and waits until they have ended, then tears the
    // service down; never from the executor thread or a notification.
    virtual void shutdown() = 0;
    virtual void configureRegistrar(const RegistrarConfiguration &config) = 0;
    virtual void updateRegistrar(const RegistrarUpdateParams &params) = 0;
    // A duration below 100 ms is raised to 100 in the caller's record.
    virtual void warmup(WarmupParams &params) = 0;
    virtual void beginCall(const BeginCallParams &params) = 0;
    virtual SharedPtr<CallInterface> getCallByCallId(const std::string &callId) = 0;
    virtual std::vector<SharedPtr<CallInterface>> getCalls() = 0;
    virtual void updateConnectivityState(const NetworkConnectivityParams &params) = 0;
    virtual void hangupAllCalls() = 0;
    virtual void reconnectCall(const ReconnectParams &params) = 0;
    virtual void setMediaFrameworkConfig(const MediaFrameworkConfig &config) = 0;
    // Clamped to 0.0 .. 1.0; given to the calls there are, not stored.
    virtual void setVolume(double volume) = 0;

protected:
    // Destroyed only through destroyInstance.
    ~DeviceCallingServiceInterface() = default;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
