// Client manager: the (at most 8) local clients of the stack, the devices each
// has connected, and the events that tell them what happened.
#include "gateway.h"

#include "yqagw_metrics.h"

#include <cstdint>

namespace yqagw {
namespace {

constexpr const char *kModule = "clientManager";

void *packContext(uint32_t value) { return reinterpret_cast<void *>(static_cast<uintptr_t>(value)); }
uint32_t unpackContext(void *context) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)); }

}  // namespace

int Gateway::registerClient(uint8_t *id) {
    MainLock lock(*this);
    if (id == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    for (uint8_t i = 0; i < YQA_MAX_CLIENTS; ++i) {
        if (clients_[i].registered) continue;
        clients_[i] = Client{};
        clients_[i].registered = true;
        *id = i;
        GW_LOG(kModule, 2, "Registered Client Id (%d)", i);
        return YQA_STATUS_SUCCESS;
    }
    return YQA_STATUS_MEMORY_FULL;
}

int Gateway::deregisterClient(uint8_t id) {
    MainLock lock(*this);
    if (id >= YQA_MAX_CLIENTS) return YQA_STATUS_INVALID_PARAMETERS;
    clients_[id] = Client{};
    removeRegistration(id);
    firmwareClientDisconnected(id);
    return YQA_STATUS_SUCCESS;
}

int Gateway::connectDevice(uint8_t client, uint16_t device) {
    MainLock lock(*this);
    GW_LOG(kModule, 2, "%s() - Client (%d) Device (%d)", "clientManagerConnectDevice", client, device);
    if (client >= YQA_MAX_CLIENTS || !clients_[client].registered) return YQA_STATUS_INVALID_PARAMETERS;
    const int result = deviceConnect(device);
    if (result != YQA_STATUS_SUCCESS) return result;
    if (!clients_[client].add(device)) return YQA_STATUS_MEMORY_FULL;
    const DeviceRecord *record = findDevice(device);
    if (record != nullptr && record->active >= 0 && record->setupComplete)
        raiseDeviceState(client, YQA_STATUS_SUCCESS, *record, kStateConnected);
    return YQA_STATUS_SUCCESS;
}

int Gateway::disconnectDevice(uint8_t client, uint16_t device) {
    MainLock lock(*this);
    if (client >= YQA_MAX_CLIENTS || !clients_[client].registered) return YQA_STATUS_INVALID_PARAMETERS;
    for (uint8_t other = 0; other < YQA_MAX_CLIENTS; ++other) {
        if (other == client || !clients_[other].registered || !clients_[other].has(device)) continue;
        GW_LOG(kModule, 2, "%s() - Client %d Still Has A Valid Registration To %d", "clientManagerDisconnectDevice",
               other, device);
        clients_[client].remove(device);
        const DeviceRecord *record = findDevice(device);
        if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
        raiseDeviceState(client, YQA_STATUS_SUCCESS, *record, kStateDisconnected);
        return YQA_STATUS_SUCCESS;
    }
    const DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    bool linked = record->active >= 0;
    for (const TransportSlot &slot : record->slots) linked = linked || slot.pending;
    if (!linked) {
        // Nothing will report this device's disconnection: tell the client now.
        clients_[client].remove(device);
        raiseDeviceState(client, YQA_STATUS_SUCCESS, *record, kStateDisconnected);
        return YQA_STATUS_SUCCESS;
    }
    return deviceDisconnect(device);
}

int Gateway::sendData(uint8_t client, const ujoYqaDataMessage_t *message, uint8_t *sequence) {
    MainLock lock(*this);
    if (message == nullptr || message->length == 0 || message->bytes == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    const char *denied = nullptr;
    switch (message->stream) {
    case kStreamControl: denied = "Control"; break;
    case kStreamFirmware: denied = "Firmware"; break;
    case kStreamBulk: denied = "Bulk Data"; break;
    default: break;
    }
    if (denied != nullptr) {
        GW_LOG(kModule, 3, "%s() - %s Stream Denied", "clientManagerSendData", denied);
        yqaMetricsStreamFailure(static_cast<int>(message->stream), kFailureUnknownDevice);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (message->stream >= kStreamCount || client >= YQA_MAX_CLIENTS || !clients_[client].registered ||
        !clients_[client].has(message->device))
        return YQA_STATUS_INVALID_PARAMETERS;
    const uint8_t number = ++sequence_;
    const uint32_t context = number | static_cast<uint32_t>(client) << 8;
    const Completion completion = {clientDataAck, packContext(context), false};
    GW_LOG(kModule, 1, "%s() - Stream (%d) Length (%d) Client (%d)", "clientManagerSendData",
           static_cast<int>(message->stream), message->length, client);
    const int result = deviceSendData(message->device, static_cast<uint8_t>(message->stream), message->bytes,
                                      message->length, context, message->ack != 0 ? &completion : nullptr);
    if (sequence != nullptr) *sequence = number;
    return result;
}

void Gateway::clientDataAck(uint16_t device, void *context, bool success) {
    const uint32_t value = unpackContext(context);
    GW_LOG(kModule, 1, "%s ack=%d", "clientManagerDataAck", success ? 1 : 0);
    gateway().raiseDataSent(static_cast<uint8_t>(value >> 8), device, success, static_cast<uint8_t>(value & 0xFF));
}

void Gateway::raise(uint32_t id, void *data) {
    if (callback_ == nullptr) return;
    ujoYqaEvent_t event = {id, context_, data};
    callback_(&event);
}

void Gateway::raiseDeviceState(uint8_t client, uint32_t status, const DeviceRecord &record, DeviceState state) {
    const auto copy = encodePublicDevice(record);
    ujoYqaDeviceStateEvent_t data = {client, status, copy.data(), state};
    raise(YQA_EVENT_DEVICE_STATE, &data);
}

void Gateway::raiseDataSent(uint8_t client, uint16_t device, bool success, uint8_t sequence) {
    ujoYqaDataSentEvent_t data = {client, device, success ? 0u : 1u, sequence};
    raise(YQA_EVENT_DATA_SENT, &data);
}

void Gateway::raiseDataReceived(uint16_t device, uint8_t stream, const uint8_t *bytes, size_t length) {
    const ujoYqaDataMessage_t message = {device, stream, 0, static_cast<uint16_t>(length), bytes};
    for (uint8_t client = 0; client < YQA_MAX_CLIENTS; ++client) {
        if (!clients_[client].registered || !clients_[client].has(device)) continue;
        ujoYqaDataReceivedEvent_t data = {client, &message};
        raise(YQA_EVENT_DATA_RECEIVED, &data);
    }
}

void Gateway::deviceStateChanged(uint32_t status, const DeviceRecord &record, DeviceState state) {
    if (state == kStateConnected) {
        yqaMetricsDeviceConnection(record.productType);
        yqaMetricsDeviceNumConnectedAcc(connectedDeviceCount());
    }
    for (uint8_t client = 0; client < YQA_MAX_CLIENTS; ++client) {
        Client &entry = clients_[client];
        if (!entry.registered) continue;
        const bool has = entry.has(record.handle);
        switch (state) {
        case kStateConnected:
            raiseDeviceState(client, status, record, has ? kStateConnected : kStateAvailable);
            break;
        case kStateReleased:
            entry.remove(record.handle);
            raiseDeviceState(client, status, record, kStateReleased);
            break;
        default:
            if (!has) break;
            entry.remove(record.handle);
            raiseDeviceState(client, status, record, kStateDisconnected);
            break;
        }
    }
}

void Gateway::messageSent(uint16_t device, uint8_t stream, uint32_t context, const Completion &completion) {
    if (stream == kStreamControl) {
        if (completion.callback != nullptr) completion.callback(device, completion.context, true);
        return;
    }
    const uint32_t value = context & ~kContextHasCompletion;
    if (stream == kStreamFirmware) {
        firmwareDataSent(device, 0, value & 0xFFFF);
        return;
    }
    if (stream == kStreamBulk) {
        bulkServerDataSent(device);
        return;
    }
    raiseDataSent(static_cast<uint8_t>(value >> 8), device, true, static_cast<uint8_t>(value & 0xFF));
}

int Gateway::messageReceived(uint16_t device, uint8_t stream, const uint8_t *data, size_t length) {
    switch (stream) {
    case kStreamControl: controlDataReceived(device, data, length); return 0;
    case kStreamFirmware: return 0;  // the firmware client is switched off: answered negatively
    case kStreamBulk: bulkClientDataReceived(device, data, length); return 0;
    default: raiseDataReceived(device, stream, data, length); return 0;
    }
}

void Gateway::streamFailure(uint8_t stream, int reason) { yqaMetricsStreamFailure(stream, reason); }

}  // namespace yqagw
