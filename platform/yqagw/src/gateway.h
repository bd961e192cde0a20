// The accessory gateway stack's state and its managers: dispatcher, transport,
// discovery, device, control and client managers. One instance lives behind
// the exported tables; everything but the transport command calls runs under
// its main mutex, which the table operations and the transport dispatcher
// take.
#ifndef YQAGW_GATEWAY_H
#define YQAGW_GATEWAY_H

#include "advertisement.h"
#include "device_table.h"
#include "packet_builder.h"
#include "ujo_yqagw.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "ujo_log.h"

#define GW_LOG(module, level, fmt, ...) ujoLog_log(0, level, "YQA_GATEWAY", "%s: " fmt, module, ##__VA_ARGS__)

namespace yqagw {

constexpr uint8_t kNoRequester = 255;
constexpr uint32_t kHandledFreeEvent = 0;

enum DeviceState : uint32_t {
    kStateReleased = YQA_DEVICE_RELEASED,
    kStateAvailable = YQA_DEVICE_AVAILABLE,
    kStateDisconnected = YQA_DEVICE_DISCONNECTED,
    kStateConnected = YQA_DEVICE_CONNECTED,
};

// The 168-byte public form of a device record.
std::array<uint8_t, YQA_PUBLIC_DEVICE_SIZE> encodePublicDevice(const DeviceRecord &record);

class Gateway : public PacketEnvironment {
public:
    Gateway();
    ~Gateway() override;
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Stack table.
    int stackInit(ujoYqaEventCallback_t callback, uint32_t context);
    int setDeviceInformation(const uint8_t *record);
    int getDeviceInformation(uint8_t *record);
    int getDeviceCount();
    int getDevices(uint8_t *buffer, int count);
    int getDevice(uint16_t handle, uint8_t *buffer);
    int registerClient(uint8_t *id);
    int deregisterClient(uint8_t id);
    int connectDevice(uint8_t client, uint16_t device);
    int disconnectDevice(uint8_t client, uint16_t device);
    int sendData(uint8_t client, const ujoYqaDataMessage_t *message, uint8_t *sequence);
    int deviceAvailable(uint8_t kind, const uint8_t *address, uint16_t beaconLength, const uint8_t *beacon);
    int getCentralInformation(uint8_t client, uint16_t device);

    // Transport and dispatcher tables.
    int transportInit(uint8_t kind, ujoYqaTransportCommand_t command, void *context);
    int setDispatcherOperations(const ujoYqaDispatcherOps_t *operations);
    ujoYqaDispatcherMsg_t *dispatcherGetMsg();
    int dispatcherPost(uint32_t event, ujoYqaDispatcherMsg_t *message);
    int dispatcherFreeData(void *pointer);
    int dispatcherHandler(uint32_t event, ujoYqaDispatcherMsg_t *message);

    // Discovery table.
    int discoveryInit(ujoYqaEventCallback_t callback, uint32_t context);
    int startDiscovery(uint8_t client, uint8_t count, const ujoYqaDiscoveryFilter_t *filters);
    int stopDiscovery(uint8_t client);
    uint16_t deviceHandleFromHash(const char *hash);

    // Firmware table.
    int firmwareInit(ujoYqaEventCallback_t callback, uint32_t context);
    int firmwareGetInformation(uint8_t client, uint16_t device);
    int firmwareUpdatePreferences(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information,
                                  const uint8_t *signature, uint16_t signatureLength);
    int firmwareStartComponent(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *request);
    int firmwareUpdateComponent(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *chunk, uint8_t *sequence);
    int firmwareCommit(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information, uint8_t flag);

    // Bulk data tables.
    int bulkServerInit(ujoYqaEventCallback_t callback, uint32_t context);
    int bulkServerAddEntry(uint8_t client, const ujoYqaBulkEntry_t *entry);
    int bulkServerRemoveEntry(uint8_t client, const ujoYqaBulkHeader_t *header);
    int bulkServerInitTransfer(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t bulkSize,
                               uint16_t blockSize, uint16_t metadataLength, const uint8_t *metadata);
    int bulkServerStartTransfer(uint16_t device, uint32_t chunkSize, const uint8_t *data);
    int bulkServerNotify(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header);
    int bulkServerSendManifest(uint8_t client, uint16_t device, uint32_t category, uint32_t count,
                               const ujoYqaBulkEntry_t *entries);
    int bulkClientInit(ujoYqaEventCallback_t callback, uint32_t context);
    int bulkClientGetManifest(uint8_t client, uint16_t device, uint32_t category, const ujoYqaBulkHeader_t *identifier);
    int bulkClientRequest(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t index,
                          uint8_t validate);
    int bulkClientComplete(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint8_t checksumLength,
                           const uint8_t *checksum);
    int bulkClientStop(uint8_t client, uint16_t device);

