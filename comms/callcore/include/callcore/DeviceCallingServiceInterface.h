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
#include "spantrace/SpanTrace.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
// The daemon's wake-lock interface (the communications client's).
class CommsPowerResourceManagerObserverInterface;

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

// The calling service's interface; its operations come with the service.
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

    virtual ~DeviceCallingServiceInterface() = default;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
