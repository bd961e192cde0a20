// Firmware update module: one client at a time asks an accessory which
// components it wants, announces each one, streams its bytes on the firmware
// stream and asks the accessory to apply the result.
#include "gateway.h"

#include "yqa_protocol.pb.h"
#include "yqagw_metrics.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace yqagw {
namespace {

constexpr const char *kModule = "firmware";
constexpr uint32_t kUpdateComponentSegment = 94;
constexpr uint32_t kApplyFirmware = 95;
constexpr uint32_t kGetFirmwareUpdatePreferences = 91;
constexpr uint32_t kGetFirmwareInformation = 90;
constexpr size_t kShortSignature = 43;
constexpr uint32_t kLongSignatureFeature = 0x10;

enum FirmwareEvent : uint32_t {
    kEventInformation = 1,
    kEventChunkSent = 2,
    kEventComponentDone = 3,
    kEventCommitDone = 4,
    kEventPreferences = 5,
};

static_assert(sizeof(ujoYqaFwComponent_t) == 92, "component record layout");
static_assert(sizeof(ujoYqaFwInfo_t) == 1504, "firmware information record layout");

void copyText(char *field, size_t capacity, const char *text, size_t textCapacity) {
    std::memset(field, 0, capacity);
    if (text != nullptr) std::memcpy(field, text, std::min(strnlen(text, textCapacity), capacity - 1));
}

void *packContext(uint32_t value) { return reinterpret_cast<void *>(static_cast<uintptr_t>(value)); }
uint32_t unpackContext(void *context) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)); }

// The record's version, name, locale and components as the accessory's message.
void fillInformation(FirmwareInformation &out, const ujoYqaFwInfo_t &in, bool withSizes) {
    out.version = in.version;
    copyText(out.name, sizeof out.name, in.name, sizeof in.name);
    copyText(out.package_name, sizeof out.package_name, in.name, sizeof in.name);
    copyText(out.locale, sizeof out.locale, in.locale, sizeof in.locale);
    out.components_count = std::min<pb_size_t>(in.count, YQA_FW_MAX_COMPONENTS);
    for (pb_size_t i = 0; i < out.components_count; ++i) {
        const ujoYqaFwComponent_t &c = in.components[i];
        out.components[i].version = c.version;
        copyText(out.components[i].name, sizeof out.components[i].name, c.name, sizeof c.name);
        if (!withSizes) continue;
        out.components[i].size = c.size;
        copyText(out.components[i].signature, sizeof out.components[i].signature, c.signature, sizeof c.signature);
    }
}

}  // namespace

Gateway::FirmwareState *Gateway::firmwareState(uint16_t device) {
    auto it = std::find_if(firmware_.begin(), firmware_.end(), [&](const FirmwareState &s) { return s.device == device; });
    return it == firmware_.end() ? nullptr : &*it;
}

void Gateway::firmwareRemove(uint16_t device) {
    firmware_.erase(std::remove_if(firmware_.begin(), firmware_.end(),
                                   [&](const FirmwareState &s) { return s.device == device; }),
                    firmware_.end());
}

void Gateway::raiseFirmware(uint32_t id, const ujoYqaFirmwareEvent_t &data) {
    ujoYqaFirmwareEvent_t copy = data;
    raiseModule(firmwareCallback_, firmwareContext_, id, &copy);
}

int Gateway::firmwareInit(ujoYqaEventCallback_t callback, uint32_t context) {
    MainLock lock(*this);
    firmwareCallback_ = callback;
    firmwareContext_ = context;
    return YQA_STATUS_SUCCESS;
}

int Gateway::firmwareGetInformation(uint8_t, uint16_t device) {
    MainLock lock(*this);
    sendControlCommand(device, kGetFirmwareInformation, nullptr, nullptr);
    return YQA_STATUS_SUCCESS;
}

