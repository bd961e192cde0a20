/* The accessory gateway stack as its loading host sees it: the function
 * tables returned by the exported getters, the dispatcher message the host
 * carries between its threads and the stack, and the events the stack
 * raises. Records that travel between the host and the stack inside one
 * process are C structs; the device and identity records clients copy are
 * byte layouts with little-endian numbers. */
#ifndef UJO_YQAGW_H
#define UJO_YQAGW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_YQAGW_API __attribute__((visibility("default")))

/* Status codes of every stack and module operation. */
enum {
    YQA_STATUS_SUCCESS = 0,
    YQA_STATUS_UNSPECIFIED = 1,
    YQA_STATUS_UNSUPPORTED = 2,
    YQA_STATUS_BUSY = 3,
    YQA_STATUS_MEMORY_FULL = 4,
    YQA_STATUS_INVALID_PARAMETERS = 5,
    YQA_STATUS_UNABLE_TO_CONNECT = 6,
};

enum { YQA_TRANSPORT_BLE = 0, YQA_TRANSPORT_RFCOMM = 1, YQA_TRANSPORT_IAP = 2, YQA_TRANSPORT_USB = 3 };

/* Stack events. */
enum {
    YQA_EVENT_STACK_INITIALISED = 1,
    YQA_EVENT_DEVICE_STATE = 2,
    YQA_EVENT_DATA_RECEIVED = 3,
    YQA_EVENT_DATA_SENT = 4,
    YQA_EVENT_CENTRAL_INFORMATION = 5,
};

/* Device states of event 2. */
enum { YQA_DEVICE_RELEASED = 0, YQA_DEVICE_AVAILABLE = 1, YQA_DEVICE_DISCONNECTED = 2, YQA_DEVICE_CONNECTED = 4 };

#define YQA_PUBLIC_DEVICE_SIZE 168
#define YQA_LOCAL_INFORMATION_SIZE 136
#define YQA_DISCOVERED_DEVICE_SIZE 114
#define YQA_MAX_CLIENTS 8
#define YQA_MAX_DEVICES 64

/* An event given to the host's callback or a module callback; `data` lives
 * only for the duration of the call. */
typedef struct {
    uint32_t id;
    uint32_t context;
    void *data;
} ujoYqaEvent_t;
typedef void (*ujoYqaEventCallback_t)(const ujoYqaEvent_t *event);

/* Data of event 2. */
typedef struct {
    uint8_t client;
    uint32_t status;
    const uint8_t *device; /* YQA_PUBLIC_DEVICE_SIZE bytes */
    uint32_t state;
} ujoYqaDeviceStateEvent_t;

/* What a client sends with stackSendData and receives in event 3. */
typedef struct {
    uint16_t device;
    uint32_t stream;
    uint8_t ack;
    uint16_t length;
    const uint8_t *bytes;
} ujoYqaDataMessage_t;

/* Data of event 3. */
typedef struct {
    uint8_t client;
    const ujoYqaDataMessage_t *message;
} ujoYqaDataReceivedEvent_t;

/* Data of event 4. */
typedef struct {
    uint8_t client;
    uint16_t device;
    uint32_t status; /* 0 success, 1 failure */
    uint8_t sequence;
} ujoYqaDataSentEvent_t;

/* Data of event 5. */
typedef struct {
    uint8_t client;
    uint16_t device;
    const void *information; /* 32-byte terminated name, then the platform (32 bits) */
} ujoYqaCentralInformationEvent_t;

/* Data of the discovery callback's event 1. */
typedef struct {
    uint8_t client;
    const uint8_t *device; /* YQA_DISCOVERED_DEVICE_SIZE bytes */
} ujoYqaDiscoveredEvent_t;