    // Custom command and cloud pairing tables.
    int customCommandInit(ujoYqaEventCallback_t callback, uint32_t context);
    int customCommandSubscribe(uint8_t client, uint16_t category);
    int customCommandUnsubscribe(uint8_t client, uint16_t category);
    int customCommandSend(uint8_t client, uint16_t device, uint16_t category, uint16_t length, const uint8_t *bytes,
                          uint8_t ack, uint8_t *sequence);
    int cloudPairingInit(ujoYqaEventCallback_t callback, uint32_t context);
    int cloudPairingSetClient(uint8_t client, uint16_t device);
    int cloudPairingSend(uint8_t client, uint16_t device, const ujoYqaCloudPairingMsg_t *message);

    void mainMutexAcquire();
    void mainMutexRelease();

    void raise(uint32_t id, void *data);
    void raiseDataSent(uint8_t client, uint16_t device, bool success, uint8_t sequence);

    // PacketEnvironment.
    uint16_t packetSize(uint16_t device) override;
    bool transportSend(uint16_t device, const uint8_t *packet, size_t length) override;
    void postEvaluate() override;
    int messageReceived(uint16_t device, uint8_t stream, const uint8_t *data, size_t length) override;
    void messageSent(uint16_t device, uint8_t stream, uint32_t context, const Completion &completion) override;
    void streamFailure(uint8_t stream, int reason) override;

private:
    struct Transport {
        ujoYqaTransportCommand_t command = nullptr;
        void *context = nullptr;
    };
    struct Registration {
        uint8_t client = 0;
        bool deferred = false;
        std::vector<ujoYqaDiscoveryFilter_t> filters;
    };
    struct Client {
        bool registered = false;
        std::array<uint16_t, kMaxDevices> devices{};
        bool has(uint16_t device) const;
        bool add(uint16_t device);
        void remove(uint16_t device);
    };
    class MainLock;

    // Dispatcher.
    int postCommand(uint32_t event, uint8_t kind, const uint8_t *address, uint16_t value);
    int transportDispatch(uint32_t event, ujoYqaDispatcherMsg_t &message);
    void runTransportCommand(uint32_t event, const ujoYqaDispatcherMsg_t &message);

    // Transport manager.
    int callTransport(uint8_t kind, uint32_t command, const void *arguments, bool record);
    void transportConnectAddress(uint8_t kind, const uint8_t *address, uint32_t mode);
    void transportStartDiscovery(uint8_t kind, uint16_t flag);
    void transportDisconnect(const DeviceRecord &record, int slot);
    void adapterStateChanged(uint8_t kind, bool up);
    void securityStateChanged(uint8_t kind, const uint8_t *address, bool secured);
    void connectionStateChanged(uint8_t kind, const uint8_t *address, bool connected);
    void dataReceived(uint8_t kind, const uint8_t *address, const uint8_t *bytes, size_t length);
    void mtuChanged(uint8_t kind, const uint8_t *address, uint16_t mtu);
    void discovered(uint8_t kind, const uint8_t *address, const uint8_t *bytes, size_t length, int16_t signal);
    void versionPacket(DeviceRecord &record, int slot, const uint8_t *bytes, size_t length);
    void connectionLost(DeviceRecord &record);

    // Device manager.
    DeviceRecord *findDevice(uint16_t handle);
    DeviceRecord *findBySlotAddress(uint8_t kind, const uint8_t *address, int *slot);
    DeviceRecord *reserveDevice(uint8_t kind, const uint8_t *address);
    void releaseDevice(DeviceRecord &record);
    void saveTable();
    int deviceConnect(uint16_t handle);
    int deviceDisconnect(uint16_t handle);
    int deviceSendData(uint16_t device, uint8_t stream, const uint8_t *bytes, size_t length, uint32_t tag,
                       const Completion *completion);
    DeviceRecord *deviceFromDiscoveryKey(const std::array<uint8_t, kDiscoveryKeySize> &key);
    int connectedDeviceCount() const;
    bool adapterUp(uint8_t kind) const { return (adapters_ >> kind) & 1u; }
    size_t recordIndex(const DeviceRecord &record) const;

