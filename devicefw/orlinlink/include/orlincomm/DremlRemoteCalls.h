/* The four router calls between the daemon's bridge and the voice client's
 * capability agent, exactly as both sides configure them: two from the
 * daemon (send an event; ask whether the agent is ready), two back (the
 * outcome of a sent event; a directive). The routers match them by rpc
 * namespace, name and version and check their fields by count and type. */
#ifndef ORLINCOMM_DREML_REMOTE_CALLS_H
#define ORLINCOMM_DREML_REMOTE_CALLS_H

#include <chrono>
#include <string>

#include "dremlorlinlink_export.h"
#include "qvxipc/IPCConfig.h"

namespace orlincomm {

// The daemon's service name, also the rpc namespace of the calls it serves.
constexpr char kDremlServiceName[] = "com.corvane.dreml";
// The rpc namespace of the calls the agent serves.
constexpr char kDremlCaNamespace[] = "com.corvane.dremlca";
// The voice client's process, where the daemon's calls go.
constexpr char kVoiceClientServiceName[] = "com.corvane.vantor";

constexpr char kSendMessageToCloud[] = "dreml_sendMessageToCloud";
constexpr char kGetInitState[] = "dreml_getInitState";
constexpr char kSendEventResult[] = "dreml_sendEventResult";
constexpr char kHandleDirective[] = "dreml_handleDirective";

constexpr std::chrono::milliseconds kRemoteCallTimeout(600);

namespace ipc = orlinClientSDK::qvxShared::ipc;

// Served by the agent: eventSender, namespace, name, instance, payload,
// payloadVersion, eventCorrelationToken, uri, messageId (texts),
// guaranteeDelivery (bool), endpointId (text); answers a bool.
DREMLORLINLINK_EXPORT ipc::IPCConfig sendMessageToCloudConfig();
// Served by the agent: no fields; answers whether it is ready.
DREMLORLINLINK_EXPORT ipc::IPCConfig getInitStateConfig();
// Served by the bridge, under its daemon's name: eventResultCode (unsigned), messageId; no answer value.
DREMLORLINLINK_EXPORT ipc::IPCConfig sendEventResultConfig(const std::string& rpcNamespace = kDremlServiceName);
// Served by the bridge, under its daemon's name: namespace, name, instance, payload, payloadVersion,
// eventCorrelationToken; answers whether the daemon took it.
DREMLORLINLINK_EXPORT ipc::IPCConfig handleDirectiveConfig(const std::string& rpcNamespace = kDremlServiceName);

}  // namespace orlincomm

#endif