/* Dispatcher events. */
enum {
    YQA_DISPATCH_CONNECT_ADDRESS = 700,
    YQA_DISPATCH_DISCOVERY = 702,
    YQA_DISPATCH_ADAPTER_STATE = 703,
    YQA_DISPATCH_SECURITY_STATE = 704,
    YQA_DISPATCH_CONNECTION_STATE = 705,
    YQA_DISPATCH_DATA_RECEIVED = 706,
    YQA_DISPATCH_DATA_SENT = 707,
    YQA_DISPATCH_MTU_CHANGED = 708,
    YQA_DISPATCH_DISCOVERED = 709,
    YQA_DISPATCH_SET_NOTIFICATION = 710,
    YQA_DISPATCH_GET_DATABASE = 711,
    YQA_DISPATCH_SERVICE_DISCOVER = 712,
    YQA_DISPATCH_REQUEST_MTU = 713,
    YQA_DISPATCH_SEND_RESPONSE = 714,
    YQA_DISPATCH_EVALUATE = 900,
};

/* The dispatcher message, zeroed when obtained. */
typedef struct {
    uint8_t reserved[5];
    uint8_t address[6];
    uint8_t transport;
    uint16_t argument;
    uint16_t value; /* connection or adapter state, MTU, data length, mode */
    void *data;
    uint16_t length2;
    uint32_t word1; /* the two words a send-response request carries */
    uint32_t word2;
    uint8_t dataOwned; /* the handler frees `data` (with osMemFree) after handling */
} ujoYqaDispatcherMsg_t;

typedef int (*ujoYqaDispatcherHandler_t)(uint32_t event, ujoYqaDispatcherMsg_t *message);
typedef struct {
    int (*post)(uint32_t event, ujoYqaDispatcherMsg_t *message, uint32_t size, uint32_t flags,
                ujoYqaDispatcherHandler_t handler);
    ujoYqaDispatcherMsg_t *(*allocate)(void);
    void (*release)(ujoYqaDispatcherMsg_t *message);
} ujoYqaDispatcherOps_t;

/* Transport commands. */
enum {
    YQA_TRANSPORT_CMD_CONNECT = 1,
    YQA_TRANSPORT_CMD_SEND = 2,
    YQA_TRANSPORT_CMD_DISCOVERY = 3,
    YQA_TRANSPORT_CMD_SET_NOTIFICATION = 4,
    YQA_TRANSPORT_CMD_GET_DATABASE = 5,
    YQA_TRANSPORT_CMD_SERVICE_DISCOVER = 6,
    YQA_TRANSPORT_CMD_REQUEST_MTU = 7,
    YQA_TRANSPORT_CMD_SEND_RESPONSE = 8,
};
enum { YQA_CONNECT_MODE_DISCONNECT = 0, YQA_CONNECT_MODE_CONNECT = 1, YQA_CONNECT_MODE_UNSECURED = 2 };

typedef struct {
    const uint8_t *address;
    uint32_t mode;
    uint16_t extra;
} ujoYqaConnectArgs_t;
typedef struct {
    const uint8_t *address;
    uint16_t length;
    const uint8_t *packet;
} ujoYqaSendArgs_t;
typedef struct {
    const uint16_t *flag; /* 1 start, 0 stop */
} ujoYqaDiscoveryArgs_t;
typedef struct {
    const uint8_t *address;
} ujoYqaAddressArgs_t;
typedef struct {
    uint16_t value;
    uint32_t word1;
    uint32_t word2;
} ujoYqaResponseArgs_t;
typedef int (*ujoYqaTransportCommand_t)(uint32_t command, void *context, const void *arguments);