int Gateway::firmwareUpdatePreferences(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information,
                                       const uint8_t *signature, uint16_t signatureLength) {
    if (information == nullptr || (signatureLength > 0 && signature == nullptr)) {
        yqaMetricsFwFailure(YQA_STATUS_INVALID_PARAMETERS);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    auto payload = std::make_unique<GetFirmwareUpdatePreferences>();
    std::memset(payload.get(), 0, sizeof *payload);
    payload->has_firmware_information = true;
    fillInformation(payload->firmware_information, *information, true);
    payload->signature.size = std::min<pb_size_t>(signatureLength, sizeof payload->signature.bytes);
    if (payload->signature.size > 0) std::memcpy(payload->signature.bytes, signature, payload->signature.size);

    MainLock lock(*this);
    yqaMetricsFwInitRecorder(std::to_string(information->version).c_str(), information->count);
    if (firmwareState(device) != nullptr) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Already In Progress", "yqaFirmwareUpdatePreferences");
        yqaMetricsFwFailure(YQA_STATUS_BUSY);
        return YQA_STATUS_BUSY;
    }
    FirmwareState state;
    state.client = client;
    state.device = device;
    state.waitingPreferences = true;
    firmware_.push_back(state);
    GW_LOG(kModule, 2, "%s() - Client %d Device %d", "yqaFirmwareUpdatePreferences", client, device);
    const Completion confirmed = {firmwarePreferencesConfirmed, nullptr, false};
    const int result = sendControlCommand(device, kGetFirmwareUpdatePreferences, payload.get(), &confirmed);
    if (result != YQA_STATUS_SUCCESS) {
        // Nothing will answer a request that never left.
        firmwareRemove(device);
        yqaMetricsFwFailure(result);
    }
    return result;
}

void Gateway::firmwarePreferencesConfirmed(uint16_t, void *, bool acknowledged) {
    GW_LOG(kModule, 2, "%s() - confirmed %d", "firmwarePreferencesConfirmed", acknowledged ? 1 : 0);
}

void Gateway::firmwarePreferencesReceived(uint16_t device, const void *message, int result, bool bare) {
    FirmwareState *state = firmwareState(device);
    if (state == nullptr) {
        GW_LOG(kModule, 3, "%s() - Can't find pending request for device %d", "firmwareReceivedUpdatePreferences",
               device);
        yqaMetricsFwFailure(YQA_STATUS_UNSPECIFIED);
        return;
    }
    if (!state->waitingPreferences) {
        GW_LOG(kModule, 3, "%s() - Unsolicited from device %d", "firmwareReceivedUpdatePreferences", device);
        yqaMetricsFwFailure(result);
        return;
    }
    state->waitingPreferences = false;
    if (result == YQA_STATUS_UNSUPPORTED) {
        state->unsupported = true;
        state->bare = bare;
    }
    std::vector<ujoYqaFwComponent_t> names;
    if (const auto *preferences = static_cast<const FirmwareUpdatePreferences *>(message)) {
        const pb_size_t count = std::min<pb_size_t>(preferences->components_count, YQA_FW_MAX_COMPONENTS);
        names.resize(count);
        for (pb_size_t i = 0; i < count; ++i) {
            std::memset(&names[i], 0, sizeof names[i]);
            copyText(names[i].name, sizeof names[i].name, preferences->components[i], sizeof preferences->components[i]);
        }
    }
    if (names.empty() && result == 0)
        GW_LOG(kModule, 2, "%s() - Device %d acknowledged preference command", "firmwareReceivedUpdatePreferences",
               device);
    ujoYqaFirmwareEvent_t data{};
    data.client = state->client;
    data.device = device;
    data.status = result;
    data.count = static_cast<uint8_t>(names.size());
    data.components = names.data();
    raiseFirmware(kEventPreferences, data);
}

// 1 (not in progress, another client's, or a chunk still in flight) with the
// reason logged and recorded; 0 when the client may go on.
static int firmwareRefusal(const char *operation, const void *found, uint8_t owner, uint8_t client, bool inFlight) {
    if (found == nullptr) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Not In Progress", operation);
    } else if (owner != client) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Already In Progress With Client %d", operation, owner);
    } else if (inFlight) {
        GW_LOG(kModule, 3, "%s() - Pending ACK For Previous Update", operation);
    } else {
        return 0;
    }
    yqaMetricsFwFailure(YQA_STATUS_UNSPECIFIED);
    return YQA_STATUS_UNSPECIFIED;
}

