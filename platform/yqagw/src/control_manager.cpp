// Control manager: one ControlEnvelope per message on the control stream. It
// runs the set-up exchange that makes a connected accessory available,
// answers the accessory's questions about the gateway and routes the rest.
#include "gateway.h"

#include "yqa_protocol.pb.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace yqagw {
namespace {

constexpr const char *kModule = "controlManager";

enum Command : uint32_t {
    kNone = 0,
    kGetDeviceInformation = 20,
    kGetDeviceConfiguration = 21,
    kGetDeviceFeatures = 28,
    kGetFirmwareInformation = 90,
    kGetFirmwareUpdatePreferences = 91,
    kUpdateComponentSegment = 94,
    kApplyFirmware = 95,
    kGetCentralInformation = 103,
    kIssueRemoteCommand = 164,
    kBulkDataTransferStop = 185,
    kCloudPairingMsg = 375,
};
constexpr uint32_t kErrorUnsupported = 3;
constexpr uint32_t kPlatformThisGateway = 3;
constexpr uint32_t kUsbWorkaroundFeature = 1;

// Commands this gateway sends with a payload copied from the caller.
struct PayloadSize {
    uint32_t command;
    size_t size;
};
constexpr PayloadSize kPayloadSizes[] = {
    {91, sizeof(GetFirmwareUpdatePreferences)}, {94, sizeof(UpdateComponentSegment)},
    {95, sizeof(ApplyFirmware)},                {164, sizeof(IssueRemoteCommand)},
    {180, sizeof(GetBulkDataManifest)},         {181, sizeof(BulkDataManifestEntry)},
    {182, sizeof(RequestBulkDataTransfer)},     {183, sizeof(BulkDataTransferStart)},
    {184, sizeof(BulkDataTransferComplete)},    {186, sizeof(NotifyBulkDataAvailable)},
    {375, sizeof(CloudPairingMsg)},
};

// Commands an accessory may send without a payload.
bool mayComeBare(uint32_t command) {
    return command == kGetDeviceInformation || command == kGetDeviceFeatures || command == kGetFirmwareInformation ||
           command == kGetCentralInformation || command == kBulkDataTransferStop;
}

// Disabled capabilities: no reply.
bool disabledCommand(uint32_t command) {
    return command == 90 || command == 91 || command == 94 || command == 95 || (command >= 110 && command <= 112) ||
           command == 120 || command == 121 || (command >= 130 && command <= 136);
}

// How an accessory's answer to a preferences request reaches the firmware
// module: 2 not supported, 1 another error, 0 answered.
int preferencesResult(uint32_t error) {
    if (error == kErrorUnsupported) return YQA_STATUS_UNSUPPORTED;
    return error != 0 ? YQA_STATUS_UNSPECIFIED : YQA_STATUS_SUCCESS;
}

std::unique_ptr<ControlEnvelope> newEnvelope() {
    auto envelope = std::make_unique<ControlEnvelope>();
    std::memset(envelope.get(), 0, sizeof *envelope);
    return envelope;
}

void copyText(char *field, size_t capacity, const char *text, size_t textCapacity) {
    std::memset(field, 0, capacity);
    std::memcpy(field, text, std::min(strnlen(text, textCapacity), capacity - 1));
}

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int Gateway::setDeviceInformation(const uint8_t *record) {
    MainLock lock(*this);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    std::memcpy(local_.data(), record, local_.size());
    local_[15] = 0;
    local_[37] = 0;
    local_[57] = 0;
    local_[64] = std::min<uint8_t>(local_[64], 8);
    return YQA_STATUS_SUCCESS;
}

int Gateway::getDeviceInformation(uint8_t *record) {
    MainLock lock(*this);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    std::memcpy(record, local_.data(), local_.size());
    return YQA_STATUS_SUCCESS;
}

int Gateway::sendControlCommand(uint16_t device, uint32_t command, const void *payload,
                                const Completion *completion) {
    GW_LOG(kModule, 2, "Control Command :: Device [%d] :: ID [%d]", device, static_cast<int>(command));
    auto envelope = newEnvelope();
    envelope->command = command;
    const auto sized = std::find_if(std::begin(kPayloadSizes), std::end(kPayloadSizes),
                                    [&](const PayloadSize &p) { return p.command == command; });
    if (sized != std::end(kPayloadSizes)) {
        if (payload != nullptr) {
            envelope->which_payload = static_cast<pb_size_t>(command);
            std::memcpy(&envelope->payload, payload, sized->size);
        }
    } else if (command == kGetDeviceInformation || command == kGetDeviceConfiguration ||
               command == kGetDeviceFeatures) {
        envelope->which_payload = static_cast<pb_size_t>(command);
    } else if (command != kGetFirmwareInformation && command != kBulkDataTransferStop) {
        GW_LOG(kModule, 4, "Control Command :: Device [%d] :: Invalid ID [%d]", device, static_cast<int>(command));
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (command == kGetDeviceConfiguration || command == kGetFirmwareUpdatePreferences) {
        DeviceRecord *record = findDevice(device);
        if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
        sentCommands_[recordIndex(*record)].push_back(command);
    }
    return sendEnvelope(device, envelope.get(), completion);
}

void Gateway::sendControlResponse(uint16_t device, uint32_t command, uint32_t error) {
    GW_LOG(kModule, 2, "Control Response :: Device [%d] :: ID [%d]", device, static_cast<int>(command));
    auto envelope = newEnvelope();
    envelope->command = command;
    envelope->which_payload = ControlEnvelope_response_tag;
    envelope->payload.response.error_code = error;
    sendEnvelope(device, envelope.get(), nullptr);
}

int Gateway::sendEnvelope(uint16_t device, const void *message, const Completion *completion) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    size_t size = 0;
    if (!pb_get_encoded_size(&size, ControlEnvelope_fields, envelope)) {
        GW_LOG(kModule, 4, "Failed To Calculate Control Envelope Encoded Size");
        return YQA_STATUS_UNSPECIFIED;
    }
    std::vector<uint8_t> bytes(size);
    pb_ostream_t stream = pb_ostream_from_buffer(bytes.data(), bytes.size());
    if (!pb_encode(&stream, ControlEnvelope_fields, envelope)) {
        GW_LOG(kModule, 4, "Control Encode Failed :: %s", PB_GET_ERROR(&stream));
        return YQA_STATUS_UNSPECIFIED;
    }
    return deviceSendData(device, kStreamControl, bytes.data(), stream.bytes_written, 0, completion);
}

void Gateway::controlDataReceived(uint16_t device, const uint8_t *bytes, size_t length) {
    auto envelope = newEnvelope();
    pb_istream_t stream = pb_istream_from_buffer(bytes, length);
    if (!pb_decode(&stream, ControlEnvelope_fields, envelope.get())) {
        GW_LOG(kModule, 4, "Control Decode Failed :: %s", PB_GET_ERROR(&stream));
        return;
    }
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) {
        GW_LOG(kModule, 4, "%s()- device is not found", "controlManagerDataReceived");
        return;
    }
    if (envelope->which_payload != ControlEnvelope_response_tag) {
        controlCommand(*record, envelope.get());
        return;
    }
    uint32_t next = kNone;
    controlResponse(*record, envelope.get(), &next);
    envelope.reset();
    if (next != kNone) sendControlCommand(device, next, nullptr, nullptr);
}