typedef struct {
    int (*stackInit)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*stackSetDeviceInformation)(const uint8_t record[YQA_LOCAL_INFORMATION_SIZE]);
    int (*stackGetDeviceCount)(void);
    int (*stackGetDevices)(uint8_t *buffer, int count);
    int (*stackGetDevice)(uint16_t handle, uint8_t *buffer);
    int (*stackRegisterClient)(uint8_t *id);
    int (*stackDeregisterClient)(uint8_t id);
    int (*stackConnectDevice)(uint8_t client, uint16_t device);
    int (*stackDisconnectDevice)(uint8_t client, uint16_t device);
    int (*stackSendData)(uint8_t client, const ujoYqaDataMessage_t *message, uint8_t *sequence);
    int (*stackDeviceAvailable)(uint8_t kind, const uint8_t address[6], uint16_t beaconLength, const uint8_t *beacon);
    int (*stackGetDeviceInformation)(uint8_t record[YQA_LOCAL_INFORMATION_SIZE]);
    int (*stackGetCentralInformation)(uint8_t client, uint16_t device);
} ujoYqaStackInterfaces_t;

typedef struct {
    int (*transportInit)(uint8_t kind, ujoYqaTransportCommand_t command, void *context);
} ujoYqaTransportInterfaces_t;

typedef struct {
    ujoYqaDispatcherMsg_t *(*getMsg)(void);
    int (*post)(uint32_t event, ujoYqaDispatcherMsg_t *message);
    int (*freeData)(void *pointer);
    int (*setOperations)(const ujoYqaDispatcherOps_t *operations);
} ujoYqaDispatcherInterfaces_t;

typedef struct {
    uint32_t type; /* 1 application id, 2 product type */
    uint16_t value;
} ujoYqaDiscoveryFilter_t;
typedef struct {
    int (*init)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*startDiscovery)(uint8_t client, uint8_t count, const ujoYqaDiscoveryFilter_t *filters);
    int (*stopDiscovery)(uint8_t client);
    uint16_t (*getDeviceHandle)(const char *hash);
} ujoYqaDiscoveryInterfaces_t;

/* Custom commands: opaque commands by category between clients and an
 * accessory. Module events: 1 sent, 2 received. */
#define YQA_CUSTOM_COMMAND_MAX 128
typedef struct {
    uint8_t client;
    uint16_t device;
    uint32_t status; /* 0 delivered, 1 not */
    uint8_t sequence;
} ujoYqaCustomCommandSentEvent_t;
typedef struct {
    uint8_t client;
    uint16_t device;
    uint16_t category;
    uint16_t length;
    const uint8_t *bytes;
} ujoYqaCustomCommandReceivedEvent_t;
typedef struct {
    int (*init)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*subscribe)(uint8_t client, uint16_t category);
    int (*unsubscribe)(uint8_t client, uint16_t category);
    int (*sendCommand)(uint8_t client, uint16_t device, uint16_t category, uint16_t length, const uint8_t *bytes,
                       uint8_t ack, uint8_t *sequence);
} ujoYqaCustomCommandInterfaces_t;

/* Cloud pairing: opaque pairing messages relayed between one client and an
 * accessory. Module events: 1 sent (status 0 or a negative platform status),
 * 2 received. */
#define YQA_CLOUD_PAIRING_MAX 200
typedef struct {
    uint16_t length;
    uint8_t bytes[YQA_CLOUD_PAIRING_MAX];
} ujoYqaCloudPairingMsg_t;
typedef struct {
    uint8_t client;
    uint16_t device;
    int32_t status;
} ujoYqaCloudPairingSentEvent_t;
typedef struct {
    uint8_t client;
    uint16_t device;
    const ujoYqaCloudPairingMsg_t *message;
} ujoYqaCloudPairingReceivedEvent_t;
typedef struct {
    int (*init)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*setClient)(uint8_t client, uint16_t device);
    int (*sendMsg)(uint8_t client, uint16_t device, const ujoYqaCloudPairingMsg_t *message);
} ujoYqaCloudPairingInterfaces_t;

/* Firmware update: one client at a time updates an accessory's firmware.
 * Module events: 1 firmware information (to every registered client), 2 chunk
 * or segment sent, 3 component update finished, 4 commit finished, 5 update
 * preferences (status 0 answered, 1 error, 2 not supported). */