int Gateway::firmwareStartComponent(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *request) {
    if (request == nullptr) {
        yqaMetricsFwFailure(YQA_STATUS_INVALID_PARAMETERS);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    UpdateComponentSegment segment;
    std::memset(&segment, 0, sizeof segment);
    copyText(segment.component_name, sizeof segment.component_name, request->name, sizeof request->name);
    copyText(segment.signature, sizeof segment.signature, request->signature, sizeof request->signature);
    const bool announcing = request->size != 0;
    segment.offset = announcing ? 0 : request->offset;
    segment.size = announcing ? request->size : request->length;

    MainLock lock(*this);
    const DeviceRecord *record = findDevice(device);
    if (record == nullptr || !record->setupComplete) return YQA_STATUS_INVALID_PARAMETERS;
    if (strnlen(segment.signature, sizeof segment.signature) > kShortSignature &&
        (record->features & kLongSignatureFeature) == 0) {
        GW_LOG(kModule, 3, "%s() - Signature Length Larger Than Accessory Can Support - Dropping Signature",
               "yqaFirmwareStartComponentUpdate");
        std::memset(segment.signature, 0, sizeof segment.signature);
    }
    FirmwareState *state = firmwareState(device);
    if (const int refused = firmwareRefusal("yqaFirmwareStartComponentUpdate", state, state ? state->client : 0,
                                            client, state != nullptr && state->inFlight))
        return refused;
    state->size = segment.size;
    if (announcing) state->delivered = 0;
    GW_LOG(kModule, 2, "%s() - Client %d Device %d Size %d", "yqaFirmwareStartComponentUpdate", client, device,
           static_cast<int>(state->size));
    if (state->unsupported && !announcing) {
        // The accessory takes no segment requests: the chunks alone carry it.
        yqaMetricsFwFailure(YQA_STATUS_UNSUPPORTED);
        return YQA_STATUS_SUCCESS;
    }
    GW_LOG(kModule, 2, "%s() - Client %d Device %d Size %d Offset %d", "yqaFirmwareStartComponentUpdate", client,
           device, static_cast<int>(segment.size), static_cast<int>(segment.offset));
    const Completion confirmed = {firmwareComponentConfirmed, packContext(client), false};
    return sendControlCommand(device, kUpdateComponentSegment, &segment, announcing ? &confirmed : nullptr);
}

void Gateway::firmwareComponentConfirmed(uint16_t device, void *, bool acknowledged) {
    Gateway &g = gateway();
    FirmwareState *state = g.firmwareState(device);
    if (state == nullptr) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Not In Progress For Device %d", "firmwareComponentUpdateConfirmed",
               device);
        return;
    }
    if (acknowledged && state->delivered < state->size) {
        GW_LOG(kModule, 2, "%s() - Received Transport ACK For Start Component Update (%d/%d)",
               "firmwareComponentUpdateConfirmed", static_cast<int>(state->delivered), static_cast<int>(state->size));
        return;
    }
    ujoYqaFirmwareEvent_t data{};
    data.client = state->client;
    data.device = device;
    data.status = acknowledged ? 0 : 1;
    g.firmwareRemove(device);
    g.raiseFirmware(kEventComponentDone, data);
}

int Gateway::firmwareUpdateComponent(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *chunk,
                                     uint8_t *sequence) {
    MainLock lock(*this);
    const uint8_t number = ++firmwareSequence_;
    if (sequence != nullptr) *sequence = number;
    FirmwareState *state = firmwareState(device);
    if (const int refused = firmwareRefusal("yqaFirmwareUpdateComponent", state, state ? state->client : 0, client,
                                            state != nullptr && state->inFlight))
        return refused;
    if (chunk == nullptr || (chunk->length > 0 && chunk->bytes == nullptr)) return YQA_STATUS_INVALID_PARAMETERS;
    const uint16_t tag = static_cast<uint16_t>(number | client << 8);
    const Completion acked = {firmwareDataAck, packContext(tag), false};
    const bool wantsAck = state->unsupported && chunk->ack != 0 && !state->bare;
    GW_LOG(kModule, 1, "%s()- length=%d tag=%04x", "yqaFirmwareUpdateComponent", chunk->length, tag);
    const int result = deviceSendData(device, kStreamFirmware, chunk->bytes, chunk->length, tag,
                                      wantsAck ? &acked : nullptr);
    if (result != YQA_STATUS_SUCCESS) {
        yqaMetricsFwFailure(result);
        return result;
    }
    state->inFlightLength = chunk->length;
    state->inFlight = true;
    state->lastTag = tag;
    return YQA_STATUS_SUCCESS;
}

