// The calling service's shared texts: SIP header names, INFO content types
// and body keys, span-trace names, hang-up reason texts and log tags. The
// exact text, case included, is part of the wire format.
#ifndef CALLCORE_CALLING_CONSTANTS_H
#define CALLCORE_CALLING_CONSTANTS_H

#include <string>

#include "callcore_export.h"

namespace commsPackage {
namespace callCore {

// SIP header names.
CALLCORE_EXPORT extern const std::string CALL_ID_HEADER;
CALLCORE_EXPORT extern const std::string AUTH_TOKEN_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALL_ID_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALLEE_ID_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALLER_ID_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALL_PROVIDER_HEADER;
CALLCORE_EXPORT extern const std::string CALLEE_TURN_SERVER_HEADER;
CALLCORE_EXPORT extern const std::string CALLEE_TURN_USER_HEADER;
CALLCORE_EXPORT extern const std::string CALLEE_TURN_CREDENTIAL_HEADER;
CALLCORE_EXPORT extern const std::string CALLEE_CREDENTIAL_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_IS_DROP_IN_HEADER;
CALLCORE_EXPORT extern const std::string CONTACT_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALL_RECONNECTION_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_PREVIOUS_SIP_CALL_ID_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_IS_CHECK_IN_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALL_TOKEN_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_CALL_TOKEN_VERSION_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_ENABLE_AEC_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_ENABLE_RES_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_ENABLE_TX_AGC_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_ENABLE_RX_AGC_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_ENABLE_TX_NR_HEADER;
CALLCORE_EXPORT extern const std::string ORLIN_ENABLE_RX_NR_HEADER;

// Content types, the INFO method, the Reason header and caller-id keys.
CALLCORE_EXPORT extern const std::string TRICKLE_ICE_CONTENT_TYPE;
CALLCORE_EXPORT extern const std::string CALLER_ID_RECEIVED_CONTENT_TYPE;
CALLCORE_EXPORT extern const std::string DTMF_RELAY_CONTENT_TYPE;
CALLCORE_EXPORT extern const std::string SIP_INFO_METHOD;
CALLCORE_EXPORT extern const std::string REASON_HEADER;
CALLCORE_EXPORT extern const std::string REASON_CAUSE_PARAMETER;
CALLCORE_EXPORT extern const std::string HEADER_PARAMETER_SEPARATOR;
CALLCORE_EXPORT extern const std::string HEADER_PARAMETER_VALUE_SEPARATOR;
CALLCORE_EXPORT extern const std::string DISPLAY_NAME_KEY;
CALLCORE_EXPORT extern const std::string CALLER_ID_KEY;
CALLCORE_EXPORT extern const std::string SECOND_CALL_KEY;

// Span trace of an incoming call, SRTP keying, session name, real-time text.
CALLCORE_EXPORT extern const std::string SPAN_TRACE_PROGRAM_NAME;
CALLCORE_EXPORT extern const std::string SPAN_TRACE_NAME;
CALLCORE_EXPORT extern const std::string EMPTY_STRING;
CALLCORE_EXPORT extern const std::string CALL_PROVIDER_PIVOT;
CALLCORE_EXPORT extern const std::string TRICKLE_ICE_ENABLED_PIVOT;
CALLCORE_EXPORT extern const std::string SRTP_KEYING_SDES;
CALLCORE_EXPORT extern const std::string SRTP_KEYING_DTLS;
CALLCORE_EXPORT extern const std::string PJMEDIA_SESSION_NAME;
CALLCORE_EXPORT extern const std::string RTT_DATA_CHANNEL_LABEL;
CALLCORE_EXPORT extern const std::string RTT_DATA_CHANNEL_PROTOCOL;

// Voice-processing commands to the audio service.
CALLCORE_EXPORT extern const std::string VOIP_CONFIG_CLIENT_NAME;
CALLCORE_EXPORT extern const std::string VOIP_CONFIG_SERVICE;
CALLCORE_EXPORT extern const std::string VOIP_CONFIG_PROPERTY;
CALLCORE_EXPORT extern const std::string DYNAMIC_AFE_METRIC_SOURCE;

// Log tags.
CALLCORE_EXPORT extern const std::string DEVICE_CALLING_SERVICE_TAG;
CALLCORE_EXPORT extern const std::string CALL_TAG;
CALLCORE_EXPORT extern const std::string PJSIP_SIGNALING_TAG;
CALLCORE_EXPORT extern const std::string PJSIP_SIGNALING_CHANNEL_TAG;
CALLCORE_EXPORT extern const std::string PJSIP_ACCOUNT_TAG;
CALLCORE_EXPORT extern const std::string PJSIP_CALL_TAG;
CALLCORE_EXPORT extern const std::string PJSIP_LOG_WRITER_TAG;
CALLCORE_EXPORT extern const std::string AUTH_TOKEN_MANAGER_TAG;
CALLCORE_EXPORT extern const std::string VIDEO_EFFECT_CONTROLLER_TAG;

// The text of a HangupReason value; empty outside 0 to 11.
CALLCORE_EXPORT std::string hangupReasonText(int reason);

// The deployment's two settings, read from the system properties by
// loadDeploymentSettings (the signalling engine does at init):
//   "persist.comms.callcore.fallback_dns"       public resolver (IPv4) the name-server
//                                               list falls back on; default kDefaultFallbackDns
//   "persist.comms.callcore.default_provider"   provider of an INVITE that names none, the
//                                               only one with trickle ICE; default kDefaultCallProvider
CALLCORE_EXPORT extern const char *const kFallbackDnsProperty;
CALLCORE_EXPORT extern const char *const kDefaultProviderProperty;
CALLCORE_EXPORT extern const char *const kDefaultFallbackDns;
CALLCORE_EXPORT extern const char *const kDefaultCallProvider;
CALLCORE_EXPORT void loadDeploymentSettings();
CALLCORE_EXPORT std::string fallbackDnsNameServer();
CALLCORE_EXPORT std::string defaultCallProvider();

}  // namespace callCore
}  // namespace commsPackage

#endif