    // Discovery manager.
    void removeRegistration(uint8_t client);
    bool anyDeferredScan() const;

    // Control manager.
    int sendControlCommand(uint16_t device, uint32_t command, const void *payload, const Completion *completion);
    void sendControlResponse(uint16_t device, uint32_t command, uint32_t error);
    int sendEnvelope(uint16_t device, const void *envelope, const Completion *completion);
    void controlDataReceived(uint16_t device, const uint8_t *bytes, size_t length);
    void controlResponse(DeviceRecord &record, const void *envelope, uint32_t *next);
    void controlCommand(DeviceRecord &record, const void *envelope);
    void controlDeviceAvailable(DeviceRecord &record);

    // Firmware module.
    struct FirmwareState {
        uint8_t client = 0;
        uint16_t device = 0;
        uint32_t size = 0;
        uint32_t delivered = 0;
        uint16_t inFlightLength = 0;
        bool inFlight = false;
        bool waitingPreferences = false;
        bool unsupported = false;
        bool bare = false;
        uint16_t lastTag = 0;
    };
    FirmwareState *firmwareState(uint16_t device);
    void firmwareRemove(uint16_t device);
    void raiseFirmware(uint32_t id, const ujoYqaFirmwareEvent_t &data);
    void firmwareInformationReceived(uint16_t device, const void *information);
    void firmwarePreferencesReceived(uint16_t device, const void *preferences, int result, bool bare);
    void firmwareSegmentAnswered(uint16_t device, bool success);
    void firmwareApplyAnswered(uint16_t device, bool success);
    void firmwareDataSent(uint16_t device, int status, uint32_t tag);
    void firmwareDeviceDisconnected(uint16_t device);
    void firmwareClientDisconnected(uint8_t client);
    static void firmwarePreferencesConfirmed(uint16_t device, void *context, bool acknowledged);
    static void firmwareComponentConfirmed(uint16_t device, void *context, bool acknowledged);
    static void firmwareCommitConfirmed(uint16_t device, void *context, bool acknowledged);
    static void firmwareDataAck(uint16_t device, void *context, bool acknowledged);

    // Bulk data modules.
    struct BulkEntry {
        ujoYqaBulkHeader_t header{};
        uint8_t client = 0;
        uint16_t metadataLength = 0;
        std::array<uint8_t, YQA_BULK_METADATA_MAX> metadata{};
    };
    struct BulkServerState {
        bool active = false;
        bool stopped = false;
        uint16_t limit = 0;
        bool hasEntry = false;
        BulkEntry entry;
        uint32_t remaining = 0;
        uint32_t bulkSize = 0;
        uint16_t blockSize = 0;
        uint32_t blockCount = 0;
        uint32_t blocksSent = 0;
        uint16_t blockLength = 0;
        uint32_t category = 0;
        std::vector<BulkEntry> manifest;
        size_t nextIndex = 0;
        uint32_t chunkBlocks = 0;
        std::vector<uint8_t> chunk;
        uint16_t metadataLength = 0;
        std::array<uint8_t, YQA_BULK_METADATA_MAX> metadata{};
    };
    struct BulkClientState {
        bool active = false;
        bool requested = false;
        uint8_t client = 0;
        std::vector<ujoYqaBulkManifestItem_t> entries;
        uint32_t expected = 0;
        bool requesting = false;
        ujoYqaBulkHeader_t header{};
        uint32_t blocksReceived = 0;
        uint32_t blockCount = 0;
        std::vector<uint8_t> block;
        uint16_t metadataLength = 0;
        std::array<uint8_t, YQA_BULK_METADATA_MAX> metadata{};
    };
    void bulkServerCommand(DeviceRecord &record, const void *envelope);
    void bulkServerResponse(DeviceRecord &record, uint32_t command, uint32_t error);
    void bulkServerSendEntry(DeviceRecord &record);
    void bulkServerAnnounceBlock(DeviceRecord &record);
    void bulkServerDataSent(uint16_t device);
    void bulkServerDisconnected(DeviceRecord &record);
    void raiseBulkServer(uint32_t id, const ujoYqaBulkServerEvent_t &data);
    const BulkEntry *bulkFindEntry(const BulkServerState &state, const uint8_t *id, size_t idLength,
                                   uint32_t category) const;
    bool bulkCategoryBusy(uint32_t category) const;
    void bulkClientCommand(DeviceRecord &record, const void *envelope);
    void bulkClientResponse(DeviceRecord &record, uint32_t command, uint32_t error);
    void bulkClientDataReceived(uint16_t device, const uint8_t *data, size_t length);
    void bulkClientEnd(DeviceRecord &record, int32_t status);
    void bulkClientDisconnected(DeviceRecord &record);
    void raiseBulkClient(uint32_t id, const ujoYqaBulkClientEvent_t &data);

