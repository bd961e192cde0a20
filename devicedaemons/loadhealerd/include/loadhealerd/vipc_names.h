// Socket-IPC names the daemon uses.
#ifndef LOADHEALERD_VIPC_NAMES_H
#define LOADHEALERD_VIPC_NAMES_H

namespace loadhealerd {

// The latency monitor and the idle detector both open their handle under this name, then subscribe
// to events of kVoiceClientService.
constexpr const char *kOwnService = "com.corvane.loadhealerd";
constexpr const char *kVoiceClientService = "com.corvane.vantor";
constexpr const char *kUplEvent = "UPLMetricPublishEvent";
constexpr const char *kIdleChangedEvent = "IdleChanged";

}  // namespace loadhealerd

#endif