void Gateway::firmwareDataAck(uint16_t device, void *context, bool acknowledged) {
    GW_LOG(kModule, 1, "%s()- ack: %d", "firmwareDataACK", acknowledged ? 1 : 0);
    gateway().firmwareDataSent(device, acknowledged ? 0 : 1, unpackContext(context));
}

void Gateway::firmwareDataSent(uint16_t device, int status, uint32_t tag) {
    FirmwareState *state = firmwareState(device);
    if (state == nullptr) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Not In Progress For Device %d", "firmwareDataSent", device);
        return;
    }
    if (state->size == 0) {
        GW_LOG(kModule, 3, "%s() - Pending Firmware Commit", "firmwareDataSent");
        return;
    }
    if (state->inFlight) {
        state->inFlight = false;
        if (status == 0) state->delivered += state->inFlightLength;
    }
    if (status == 0 && !state->unsupported) return;
    ujoYqaFirmwareEvent_t data{};
    data.client = static_cast<uint8_t>((tag >> 8) & 0xFF);
    data.device = device;
    data.status = status;
    data.sequence = static_cast<uint8_t>(tag & 0xFF);
    raiseFirmware(kEventChunkSent, data);
}

void Gateway::firmwareSegmentAnswered(uint16_t device, bool success) {
    FirmwareState *state = firmwareState(device);
    GW_LOG(kModule, 2, "%s() unsupported preferences=%d", "firmwareReceivedUpdateComponentSegment",
           state != nullptr && state->unsupported ? 1 : 0);
    if (!success) builder_.flush(device, kStreamFirmware);
    if (state != nullptr && !state->unsupported) {
        ujoYqaFirmwareEvent_t data{};
        data.client = static_cast<uint8_t>(state->lastTag >> 8);
        data.device = device;
        data.status = success ? 0 : 1;
        data.sequence = static_cast<uint8_t>(state->lastTag & 0xFF);
        raiseFirmware(kEventChunkSent, data);
        return;
    }
    if (state == nullptr) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Not In Progress For Device %d",
               "firmwareReceivedUpdateComponentSegment", device);
        yqaMetricsFwFailure(YQA_STATUS_UNSPECIFIED);
        return;
    }
    ujoYqaFirmwareEvent_t data{};
    data.client = state->client;
    data.device = device;
    data.status = success ? 0 : 1;
    GW_LOG(kModule, 2, "%s() - Client %d Device %d Status %d", "firmwareReceivedUpdateComponentSegment", data.client,
           device, data.status);
    firmwareRemove(device);
    raiseFirmware(kEventComponentDone, data);
}

