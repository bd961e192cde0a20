#include "callcore/CallingConstants.h"

#include <mutex>

#include "cutils/properties.h"

namespace commsPackage {
namespace callCore {

const std::string CALL_ID_HEADER = "Call-ID";
const std::string AUTH_TOKEN_HEADER = "X-authtoken";
const std::string ORLIN_CALL_ID_HEADER = "X-Orlin-CallId";
const std::string ORLIN_CALLEE_ID_HEADER = "X-Orlin-CalleeId";
const std::string ORLIN_CALLER_ID_HEADER = "X-Orlin-CallerId";
const std::string ORLIN_CALL_PROVIDER_HEADER = "X-Orlin-CallProvider";
const std::string CALLEE_TURN_SERVER_HEADER = "X-Callee-Turn-Server";
const std::string CALLEE_TURN_USER_HEADER = "X-Callee-Turn-User";
const std::string CALLEE_TURN_CREDENTIAL_HEADER = "X-Callee-Turn-Credential";
const std::string CALLEE_CREDENTIAL_HEADER = "X-Callee-Credential";
const std::string ORLIN_IS_DROP_IN_HEADER = "X-Orlin-IsDropIn";
const std::string CONTACT_HEADER = "Contact";
const std::string ORLIN_CALL_RECONNECTION_HEADER = "X-Orlin-CallReconnection";
const std::string ORLIN_PREVIOUS_SIP_CALL_ID_HEADER = "X-Orlin-PreviousSipCallId";
const std::string ORLIN_IS_CHECK_IN_HEADER = "X-Orlin-IsCheckIn";
const std::string ORLIN_CALL_TOKEN_HEADER = "X-Orlin-CallToken";
const std::string ORLIN_CALL_TOKEN_VERSION_HEADER = "X-Orlin-CallTokenVersion";
const std::string ORLIN_ENABLE_AEC_HEADER = "X-Orlin-enableAEC";
const std::string ORLIN_ENABLE_RES_HEADER = "X-Orlin-enableRES";
const std::string ORLIN_ENABLE_TX_AGC_HEADER = "X-Orlin-enableTxAGC";
const std::string ORLIN_ENABLE_RX_AGC_HEADER = "X-Orlin-enableRxAGC";
const std::string ORLIN_ENABLE_TX_NR_HEADER = "X-Orlin-enableTxNR";
const std::string ORLIN_ENABLE_RX_NR_HEADER = "X-Orlin-enableRxNR";

const std::string TRICKLE_ICE_CONTENT_TYPE = "application/trickle-ice-sdpfrag";
const std::string CALLER_ID_RECEIVED_CONTENT_TYPE = "application/callerid-received";
const std::string DTMF_RELAY_CONTENT_TYPE = "application/dtmf-relay";
const std::string SIP_INFO_METHOD = "INFO";
const std::string REASON_HEADER = "Reason";
const std::string REASON_CAUSE_PARAMETER = "cause";
const std::string HEADER_PARAMETER_SEPARATOR = ";";
const std::string HEADER_PARAMETER_VALUE_SEPARATOR = "=";
const std::string DISPLAY_NAME_KEY = "display_name";
const std::string CALLER_ID_KEY = "caller_id";
const std::string SECOND_CALL_KEY = "second_call";

const std::string SPAN_TRACE_PROGRAM_NAME = "COMMS-CCL";
const std::string SPAN_TRACE_NAME = "CallingSpanTrace";
const std::string EMPTY_STRING;
const std::string CALL_PROVIDER_PIVOT = "CallProvider";
const std::string TRICKLE_ICE_ENABLED_PIVOT = "TrickleIceEnabled";
const std::string SRTP_KEYING_SDES = "SDES";
const std::string SRTP_KEYING_DTLS = "DTLS";
const std::string PJMEDIA_SESSION_NAME = "pjmedia";
const std::string RTT_DATA_CHANNEL_LABEL = "realtimetext";
const std::string RTT_DATA_CHANNEL_PROTOCOL = "t140";

const std::string VOIP_CONFIG_CLIENT_NAME = "com.corvane.comms.ccl";
const std::string VOIP_CONFIG_SERVICE = "com.zephan.mzsp";
const std::string VOIP_CONFIG_PROPERTY = "MZSP_CMD_SET_VOIP_CONFIG";
const std::string DYNAMIC_AFE_METRIC_SOURCE = "DynamicAFE";

const std::string DEVICE_CALLING_SERVICE_TAG = "CCL-DeviceCallingService";
const std::string CALL_TAG = "CCL-Call";
const std::string PJSIP_SIGNALING_TAG = "CCL-PjsipSignaling";
const std::string PJSIP_SIGNALING_CHANNEL_TAG = "CCL-PjsipSignalingChannel";
const std::string PJSIP_ACCOUNT_TAG = "CCL-PjsipAccount";
const std::string PJSIP_CALL_TAG = "CCL-PjsipCall";
const std::string PJSIP_LOG_WRITER_TAG = "CCL-PjsipLogWriter";
const std::string AUTH_TOKEN_MANAGER_TAG = "CCL-AuthTokenManager";
const std::string VIDEO_EFFECT_CONTROLLER_TAG = "FrimbleVideoEffectController";

std::string hangupReasonText(int reason) {
    static const char *const kTexts[] = {
        "Rejected", "Cancelled",     "Rejected_Elsewhere", "Answered_Elsewhere", "Local_Hangup", "Remote_Hangup",
        "Busy",     "Timedout",      "Offline",            "Not_Provisioned",    "Error_Hangup", "Missing_Mic_Permission",
    };
    constexpr int kCount = sizeof(kTexts) / sizeof(kTexts[0]);
    if (reason < 0 || reason >= kCount) {
        return EMPTY_STRING;
    }
    return kTexts[reason];
}

const char *const kFallbackDnsProperty = "persist.comms.callcore.fallback_dns";
const char *const kDefaultProviderProperty = "persist.comms.callcore.default_provider";
const char *const kDefaultFallbackDns = "9.9.9.9";
const char *const kDefaultCallProvider = "ORLIN_CALLING";

namespace {

struct DeploymentSettings {
    std::mutex lock;
    std::string fallbackDns = kDefaultFallbackDns;
    std::string defaultProvider = kDefaultCallProvider;
};

DeploymentSettings &settings() {
    static DeploymentSettings instance;
    return instance;
}

std::string readProperty(const char *key, const char *defaultValue) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, defaultValue);
    // A property set to the empty text means the default, never "no value".
    return value[0] != '\0' ? std::string(value) : std::string(defaultValue);
}

}  // namespace

void loadDeploymentSettings() {
    std::string dns = readProperty(kFallbackDnsProperty, kDefaultFallbackDns);
    std::string provider = readProperty(kDefaultProviderProperty, kDefaultCallProvider);
    DeploymentSettings &current = settings();
    std::lock_guard<std::mutex> guard(current.lock);
    current.fallbackDns = dns;
    current.defaultProvider = provider;
}

std::string fallbackDnsNameServer() {
    DeploymentSettings &current = settings();
    std::lock_guard<std::mutex> guard(current.lock);
    return current.fallbackDns;
}

std::string defaultCallProvider() {
    DeploymentSettings &current = settings();
    std::lock_guard<std::mutex> guard(current.lock);
    return current.defaultProvider;
}

}  // namespace callCore
}  // namespace commsPackage