void Gateway::controlResponse(DeviceRecord &record, const void *message, uint32_t *next) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    const Response &response = envelope->payload.response;
    auto &sent = sentCommands_[recordIndex(record)];
    switch (response.which_payload) {
    case Response_device_information_tag: {
        const DeviceInformation &info = response.payload.device_information;
        copyText(record.name, sizeof record.name, info.name, sizeof info.name);
        copyText(record.deviceType, sizeof record.deviceType, info.device_type, sizeof info.device_type);
        copyText(record.serial, sizeof record.serial, info.serial_number, sizeof info.serial_number);
        record.supportedTransports = 0;
        for (pb_size_t i = 0; i < info.supported_transports_count; ++i)
            if (info.supported_transports[i] < 16) record.supportedTransports |= 1u << info.supported_transports[i];
        *next = kGetDeviceConfiguration;
        return;
    }
    case Response_device_configuration_tag:
        record.assistantOverride = response.payload.device_configuration.needs_assistant_override;
        record.setupNeeded = response.payload.device_configuration.needs_setup;
        if (!sent.empty() && sent.front() == kGetDeviceConfiguration) sent.pop_front();
        *next = kGetDeviceFeatures;
        return;
    case Response_device_features_tag: {
        const DeviceFeatures &features = response.payload.device_features;
        record.features = features.features;
        record.featureExtra = 0;
        record.featureProperties = {};
        const pb_size_t count = std::min<pb_size_t>(features.feature_properties_count, 8);
        for (pb_size_t i = 0; i < count; ++i)
            record.featureProperties[i] = {features.feature_properties[i].feature,
                                           features.feature_properties[i].property};
        if (count == 0 && record.active == kTransportUsb) {
            GW_LOG(kModule, 2, "%s() - Workaround - USB Accessory QVX Compact", "controlManagerReceivedControlResponse");
            record.featureProperties[0] = {kUsbWorkaroundFeature, kUsbWorkaroundFeature};
        }
        controlDeviceAvailable(record);
        return;
    }
    case Response_firmware_information_tag:
        firmwareInformationReceived(record.handle, &response.payload.firmware_information);
        return;
    case Response_firmware_update_preferences_tag:
        GW_LOG(kModule, 2, "%s() - Response_firmware_update_preferences_tag received", "controlManagerDataReceived");
        if (!sent.empty() && sent.front() == kGetFirmwareUpdatePreferences) sent.pop_front();
        firmwarePreferencesReceived(record.handle, &response.payload.firmware_update_preferences, 0, false);
        return;
    case 0: break;
    default: return;
    }
    const uint32_t error = response.error_code;
    switch (envelope->command) {
    case kNone: {
        if (sent.empty()) {
            GW_LOG(kModule, 3, "%s()- Command_NONE cmd_sent is not found", "controlManagerDataReceived");
            return;
        }
        const uint32_t oldest = sent.front();
        sent.pop_front();
        if (oldest == kGetDeviceConfiguration) {
            GW_LOG(kModule, 3, "%s() - Device configuration is not supported in current accessory - error %d",
                   "controlManagerDataReceived", static_cast<int>(error));
            *next = kGetDeviceFeatures;
        } else if (oldest == kGetFirmwareUpdatePreferences) {
            GW_LOG(kModule, 3, "%s() - FW preferences is not supported in current accessory - error %d",
                   "controlManagerDataReceived", static_cast<int>(error));
            firmwarePreferencesReceived(record.handle, nullptr, preferencesResult(error), true);
        } else {
            GW_LOG(kModule, 3, "%s() - Command_NONE received with error %d", "controlManagerDataReceived",
                   static_cast<int>(error));
        }
        return;
    }
    case kGetDeviceConfiguration:
        if (!sent.empty() && sent.front() == kGetDeviceConfiguration) sent.pop_front();
        if (error == kErrorUnsupported)
            GW_LOG(kModule, 3, "%s() - Device configuration not available in current accessory",
                   "controlManagerDataReceived");
        *next = kGetDeviceFeatures;
        return;
    case kGetDeviceFeatures:
        if (error != kErrorUnsupported) return;
        GW_LOG(kModule, 3, "%s() - Device features not available in current accessory", "controlManagerDataReceived");
        controlDeviceAvailable(record);
        return;
    case kGetFirmwareUpdatePreferences:
        if (!sent.empty() && sent.front() == kGetFirmwareUpdatePreferences) sent.pop_front();
        GW_LOG(kModule, 2, "%s() - Command=%d error_code=%d", "controlManagerDataReceived",
               static_cast<int>(envelope->command), static_cast<int>(error));
        firmwarePreferencesReceived(record.handle, nullptr, preferencesResult(error), false);
        return;
    case kUpdateComponentSegment: firmwareSegmentAnswered(record.handle, error == 0); return;
    case kApplyFirmware: firmwareApplyAnswered(record.handle, error == 0); return;
    case kCloudPairingMsg: cloudPairingResponse(record, error); return;
    case 180:
    case 182:
    case 184:
    case 185: bulkClientResponse(record, envelope->command, error); return;
    case 181:
    case 183:
    case 186: bulkServerResponse(record, envelope->command, error); return;
    default: return;
    }
}