    // Custom command and cloud pairing modules.
    void customCommandReceived(uint16_t device, const void *envelope);
    static void customCommandSent(uint16_t device, void *context, bool delivered);
    void cloudPairingResponse(DeviceRecord &record, uint32_t error);
    void cloudPairingReceived(DeviceRecord &record, const void *envelope);
    void cloudPairingDisconnected(DeviceRecord &record);
    void raiseModule(ujoYqaEventCallback_t callback, uint32_t context, uint32_t id, void *data);

    // Client manager.
    void deviceStateChanged(uint32_t status, const DeviceRecord &record, DeviceState state);
    void raiseDeviceState(uint8_t client, uint32_t status, const DeviceRecord &record, DeviceState state);
    void raiseDataReceived(uint16_t device, uint8_t stream, const uint8_t *data, size_t length);
    static void clientDataAck(uint16_t device, void *context, bool success);

    ujoYqaEventCallback_t callback_ = nullptr;
    uint32_t context_ = 0;
    ujoYqaDispatcherOps_t ops_{};
    ujoMutex_t mainMutex_ = nullptr;

    std::array<Transport, kTransportKinds> transports_{};
    uint32_t adapters_ = 0;
    DeviceTable table_;
    PacketBuilder builder_{*this};

    ujoYqaEventCallback_t discoveryCallback_ = nullptr;
    uint32_t discoveryContext_ = 0;
    std::vector<Registration> registrations_;

    std::array<Client, YQA_MAX_CLIENTS> clients_{};
    uint8_t sequence_ = 0;

    std::array<uint8_t, YQA_LOCAL_INFORMATION_SIZE> local_{};
    std::array<std::deque<uint32_t>, kMaxDevices> sentCommands_;
    std::array<uint8_t, kMaxDevices> requesters_{};

    ujoYqaEventCallback_t firmwareCallback_ = nullptr;
    uint32_t firmwareContext_ = 0;
    std::vector<FirmwareState> firmware_;
    uint8_t firmwareSequence_ = 0;

    ujoYqaEventCallback_t bulkServerCallback_ = nullptr;
    uint32_t bulkServerContext_ = 0;
    std::vector<std::vector<BulkEntry>> bulkGroups_;  // one list per category
    std::array<BulkServerState, kMaxDevices> bulkServer_;
    ujoYqaEventCallback_t bulkClientCallback_ = nullptr;
    uint32_t bulkClientContext_ = 0;
    std::array<BulkClientState, kMaxDevices> bulkClient_;

    struct Subscription {
        uint8_t client;
        uint16_t category;
    };
    ujoYqaEventCallback_t customCallback_ = nullptr;
    uint32_t customContext_ = 0;
    std::vector<Subscription> subscriptions_;
    uint8_t customSequence_ = 0;
    ujoYqaEventCallback_t pairingCallback_ = nullptr;
    uint32_t pairingContext_ = 0;
    std::array<bool, kMaxDevices> pairingPending_{};
    std::array<uint8_t, kMaxDevices> pairingClient_{};
};

class Gateway::MainLock {
public:
    explicit MainLock(Gateway &gateway) : gateway_(gateway) { gateway_.mainMutexAcquire(); }
    ~MainLock() { gateway_.mainMutexRelease(); }
    MainLock(const MainLock &) = delete;
    MainLock &operator=(const MainLock &) = delete;

private:
    Gateway &gateway_;
};

// The one stack behind the exported tables.
Gateway &gateway();

}  // namespace yqagw

#endif
