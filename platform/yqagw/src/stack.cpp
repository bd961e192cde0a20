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

Gateway &gateway() {
    if (activeGateway() == nullptr) {
        static Gateway process;
    }
    return *activeGateway();
}

Gateway::Gateway() {
    if (ujoMutex_new(0, &mainMutex_) != 0) {
        mainMutex_ = nullptr;
        GW_LOG(kModule, 4, "%s Failed to create mutex %d", "ujoYqa_dispatcherInit", -1);
    }
    requesters_.fill(kNoRequester);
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

int unsupported(const void *) { return YQA_STATUS_UNSUPPORTED; }
int succeeds(const void *) { return YQA_STATUS_SUCCESS; }

const ujoYqaStackInterfaces_t kStack = {
    stackInit,        stackSetDeviceInformation, stackGetDeviceCount,   stackGetDevices,      stackGetDevice,
    stackRegisterClient, stackDeregisterClient,  stackConnectDevice,    stackDisconnectDevice, stackSendData,
    stackDeviceAvailable, stackGetDeviceInformation, stackGetCentralInformation,
};
const ujoYqaTransportInterfaces_t kTransport = {transportInit};
const ujoYqaDispatcherInterfaces_t kDispatcher = {dispatcherGetMsg, dispatcherPost, dispatcherFreeData,
                                                  dispatcherSetOperations};
const ujoYqaDiscoveryInterfaces_t kDiscovery = {discoveryInit, discoveryStart, discoveryStop, discoveryHandle};
const ujoYqaDisabledInterfaces_t kDisabled = {
    {unsupported, unsupported, unsupported, unsupported, unsupported, unsupported}};
const ujoYqaDisabledInterfaces_t kMetricsClient = {
    {succeeds, unsupported, unsupported, unsupported, unsupported, unsupported}};

}  // namespace

extern "C" {

const ujoYqaStackInterfaces_t *ujoYqaStk_getStackInterfaces(void) { return &kStack; }
const ujoYqaTransportInterfaces_t *ujoYqaStk_getTransportInterfaces(void) { return &kTransport; }
const ujoYqaDispatcherInterfaces_t *ujoYqaStk_getDispatcherInterfaces(void) { return &kDispatcher; }
const ujoYqaDiscoveryInterfaces_t *ujoYqaStk_getDiscoveryInterfaces(void) { return &kDiscovery; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFirmwareClientInterfaces(void) { return &kDisabled; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessServerInterfaces(void) { return &kDisabled; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessClientInterfaces(void) { return &kDisabled; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessCommonInterfaces(void) { return &kDisabled; }
const ujoYqaDisabledInterfaces_t *ujoYqaStk_getMetricsClientInterfaces(void) { return &kMetricsClient; }
const ujoYqaDisabledInterfaces_t *ujoApp_getMetricsServerInterfaces(void) { return &kDisabled; }
const void *ujoYqaStk_getDiagClientInterfaces(void) { return nullptr; }
const void *ujoYqaStk_getDiagServerInterfaces(void) { return nullptr; }
}