void Gateway::controlCommand(DeviceRecord &record, const void *message) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    const uint32_t command = envelope->command;
    const bool consistent =
        envelope->which_payload == command || (envelope->which_payload == 0 && mayComeBare(command));
    if (!consistent) {
        GW_LOG(kModule, 4, "Inconsistent payload/command type [%d]", static_cast<int>(command));
        sendControlResponse(record.handle, command, kErrorUnsupported);
        return;
    }
    if (disabledCommand(command)) return;
    if (command == kIssueRemoteCommand) {
        customCommandReceived(record.handle, envelope);
        return;
    }
    if (command == kCloudPairingMsg) {
        cloudPairingReceived(record, envelope);
        return;
    }
    if (command == 180 || command == 182 || command == 184 || command == 185) {
        bulkServerCommand(record, envelope);
        return;
    }
    if (command == 181 || command == 183 || command == 186) {
        bulkClientCommand(record, envelope);
        return;
    }
    auto reply = newEnvelope();
    reply->command = command;
    reply->which_payload = ControlEnvelope_response_tag;
    Response &response = reply->payload.response;
    switch (command) {
    case kGetDeviceInformation: {
        response.which_payload = Response_device_information_tag;
        DeviceInformation &info = response.payload.device_information;
        copyText(info.serial_number, sizeof info.serial_number, reinterpret_cast<const char *>(&local_[38]), 20);
        copyText(info.name, sizeof info.name, reinterpret_cast<const char *>(&local_[0]), 16);
        copyText(info.device_type, sizeof info.device_type, reinterpret_cast<const char *>(&local_[16]), 22);
        const uint16_t flags = static_cast<uint16_t>(local_[132] | local_[133] << 8);
        for (uint32_t kind = 0; kind < 3; ++kind)
            if ((flags >> kind) & 1u)
                info.supported_transports[info.supported_transports_count++] = kind;
        break;
    }
    case kGetDeviceFeatures: {
        response.which_payload = Response_device_features_tag;
        DeviceFeatures &features = response.payload.device_features;
        features.features = le32(&local_[60]);
        features.feature_properties_count = std::min<pb_size_t>(local_[64], 8);
        for (pb_size_t i = 0; i < features.feature_properties_count; ++i)
            features.feature_properties[i] = {le32(&local_[68 + 8 * i]), le32(&local_[72 + 8 * i])};
        break;
    }
    case kGetCentralInformation:
        response.which_payload = Response_central_information_tag;
        response.payload.central_information.platform = kPlatformThisGateway;
        break;
    default:
        // Commands of modules this gateway does not offer.
        response.error_code = kErrorUnsupported;
        break;
    }
    if (response.which_payload != 0)
        GW_LOG(kModule, 2, "Control Response with Data :: Device [%d] :: ID [%d]", record.handle,
               static_cast<int>(command));
    else
        GW_LOG(kModule, 2, "Control Response :: Device [%d] :: ID [%d]", record.handle, static_cast<int>(command));
    const uint16_t handle = record.handle;
    sendEnvelope(handle, reply.get(), nullptr);
    reply.reset();
    if (command == kGetDeviceFeatures) {
        if (DeviceRecord *again = findDevice(handle)) controlDeviceAvailable(*again);
    }
}

void Gateway::controlDeviceAvailable(DeviceRecord &record) {
    record.setupComplete = true;
    deviceStateChanged(YQA_STATUS_SUCCESS, record, kStateConnected);
    saveTable();
}

}  // namespace yqagw
