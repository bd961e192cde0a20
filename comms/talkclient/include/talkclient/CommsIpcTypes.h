// The communications protocol between talkd and its proxies: one socket-IPC
// service, one-way requests to the daemon and events back to every proxy.
#ifndef TALKCLIENT_COMMS_IPC_TYPES_H
#define TALKCLIENT_COMMS_IPC_TYPES_H

#include <cstdint>

namespace commsPackage {

constexpr uint16_t kCommsServiceUuid = 211;
// Largest payload, terminating NUL included.
constexpr uint32_t kCommsMaxIpcPayload = 16384;

enum CommsIpcMessageType : uint16_t {
    COMMS_IPC_HANDLE_DIRECTIVE = 31,
    COMMS_IPC_HANDLE_NETWORK_CONNECTIVITY_EVENT = 32,
    COMMS_IPC_HANDLE_QVX_CONNECTIVITY_EVENT = 33,
    COMMS_IPC_HANDLE_REGISTRATION_STATUS_CHANGE = 34,
    COMMS_IPC_MUTE_OTHER = 35,
    COMMS_IPC_UNMUTE_OTHER = 36,
    COMMS_IPC_MUTE_SELF = 37,
    COMMS_IPC_UNMUTE_SELF = 38,
    COMMS_IPC_ACCEPT_CALL = 39,
    COMMS_IPC_HANGUP_CALL = 40,
    COMMS_IPC_SEND_DTMF = 41,
    COMMS_IPC_ENABLE_VIDEO = 42,
    COMMS_IPC_DISABLE_VIDEO = 43,
};

enum CommsIpcEventId : uint16_t {
    COMMS_IPC_SEND_EVENT = 0,
    COMMS_IPC_UPDATE_STATE = 1,
    COMMS_IPC_ACQUIRE_FOCUS = 2,
    COMMS_IPC_RELEASE_FOCUS = 3,
    COMMS_IPC_UPDATE_CONTEXT = 4,
    COMMS_IPC_UPDATE_DTMF_TONES = 5,
};

}  // namespace commsPackage

#endif