#define YQA_FW_MAX_COMPONENTS 16
typedef struct {
    char name[16];
    uint32_t version;
    uint32_t size;
    char signature[65];
} ujoYqaFwComponent_t; /* 92 bytes */
typedef struct {
    uint32_t version;
    char name[16];
    char locale[8];
    ujoYqaFwComponent_t components[YQA_FW_MAX_COMPONENTS];
    uint8_t count;
} ujoYqaFwInfo_t; /* 1504 bytes */
typedef struct {
    char name[16];
    uint32_t size; /* 0: a segment of a component already announced */
    uint8_t ack;   /* acknowledgement wanted for this chunk */
    char signature[65];
    uint32_t offset;
    uint16_t length;
    const uint8_t *bytes;
} ujoYqaFwTransfer_t;
typedef struct {
    uint8_t client;
    uint16_t device;
    int32_t status;
    uint8_t sequence;                      /* event 2 */
    const ujoYqaFwInfo_t *information;     /* event 1 */
    uint8_t count;                         /* event 5: requested components */
    const ujoYqaFwComponent_t *components; /* event 5: their names */
} ujoYqaFirmwareEvent_t;
typedef struct {
    int (*init)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*getFirmwareInformation)(uint8_t client, uint16_t device);
    int (*startComponentUpdate)(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *request);
    int (*updateComponent)(uint8_t client, uint16_t device, const ujoYqaFwTransfer_t *chunk, uint8_t *sequence);
    int (*commitFirmware)(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information, uint8_t flag);
    int (*updatePreferences)(uint8_t client, uint16_t device, const ujoYqaFwInfo_t *information,
                             const uint8_t *signature, uint16_t signatureLength);
} ujoYqaFirmwareInterfaces_t;

/* Bulk data: objects described by manifest entries (grouped by category,
 * valid 0-240) move in blocks on the bulk stream. Server events: 1 bulk
 * data requested, 2 chunk sent, 3 transfer ended (status 0 completed, 3
 * stopped by the accessory), 4 manifest requested (to every registered
 * client). Client events: 1 manifest received (empty when the request
 * failed), 2 transfer state (status 1 started, 0 completed, 2 failed,
 * 3 stopped, 4 disconnected), 3 block received, 4 data available (to every
 * registered client). */
#define YQA_BULK_MAX_CATEGORY 240
#define YQA_BULK_ID_MAX 16
#define YQA_BULK_METADATA_MAX 128
#define YQA_BULK_CHECKSUM_MAX 32
typedef struct {
    uint32_t category;
    uint16_t idLength;
    uint8_t id[YQA_BULK_ID_MAX];
} ujoYqaBulkHeader_t;
typedef struct {
    ujoYqaBulkHeader_t header;
    uint16_t metadataLength;
    uint8_t metadata[YQA_BULK_METADATA_MAX];
} ujoYqaBulkEntry_t;
typedef struct {
    ujoYqaBulkHeader_t header;
    uint32_t index;
    uint32_t count;
    uint16_t metadataLength;
    uint8_t metadata[YQA_BULK_METADATA_MAX];
} ujoYqaBulkManifestItem_t;
typedef struct {
    uint8_t client;
    uint16_t device;
    ujoYqaBulkHeader_t header;
    uint16_t transactionLimit; /* event 1 */
    uint8_t validate;          /* event 1 */
    uint32_t offset;           /* event 2: offset of the last block sent */
    uint32_t blocksSent;       /* event 2 */
    int32_t status;            /* event 3 */
    uint8_t checksumLength;    /* event 3 */
    uint8_t checksum[YQA_BULK_CHECKSUM_MAX];
} ujoYqaBulkServerEvent_t;
typedef struct {
    uint8_t client;
    uint16_t device;
    ujoYqaBulkHeader_t header;
    int32_t status;                          /* event 2 */
    uint32_t count;                          /* event 1 */
    const ujoYqaBulkManifestItem_t *entries; /* event 1 */
    uint32_t blocksReceived;                 /* event 3 */
    uint32_t blockCount;                     /* event 3 */
    uint16_t blockLength;                    /* event 3 */
    const uint8_t *block;                    /* event 3 */
    uint16_t metadataLength;
    const uint8_t *metadata;
} ujoYqaBulkClientEvent_t;
typedef struct {
    int (*init)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*addManifestEntry)(uint8_t client, const ujoYqaBulkEntry_t *entry);
    int (*removeManifestEntry)(uint8_t client, const ujoYqaBulkHeader_t *header);
    int (*initTransfer)(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t bulkSize,
                        uint16_t blockSize, uint16_t metadataLength, const uint8_t *metadata);
    int (*startTransfer)(uint16_t device, uint32_t chunkSize, const uint8_t *data);
    int (*notifyBulkData)(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header);
    int (*sendManifestEntry)(uint8_t client, uint16_t device, uint32_t category, uint32_t count,
                             const ujoYqaBulkEntry_t *entries);
} ujoYqaBulkDataServerInterfaces_t;
typedef struct {
    int (*init)(ujoYqaEventCallback_t callback, uint32_t context);
    int (*getManifest)(uint8_t client, uint16_t device, uint32_t category, const ujoYqaBulkHeader_t *identifier);
    int (*requestTransfer)(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t index,
                           uint8_t validate);
    int (*completeTransfer)(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header,
                            uint8_t checksumLength, const uint8_t *checksum);
    int (*stopBulkData)(uint8_t client, uint16_t device);
} ujoYqaBulkDataClientInterfaces_t;