int Gateway::firmwareCommit(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information, uint8_t flag) {
    if (information == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    GW_LOG(kModule, 2, "%s() :: Device [%d] :: Version [%d] :: Name [%.15s] :: Locale [%.7s]", "yqaFirmwareCommitFirmware",
           device, static_cast<int>(information->version), information->name, information->locale);
    for (int i = 0; i < std::min<int>(information->count, YQA_FW_MAX_COMPONENTS); ++i)
        GW_LOG(kModule, 2, "%s() :: Index [%d] :: Version [%d] :: Name [%.15s]", "yqaFirmwareCommitFirmware", i,
               static_cast<int>(information->components[i].version), information->components[i].name);
    FirmwareState *state = firmwareState(device);
    if (state != nullptr && state->unsupported) {
        GW_LOG(kModule, 3, "%s() - Firmware Update In Progress", "yqaFirmwareCommitFirmware");
        yqaMetricsFwFailure(YQA_STATUS_BUSY);
        return YQA_STATUS_BUSY;
    }
    if (state == nullptr) {
        firmware_.emplace_back();
        state = &firmware_.back();
    }
    *state = FirmwareState{};
    state->client = client;
    state->device = device;
    auto apply = std::make_unique<ApplyFirmware>();
    std::memset(apply.get(), 0, sizeof *apply);
    apply->has_firmware_information = true;
    fillInformation(apply->firmware_information, *information, false);
    apply->flag = flag != 0;
    const Completion confirmed = {firmwareCommitConfirmed, packContext(client), false};
    const int result = sendControlCommand(device, kApplyFirmware, apply.get(), &confirmed);
    if (result != YQA_STATUS_SUCCESS) firmwareRemove(device);
    return result;
}

void Gateway::firmwareCommitConfirmed(uint16_t device, void *context, bool acknowledged) {
    GW_LOG(kModule, 2, "%s() - confirmed %d", "firmwareFirmwareCommitConfirmed", acknowledged ? 1 : 0);
    ujoYqaFirmwareEvent_t data{};
    data.client = static_cast<uint8_t>(unpackContext(context));
    data.device = device;
    data.status = acknowledged ? 0 : 1;
    gateway().raiseFirmware(kEventCommitDone, data);
}

void Gateway::firmwareApplyAnswered(uint16_t device, bool success) {
    FirmwareState *state = firmwareState(device);
    if (state == nullptr) {
        GW_LOG(kModule, 3, "%s() - Firmware Update Not In Progress For Device %d", "firmwareReceivedApplyFirmware",
               device);
        yqaMetricsFwFailure(YQA_STATUS_UNSPECIFIED);
        return;
    }
    ujoYqaFirmwareEvent_t data{};
    data.client = state->client;
    data.device = device;
    data.status = success ? 0 : 1;
    GW_LOG(kModule, 2, "%s() - Client %d Device %d Status %d", "firmwareReceivedApplyFirmware", data.client, device,
           data.status);
    firmwareRemove(device);
    if (success)
        yqaMetricsFwSuccess();
    else
        yqaMetricsFwFailure(YQA_STATUS_UNSPECIFIED);
    raiseFirmware(kEventCommitDone, data);
}

void Gateway::firmwareInformationReceived(uint16_t device, const void *message) {
    const auto *in = static_cast<const FirmwareInformation *>(message);
    ujoYqaFwInfo_t record{};
    record.version = in->version;
    copyText(record.name, sizeof record.name, in->package_name, sizeof in->package_name);
    copyText(record.locale, sizeof record.locale, in->locale, sizeof in->locale);
    record.count = static_cast<uint8_t>(std::min<pb_size_t>(in->components_count, YQA_FW_MAX_COMPONENTS));
    for (uint8_t i = 0; i < record.count; ++i) {
        record.components[i].version = in->components[i].version;
        copyText(record.components[i].name, sizeof record.components[i].name, in->components[i].name,
                 sizeof in->components[i].name);
    }
    GW_LOG(kModule, 2, "%s() - Device [%d] - Components [%d]", "firmwareReceivedFirmwareInformation", device,
           record.count);
    for (uint8_t client = 0; client < YQA_MAX_CLIENTS; ++client) {
        if (!clients_[client].registered) continue;
        ujoYqaFirmwareEvent_t data{};
        data.client = client;
        data.device = device;
        data.information = &record;
        raiseFirmware(kEventInformation, data);
    }
}

void Gateway::firmwareDeviceDisconnected(uint16_t device) {
    FirmwareState *state = firmwareState(device);
    if (state == nullptr) return;
    yqaMetricsFwFailure(YQA_STATUS_UNABLE_TO_CONNECT);
    ujoYqaFirmwareEvent_t data{};
    data.client = state->client;
    data.device = device;
    const bool component = state->size != 0;
    if (component)
        GW_LOG(kModule, 3, "%s() - Update Failed - Device %d", "firmwareDeviceDisconnected", device);
    else
        GW_LOG(kModule, 3, "%s() - Commit Failed - Device %d", "firmwareDeviceDisconnected", device);
    firmwareRemove(device);
    raiseFirmware(component ? kEventComponentDone : kEventCommitDone, data);
}

void Gateway::firmwareClientDisconnected(uint8_t client) {
    for (const FirmwareState &s : firmware_) {
        if (s.client != client) continue;
        yqaMetricsFwFailure(YQA_STATUS_UNABLE_TO_CONNECT);
        GW_LOG(kModule, 2, "%s() - Client %d Device %d", "firmwareClientDisconnected", client, s.device);
    }
    firmware_.erase(std::remove_if(firmware_.begin(), firmware_.end(),
                                   [&](const FirmwareState &s) { return s.client == client; }),
                    firmware_.end());
}

}  // namespace yqagw
