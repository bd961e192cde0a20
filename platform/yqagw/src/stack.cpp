// The stack's entry: start-up, the device queries of the stack table and the
// exported getters of every function table.
#include "gateway.h"

#include "yqagw_metrics.h"

#include <cstring>

namespace yqagw {
namespace {

constexpr const char *kModule = "stack";

Gateway *&activeGateway() {
    static Gateway *active = nullptr;
    return active;
}

}  // namespace

// The process's stack is never destroyed: the host's dispatcher and transport
// threads may still call into it while the process ends.
Gateway &gateway() {
    if (activeGateway() == nullptr) {
        static Gateway *process = new Gateway;
        (void)process;
    }
    return *activeGateway();
}

Gateway::Gateway() {
    if (ujoMutex_new(0, &mainMutex_) != 0) {
        mainMutex_ = nullptr;
        GW_LOG(kModule, 4, "%s Failed to create mutex %d", "ujoYqa_dispatcherInit", -1);
    }
    requesters_.fill(kNoRequester);
    pairingClient_.fill(255);
    activeGateway() = this;
}

Gateway::~Gateway() {
    if (activeGateway() == this) activeGateway() = nullptr;
    if (mainMutex_ != nullptr) ujoMutex_delete(mainMutex_);
}

int Gateway::stackInit(ujoYqaEventCallback_t callback, uint32_t context) {
    {
        MainLock lock(*this);
        GW_LOG(kModule, 2, "%s()", __func__);
        callback_ = callback;
        context_ = context;
        requesters_.fill(kNoRequester);
        yqaMetricsGenServerInit();
        GW_LOG("clientManager", 2, "%s() - Enabled", "clientManagerInit");
        clients_ = {};
        for (auto &list : sentCommands_) list.clear();
        GW_LOG("deviceManager", 2, "%s()", "deviceManagerInit");
        table_ = DeviceTable{};
        deviceStorageLoad(table_);
        if (!builder_.init()) return YQA_STATUS_UNSPECIFIED;
        firmware_.clear();
        bulkGroups_.clear();
        bulkServer_ = {};
        bulkClient_ = {};
        subscriptions_.clear();
        pairingPending_.fill(false);
        pairingClient_.fill(255);
        transports_ = {};
        registrations_.clear();
        uint32_t initialised = 1;
        raise(YQA_EVENT_STACK_INITIALISED, &initialised);
    }
    return YQA_STATUS_SUCCESS;
}

int Gateway::getDeviceCount() {
    MainLock lock(*this);
    return static_cast<int>(table_.count());
}

int Gateway::getDevices(uint8_t *buffer, int count) {
    MainLock lock(*this);
    if (buffer == nullptr || count <= 0) return 0;
    int copied = 0;
    for (const DeviceRecord &record : table_.records) {
        if (copied == count) break;
        if (record.handle == 0) continue;
        const auto bytes = encodePublicDevice(record);
        std::memcpy(buffer + static_cast<size_t>(copied) * bytes.size(), bytes.data(), bytes.size());
        ++copied;
    }
    return copied;
}

int Gateway::getDevice(uint16_t handle, uint8_t *buffer) {
    MainLock lock(*this);
    const DeviceRecord *record = findDevice(handle);
    if (record == nullptr || buffer == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    const auto bytes = encodePublicDevice(*record);
    std::memcpy(buffer, bytes.data(), bytes.size());
    return YQA_STATUS_SUCCESS;
}

int Gateway::getCentralInformation(uint8_t client, uint16_t device) {
    MainLock lock(*this);
    const DeviceRecord *record = findDevice(device);
    if (record != nullptr) requesters_[recordIndex(*record)] = client;
    // The command builder carries only the commands it has payloads for,
    // which leaves this one out: it is logged and nothing is sent.
    sendControlCommand(device, 103, nullptr, nullptr);
    return YQA_STATUS_SUCCESS;
}

}  // namespace yqagw

using yqagw::gateway;

namespace {

int stackInit(ujoYqaEventCallback_t callback, uint32_t context) { return gateway().stackInit(callback, context); }
int stackSetDeviceInformation(const uint8_t *record) { return gateway().setDeviceInformation(record); }
int stackGetDeviceCount() { return gateway().getDeviceCount(); }
int stackGetDevices(uint8_t *buffer, int count) { return gateway().getDevices(buffer, count); }
int stackGetDevice(uint16_t handle, uint8_t *buffer) { return gateway().getDevice(handle, buffer); }
int stackRegisterClient(uint8_t *id) { return gateway().registerClient(id); }
int stackDeregisterClient(uint8_t id) { return gateway().deregisterClient(id); }
int stackConnectDevice(uint8_t client, uint16_t device) { return gateway().connectDevice(client, device); }
int stackDisconnectDevice(uint8_t client, uint16_t device) { return gateway().disconnectDevice(client, device); }
int stackSendData(uint8_t client, const ujoYqaDataMessage_t *message, uint8_t *sequence) {
    return gateway().sendData(client, message, sequence);
}
int stackDeviceAvailable(uint8_t kind, const uint8_t *address, uint16_t length, const uint8_t *beacon) {
    return gateway().deviceAvailable(kind, address, length, beacon);
}
int stackGetDeviceInformation(uint8_t *record) { return gateway().getDeviceInformation(record); }
int stackGetCentralInformation(uint8_t client, uint16_t device) {
    return gateway().getCentralInformation(client, device);
}

int transportInit(uint8_t kind, ujoYqaTransportCommand_t command, void *context) {
    return gateway().transportInit(kind, command, context);
}

ujoYqaDispatcherMsg_t *dispatcherGetMsg() { return gateway().dispatcherGetMsg(); }
int dispatcherPost(uint32_t event, ujoYqaDispatcherMsg_t *message) { return gateway().dispatcherPost(event, message); }
int dispatcherFreeData(void *pointer) { return gateway().dispatcherFreeData(pointer); }
int dispatcherSetOperations(const ujoYqaDispatcherOps_t *ops) { return gateway().setDispatcherOperations(ops); }

int discoveryInit(ujoYqaEventCallback_t callback, uint32_t context) {
    return gateway().discoveryInit(callback, context);
}
int discoveryStart(uint8_t client, uint8_t count, const ujoYqaDiscoveryFilter_t *filters) {
    return gateway().startDiscovery(client, count, filters);
}
int discoveryStop(uint8_t client) { return gateway().stopDiscovery(client); }
uint16_t discoveryHandle(const char *hash) { return gateway().deviceHandleFromHash(hash); }

int firmwareInit(ujoYqaEventCallback_t callback, uint32_t context) { return gateway().firmwareInit(callback, context); }
int firmwareInformation(uint8_t client, uint16_t device) { return gateway().firmwareGetInformation(client, device); }
int firmwareStart(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *request) {
    return gateway().firmwareStartComponent(client, device, request);
}
int firmwareUpdate(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *chunk, uint8_t *sequence) {
    return gateway().firmwareUpdateComponent(client, device, chunk, sequence);
}
int firmwareCommit(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information, uint8_t flag) {
    return gateway().firmwareCommit(client, device, information, flag);
}
int firmwarePreferences(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information, const uint8_t *signature,
                        uint16_t length) {
    return gateway().firmwareUpdatePreferences(client, device, information, signature, length);
}
int bdsInit(ujoYqaEventCallback_t callback, uint32_t context) { return gateway().bulkServerInit(callback, context); }
int bdsAdd(uint8_t client, const ujoYqaBulkEntry_t *entry) { return gateway().bulkServerAddEntry(client, entry); }
int bdsRemove(uint8_t client, const ujoYqaBulkHeader_t *header) {
    return gateway().bulkServerRemoveEntry(client, header);
}
int bdsInitTransfer(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t bulkSize,
                    uint16_t blockSize, uint16_t metadataLength, const uint8_t *metadata) {
    return gateway().bulkServerInitTransfer(client, device, header, bulkSize, blockSize, metadataLength, metadata);
}
int bdsStart(uint16_t device, uint32_t chunkSize, const uint8_t *data) {
    return gateway().bulkServerStartTransfer(device, chunkSize, data);
}
int bdsNotify(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header) {
    return gateway().bulkServerNotify(client, device, header);
}
int bdsSendManifest(uint8_t client, uint16_t device, uint32_t category, uint32_t count,
                    const ujoYqaBulkEntry_t *entries) {
    return gateway().bulkServerSendManifest(client, device, category, count, entries);
}
int bdcInit(ujoYqaEventCallback_t callback, uint32_t context) { return gateway().bulkClientInit(callback, context); }
int bdcGetManifest(uint8_t client, uint16_t device, uint32_t category, const ujoYqaBulkHeader_t *identifier) {
    return gateway().bulkClientGetManifest(client, device, category, identifier);
}
int bdcRequest(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t index, uint8_t validate) {
    return gateway().bulkClientRequest(client, device, header, index, validate);
}
int bdcComplete(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint8_t length,
                const uint8_t *checksum) {
    return gateway().bulkClientComplete(client, device, header, length, checksum);
}
int bdcStop(uint8_t client, uint16_t device) { return gateway().bulkClientStop(client, device); }
int customInit(ujoYqaEventCallback_t callback, uint32_t context) {
    return gateway().customCommandInit(callback, context);
}
int customSubscribe(uint8_t client, uint16_t category) { return gateway().customCommandSubscribe(client, category); }
int customUnsubscribe(uint8_t client, uint16_t category) {
    return gateway().customCommandUnsubscribe(client, category);
}
int customSend(uint8_t client, uint16_t device, uint16_t category, uint16_t length, const uint8_t *bytes, uint8_t ack,
               uint8_t *sequence) {
    return gateway().customCommandSend(client, device, category, length, bytes, ack, sequence);
}
int pairingInit(ujoYqaEventCallback_t callback, uint32_t context) {
    return gateway().cloudPairingInit(callback, context);
}
int pairingSetClient(uint8_t client, uint16_t device) { return gateway().cloudPairingSetClient(client, device); }
int pairingSend(uint8_t client, uint16_t device, const ujoYqaCloudPairingMsg_t *message) {
    return gateway().cloudPairingSend(client, device, message);
}

// Switched-off modules: each operation logs that its module is disabled.
int disabledModule(const char *table, const char *what) {
    ujoLog_log(0, 2, "YQA_GATEWAY", "%s: %s() %s is disabled", "stack", table, what);
    return YQA_STATUS_UNSUPPORTED;
}
int firmwareClientDisabled(const void *) { return disabledModule("yqaFirmwareClient", "firmware client"); }
int fitnessServerDisabled(const void *) { return disabledModule("yqaFitnessServer", "fitness server"); }
int fitnessClientDisabled(const void *) { return disabledModule("yqaFitnessClient", "fitness client"); }
int fitnessCommonDisabled(const void *) { return disabledModule("yqaFitnessCommon", "fitness server"); }
int fitnessCommonStopDisabled(const void *) { return disabledModule("yqaFitnessCommonStopLiveData", "fitness client"); }
int metricsServerInit(const void *) {
    ujoLog_log(0, 2, "YQA_GATEWAY", "%s: %s()", "stack", "ujoYqa_MetricsServerInit");
    return YQA_STATUS_UNSUPPORTED;
}
int metricsServerDisabled(const void *) {
    ujoLog_log(0, 2, "YQA_GATEWAY", "%s: %s(): Metrics server is disabled.", "stack", "ujoYqa_MetricsServer");
    return YQA_STATUS_UNSUPPORTED;
}
int metricsClientInit(const void *) {
    ujoLog_log(0, 2, "YQA_GATEWAY", "%s: %s() Metrics client is disabled", "stack", "yqaMetricsClientInit");
    return YQA_STATUS_SUCCESS;
}

const ujoYqaStackInterfaces_t kStack = {
    stackInit,        stackSetDeviceInformation, stackGetDeviceCount,   stackGetDevices,      stackGetDevice,
    stackRegisterClient, stackDeregisterClient,  stackConnectDevice,    stackDisconnectDevice, stackSendData,
    stackDeviceAvailable, stackGetDeviceInformation, stackGetCentralInformation,
};
const ujoYqaTransportInterfaces_t kTransport = {transportInit};
const ujoYqaDispatcherInterfaces_t kDispatcher = {dispatcherGetMsg, dispatcherPost, dispatcherFreeData,
                                                  dispatcherSetOperations};
const ujoYqaDiscoveryInterfaces_t kDiscovery = {discoveryInit, discoveryStart, discoveryStop, discoveryHandle};
const ujoYqaFirmwareInterfaces_t kFirmware = {firmwareInit,   firmwareInformation, firmwareStart,
                                              firmwareUpdate, firmwareCommit,      firmwarePreferences};
const ujoYqaBulkDataServerInterfaces_t kBulkServer = {bdsInit,  bdsAdd,    bdsRemove,      bdsInitTransfer,
                                                      bdsStart, bdsNotify, bdsSendManifest};
const ujoYqaBulkDataClientInterfaces_t kBulkClient = {bdcInit, bdcGetManifest, bdcRequest, bdcComplete, bdcStop};
const ujoYqaCustomCommandInterfaces_t kCustomCommand = {customInit, customSubscribe, customUnsubscribe, customSend};
const ujoYqaCloudPairingInterfaces_t kCloudPairing = {pairingInit, pairingSetClient, pairingSend};
#define YQA_SIX(f) {f, f, f, f, f, f}
const ujoYqaDisabledInterfaces_t kFirmwareClient = {YQA_SIX(firmwareClientDisabled)};
const ujoYqaDisabledInterfaces_t kFitnessServer = {YQA_SIX(fitnessServerDisabled)};
const ujoYqaDisabledInterfaces_t kFitnessClient = {
    {fitnessClientDisabled, fitnessClientDisabled, fitnessClientDisabled, fitnessClientDisabled, nullptr, nullptr}};
const ujoYqaDisabledInterfaces_t kFitnessCommon = {
    {fitnessCommonDisabled, fitnessCommonDisabled, fitnessCommonDisabled, fitnessCommonStopDisabled, nullptr, nullptr}};
const ujoYqaDisabledInterfaces_t kMetricsClient = {{metricsClientInit, nullptr, nullptr, nullptr, nullptr, nullptr}};
const ujoYqaDisabledInterfaces_t kMetricsServer = {
    {metricsServerInit, metricsServerDisabled, metricsServerDisabled, nullptr, nullptr, nullptr}};
#undef YQA_SIX

}  // namespace

extern "C" {

const ujoYqaStackInterfaces_t *ujoYqaStk_getStackInterfaces(void) { return &kStack; }
const ujoYqaTransportInterfaces_t *ujoYqaStk_getTransportInterfaces(void) { return &kTransport; }
const ujoYqaDispatcherInterfaces_t *ujoYqaStk_getDispatcherInterfaces(void) { return &kDispatcher; }
const ujoYqaDiscoveryInterfaces_t *ujoYqaStk_getDiscoveryInterfaces(void) { return &kDiscovery; }
const ujoYqaFirmwareInterfaces_t *ujoYqaStk_getFirmwareInterfaces(void) { return &kFirmware; }
const ujoYqaBulkDataServerInterfaces_t *ujoYqaStk_getBulkDataServerInterfaces(void) { return &kBulkServer; }
const ujoYqaBulkDataClientInterfaces_t *ujoYqaStk_getBulkDataClientInterfaces(void) { return &kBulkClient; }
const ujoYqaCustomCommandInterfaces_t *ujoYqaStk_getCustomCommandInterfaces(void) { return &kCustomCommand; }
const ujoYqaCloudPairingInterfaces_t *ujoYqaStk_getCloudPairingInterfaces(void) { return &kCloudPairing; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFirmwareClientInterfaces(void) { return &kFirmwareClient; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessServerInterfaces(void) { return &kFitnessServer; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessClientInterfaces(void) { return &kFitnessClient; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessCommonInterfaces(void) { return &kFitnessCommon; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getMetricsClientInterfaces(void) { return &kMetricsClient; }
const ujoYqaDisabledInterfaces_t *ujoApp_getMetricsServerInterfaces(void) { return &kMetricsServer; }
const void *ujoYqaStk_getDiagClientInterfaces(void) { return nullptr; }
const void *ujoYqaStk_getDiagServerInterfaces(void) { return nullptr; }
}