/* Tables of the modules this gateway leaves disabled, slots in the order of
 * their operations (unused slots null): every operation takes one arguments
 * record and answers 2 (the metrics client's init answers 0). */
typedef int (*ujoYqaDisabledOperation_t)(const void *arguments);
typedef struct {
    ujoYqaDisabledOperation_t slot[6];
} ujoYqaDisabledInterfaces_t;

UJO_YQAGW_API const ujoYqaStackInterfaces_t *ujoYqaStk_getStackInterfaces(void);
UJO_YQAGW_API const ujoYqaTransportInterfaces_t *ujoYqaStk_getTransportInterfaces(void);
UJO_YQAGW_API const ujoYqaDispatcherInterfaces_t *ujoYqaStk_getDispatcherInterfaces(void);
UJO_YQAGW_API const ujoYqaDiscoveryInterfaces_t *ujoYqaStk_getDiscoveryInterfaces(void);
UJO_YQAGW_API const ujoYqaFirmwareInterfaces_t *ujoYqaStk_getFirmwareInterfaces(void);
UJO_YQAGW_API const ujoYqaBulkDataServerInterfaces_t *ujoYqaStk_getBulkDataServerInterfaces(void);
UJO_YQAGW_API const ujoYqaBulkDataClientInterfaces_t *ujoYqaStk_getBulkDataClientInterfaces(void);
UJO_YQAGW_API const ujoYqaCustomCommandInterfaces_t *ujoYqaStk_getCustomCommandInterfaces(void);
UJO_YQAGW_API const ujoYqaCloudPairingInterfaces_t *ujoYqaStk_getCloudPairingInterfaces(void);
UJO_YQAGW_API const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFirmwareClientInterfaces(void);
UJO_YQAGW_API const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessServerInterfaces(void);
UJO_YQAGW_API const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessClientInterfaces(void);
UJO_YQAGW_API const ujoYqaDisabledInterfaces_t *ujoYqaStk_getFitnessCommonInterfaces(void);
UJO_YQAGW_API const ujoYqaDisabledInterfaces_t *ujoYqaStk_getMetricsClientInterfaces(void);
UJO_YQAGW_API const ujoYqaDisabledInterfaces_t *ujoApp_getMetricsServerInterfaces(void);
UJO_YQAGW_API const void *ujoYqaStk_getDiagClientInterfaces(void);
UJO_YQAGW_API const void *ujoYqaStk_getDiagServerInterfaces(void);

#ifdef __cplusplus
}
#endif

#endif
